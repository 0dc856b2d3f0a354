// Plain records to and from JSON values, JSON text and small files.
//
// A record takes part through one member, `void Serial(Json::Value& value,
// bool read)`: with read false it stores every field under its key; with read
// true it reads each key the value holds and leaves the fields of absent keys
// as they are. The templates add parsing, writing, the size limit, files,
// logging and exception safety: every one answers false on failure and lets
// no exception out.
//
// A protected file is written with StructToFile and then StructToCRCFile of
// the same record; the second file is then the CRC side file of the first.
#ifndef DVK_STORAGE_JSON_HELPER_H
#define DVK_STORAGE_JSON_HELPER_H

#include "log_proxy.h"
#include "timer.h"

#include <json/value.h>

#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace JsonHelper {

inline constexpr char kModule[] = "JsonHelper";
// Longest JSON text written to or read from a file.
inline constexpr size_t kMaxFileSize = 4194304;

// Scalar fields. A JSON value of another kind throws; the record templates
// catch it.
inline void JsonValueToType(bool& value, const Json::Value& json)
{
    value = json.asBool();
}
inline void JsonValueToType(long& value, const Json::Value& json)
{
    value = json.asInt64();
}
inline void JsonValueToType(unsigned long& value, const Json::Value& json)
{
    value = json.asUInt64();
}
inline void JsonValueToType(std::string& value, const Json::Value& json)
{
    value = json.asString();
}

template <class T>
void TypeToJsonValue(const T& value, Json::Value& json)
{
    json = Json::Value(value);
}

// One field of a record's Serial: a scalar, or a nested record with a Serial of its own.
template <class T>
void SerialField(Json::Value& value, const char* key, T& field, bool reading)
{
    constexpr bool isRecord = std::is_class_v<T> && !std::is_same_v<T, std::string>;
    if (reading && !value.isMember(key)) {
        return;
    }
    if constexpr (isRecord) {
        field.Serial(value[key], reading);
    } else if (reading) {
        JsonValueToType(field, value[key]);
    } else {
        TypeToJsonValue(field, value[key]);
    }
}

// A list of records as a JSON array; an empty list is written as null. Reading
// appends one record per element; a null or missing array appends nothing.
template <class T>
void SerialList(Json::Value& value, const char* key, std::vector<T>& list, bool reading)
{
    if (!reading) {
        Json::Value& array = value[key];
        array = Json::Value(list.empty() ? Json::nullValue : Json::arrayValue);
        for (T& item : list) {
            item.Serial(array.append(Json::Value(Json::objectValue)), false);
        }
        return;
    }
    if (!value.isMember(key) || value[key].isNull()) {
        return;
    }
    Json::Value& array = value[key];
    if (!array.isArray()) {
        throw std::runtime_error(std::string("Value of ") + key + " is not an array.");
    }
    for (Json::Value& element : array) {
        T item;
        item.Serial(element, true);
        list.push_back(item);
    }
}

// Compact one-line text with a trailing "\n", keys in sorted order: the bytes
// that CRC side files protect.
std::string WriteJsonText(const Json::Value& value);
// False for empty text, and with an ERR line for text that does not parse.
bool ParseJsonText(const std::string& text, Json::Value& value);
// Writes `size` bytes at `data` as the whole file. `jsonSize` is the size of
// the JSON text behind them, refused above kMaxFileSize; `shortWriteDetail`
// ends the line of a short write. `timer` runs since the template began.
bool SaveFile(const std::string& path, size_t jsonSize, const void* data, size_t size,
              const std::string& shortWriteDetail, const TXC::Timer& timer);
bool SaveCrcFile(const std::string& path, const std::string& jsonText, const TXC::Timer& timer);
// The whole file as text, refused above kMaxFileSize.
bool LoadFile(const std::string& path, std::string& text);

template <class T>
bool StructToJsonValue(T& record, Json::Value& value)
{
    try {
        record.Serial(value, false);
        return true;
    } catch (const std::exception& e) {
        DVK_LOG_ID(ERR, kModule, 0) << "struct to json value throw a exception. " << e.what();
        return false;
    }
}

// The target is changed only when the whole value was read.
template <class T>
bool JsonValueToStruct(Json::Value& value, T& record)
{
    try {
        T parsed;
        parsed.Serial(value, true);
        record = parsed;
        return true;
    } catch (const std::exception& e) {
        DVK_LOG_ID(ERR, kModule, 0) << "Json value to struct throw a exception. " << e.what();
        return false;
    }
}

template <class T>
bool StructToJsonString(T& record, std::string& jsonString)
{
    Json::Value value;
    if (!StructToJsonValue(record, value)) {
        DVK_LOG_ID(ERR, kModule, 0) << "struct to json value failed. ";
        return false;
    }
    try {
        jsonString = WriteJsonText(value);
        return true;
    } catch (const std::exception& e) {
        DVK_LOG_ID(ERR, kModule, 0) << "struct to json value failed. " << e.what();
        return false;
    }
}

template <class T>
bool JsonStringToStruct(const std::string& jsonString, T& record)
{
    Json::Value value;
    return ParseJsonText(jsonString, value) && JsonValueToStruct(value, record);
}

// The JSON text of a record that is to be written to a file.
template <class T>
bool JsonTextForFile(T& record, std::string& text)
{
    if (!StructToJsonString(record, text)) {
        DVK_LOG(ERR, kModule) << "struct to json string failed";
        return false;
    }
    return true;
}

template <class T>
bool StructToFile(T& record, const std::string& path)
{
    const TXC::Timer timer;
    std::string text;
    return JsonTextForFile(record, text) && SaveFile(path, text.size(), text.data(), text.size(),
                                                     ", ExpectSize=" + std::to_string(text.size()), timer);
}

// The file holds the 4-byte CRC-32 of the record's JSON text, not the text.
template <class T>
bool StructToCRCFile(T& record, const std::string& crcPath)
{
    const TXC::Timer timer;
    std::string text;
    return JsonTextForFile(record, text) && SaveCrcFile(crcPath, text, timer);
}

template <class T>
bool StructFromFile(const std::string& path, T& record)
{
    const TXC::Timer timer;
    std::string text;
    if (!LoadFile(path, text)) {
        return false;
    }
    if (!JsonStringToStruct(text, record)) {
        DVK_LOG(ERR, kModule) << "File's content transform to struct failed. path=" << path;
        return false;
    }
    DVK_LOG(DEBUG, kModule) << "The file transform to struct .path=" << path << ", duration = " << timer.Duration();
    return true;
}

}  // namespace JsonHelper

#endif  // DVK_STORAGE_JSON_HELPER_H
