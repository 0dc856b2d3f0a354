// Calls on one object: GET, PUT, HEAD and DELETE.
#include "call.h"

namespace kyx {
namespace {

kyx_status SetObject(const kyx_object_info* info, HttpRequest* request) {
    if (info == nullptr) {
        return KYX_STATUS_InvalidParameter;
    }
    const kyx_status status = CheckKey(info->key);
    if (status != KYX_STATUS_OK) {
        return status;
    }
    request->key = info->key;
    if (info->version_id != nullptr && *info->version_id != '\0') {
        request->query["versionId"] = info->version_id;
    }
    return KYX_STATUS_OK;
}

class GetSink : public HandlerSink {
public:
    GetSink(const kyx_get_object_handler& handler, void* callback_data)
        : HandlerSink(&handler.response_handler, callback_data), m_data(handler.get_object_data_callback) {}

    kyx_status OnData(const char* data, size_t size) override {
        return m_data(static_cast<int>(size), data, callback_data());
    }

private:
    kyx_get_object_data_callback* m_data;
};

class PutSink : public HandlerSink {
public:
    PutSink(const kyx_put_object_handler& handler, void* callback_data)
        : HandlerSink(&handler.response_handler, callback_data),
          m_data(handler.put_object_data_callback),
          m_progress(handler.progress_callback) {}

    int OnUpload(char* buffer, int size) override { return m_data(size, buffer, callback_data()); }

    void OnProgress(uint64_t bytes_done, uint64_t bytes_total) override {
        m_progress(bytes_done, bytes_total, callback_data());
    }

private:
    kyx_put_object_data_callback* m_data;
    kyx_progress_callback* m_progress;
};

}  // namespace
}  // namespace kyx

using namespace kyx;

void get_object(const kyx_options* options, const kyx_object_info* object_info, const kyx_get_conditions* conditions,
                const server_side_encryption_params* encryption_params, const kyx_get_object_handler* handler,
                void* callback_data) {
    CallFrame call(KYX_TEST_CALL_GET_OBJECT, handler != nullptr ? &handler->response_handler : nullptr,
                   callback_data);
    if (handler == nullptr || handler->get_object_data_callback == nullptr) {
        return call.Complete(KYX_STATUS_InvalidParameter);
    }
    HttpRequest request(options, KYX_TEST_CALL_GET_OBJECT, "GET");
    request.ranged = WantsRange(conditions);
    kyx_status status = SetObject(object_info, &request);
    if (status == KYX_STATUS_OK) {
        status = AppendRangeHeader(conditions, &request.headers);
    }
    if (status == KYX_STATUS_OK) {
        status = AppendEncryptionHeaders(encryption_params, &request.headers);
    }
    if (status != KYX_STATUS_OK) {
        return call.Complete(status);
    }
    GetSink sink(*handler, callback_data);
    call.Complete(Exchange(request, &sink));
}

void put_object(const kyx_options* options, const char* key, uint64_t content_length,
                const kyx_put_properties* put_properties, const server_side_encryption_params* encryption_params,
                const kyx_put_object_handler* handler, void* callback_data) {
    CallFrame call(KYX_TEST_CALL_PUT_OBJECT, handler != nullptr ? &handler->response_handler : nullptr,
                   callback_data);
    if (handler == nullptr || (content_length > 0 && handler->put_object_data_callback == nullptr)) {
        return call.Complete(KYX_STATUS_InvalidParameter);
    }
    HttpRequest request(options, KYX_TEST_CALL_PUT_OBJECT, "PUT");
    kyx_status status = CheckKey(key);
    if (status == KYX_STATUS_OK) {
        request.key = key;
        status = AppendPutHeaders(put_properties, &request.headers);
    }
    if (status == KYX_STATUS_OK) {
        status = AppendEncryptionHeaders(encryption_params, &request.headers);
    }
    if (status != KYX_STATUS_OK) {
        return call.Complete(status);
    }
    request.upload = true;
    request.upload_length = content_length;
    request.report_progress = handler->progress_callback != nullptr;
    PutSink sink(*handler, callback_data);
    call.Complete(Exchange(request, &sink));
}

void get_object_metadata(const kyx_options* options, const kyx_object_info* object_info,
                         const server_side_encryption_params* encryption_params, const kyx_response_handler* handler,
                         void* callback_data) {
    CallFrame call(KYX_TEST_CALL_GET_OBJECT_METADATA, handler, callback_data);
    HttpRequest request(options, KYX_TEST_CALL_GET_OBJECT_METADATA, "HEAD");
    kyx_status status = SetObject(object_info, &request);
    if (status == KYX_STATUS_OK) {
        status = AppendEncryptionHeaders(encryption_params, &request.headers);
    }
    if (status != KYX_STATUS_OK) {
        return call.Complete(status);
    }
    HandlerSink sink(handler, callback_data);
    call.Complete(Exchange(request, &sink));
}

void delete_object(const kyx_options* options, const kyx_object_info* object_info, const kyx_response_handler* handler,
                   void* callback_data) {
    CallFrame call(KYX_TEST_CALL_DELETE_OBJECT, handler, callback_data);
    HttpRequest request(options, KYX_TEST_CALL_DELETE_OBJECT, "DELETE");
    const kyx_status status = SetObject(object_info, &request);
    if (status != KYX_STATUS_OK) {
        return call.Complete(status);
    }
    HandlerSink sink(handler, callback_data);
    call.Complete(Exchange(request, &sink));
}
