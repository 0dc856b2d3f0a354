// Test helpers of the object-storage request layer: a concrete request layer
// that shows its state, and a fixture with an installation root whose
// configuration a test writes.
#ifndef DVK_IO_DEVICE_S3_TEST_UTIL_H
#define DVK_IO_DEVICE_S3_TEST_UTIL_H

#include "config_test_util.h"
#include "s3_base.h"
#include "task_err_message.h"
#include "test_case_name.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// A request layer whose get data land in a buffer of a fixed capacity and
// whose put data come from a given text; it counts the retry hooks.
class TestRequestLayer : public S3Base {
public:
    using S3Base::AsCallbackData;
    using S3Base::CheckStatus;
    using S3Base::RequestKind;
    using S3Base::RetryRequest;
    using S3Base::S3_is_accelerator;
    using S3Base::SetObjectKey;
    using S3Base::SetObjectName;
    using S3Base::StatusIsRetryable;

    using S3Base::m_accelerator_proxy;
    using S3Base::m_completedStatus;
    using S3Base::m_contentLength;
    using S3Base::m_dek;
    using S3Base::m_ListBucketInfo;
    using S3Base::m_matchDirList;
    using S3Base::m_matchObjList;
    using S3Base::m_objectInfoList;
    using S3Base::m_objectName;
    using S3Base::m_objKey;
    using S3Base::m_requestID;
    using S3Base::m_useVpp;

    ssize_t CallbackWrite(const char* data, size_t size) override
    {
        const size_t count = std::min(size, capacity - received.size());
        received.append(data, count);
        return static_cast<ssize_t>(count);
    }
    size_t CallbackRead(char* buffer, size_t size) override
    {
        const size_t count = std::min(size, toSend.size() - sent);
        memcpy(buffer, toSend.data() + sent, count);
        sent += count;
        return count;
    }

    size_t capacity = SIZE_MAX;  // bytes CallbackWrite takes in all
    std::string received;
    std::string toSend;
    size_t sent = 0;
    int begins = 0;
    int retries = 0;
    std::vector<std::pair<char*, int>> uploadRequests;

protected:
    void RWBegin() override
    {
        ++begins;
    }
    void RWRetry(bool) override
    {
        ++retries;
        received.clear();
        sent = 0;
    }
    bool RetryUpload(uint64_t, uint64_t) override
    {
        return true;
    }
    size_t GetUploadFileData(char* buffer, int size) override
    {
        uploadRequests.emplace_back(buffer, size);
        return static_cast<size_t>(size) / 2;
    }
};

// An installation root with an empty configuration, the logger writing every
// level, and the calling thread's task error detail cleared.
class S3ConfigFixture : public ConfigFixture {
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        TaskErrMessage::GetInstance()->CleanErrorMessage();
    }

    // Makes `ini` the whole configuration; the next read sees it.
    void Configure(const std::string& ini)
    {
        WriteConf("txcconf.ini", ini);
        ConfigReader::destroy();
    }

    static std::string TaskDetail()
    {
        return TaskErrMessage::GetInstance()->GetErrorMessage().msgList.at(0);
    }

    // The whole log file as written so far.
    std::string LogText() const
    {
        CLogger::GetInstance().SyncBeforeKill();
        return ReadWholeFile(LogFile());
    }

    // Messages of the written lines of a level word and module, in order.
    std::vector<std::string> Messages(const std::string& level, const std::string& module = Libs3IOModule) const
    {
        std::vector<std::string> messages;
        for (const LogRecord& line : Records()) {
            if (line.level == level && line.module == module) {
                messages.push_back(line.message);
            }
        }
        return messages;
    }

    bool Logged(const std::string& level, const std::string& message, const std::string& module = Libs3IOModule) const
    {
        const std::vector<std::string> messages = Messages(level, module);
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }

    size_t CountLogged(const std::string& level, const std::string& message) const
    {
        const std::vector<std::string> messages = Messages(level);
        return static_cast<size_t>(std::count(messages.begin(), messages.end(), message));
    }
};

#endif  // DVK_IO_DEVICE_S3_TEST_UTIL_H
