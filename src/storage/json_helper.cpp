/*
 * Text and file helpers for the JSON records: compact JSON writing, parsing with error logging,
 * and whole-file save and load through GuardedFile under a size limit. SaveCrcFile stores the
 * CRC-32 of the exact text it is given, so a checksum matches only text written byte for byte the
 * same way. LoadFile appends the file into the caller's string in fixed-size pieces.
 */
#include "json_helper.h"

#include "crc32.h"
#include "guarded_file.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>

namespace JsonHelper {

std::string WriteJsonText(const Json::Value& value)
{
    // The compact writer is deprecated, but its exact bytes are what stored
    // CRC side files cover.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::FastWriter writer;
#pragma GCC diagnostic pop
    return writer.write(value);
}

bool ParseJsonText(const std::string& text, Json::Value& value)
{
    // Empty text is refused before any reader is built, and no log line is written.
    if (text.empty()) {
        return false;
    }
    try {
        const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
        if (!reader) {
            return false;
        }
        std::string errors;
        if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
            DVK_LOG_ID(ERR, kModule, 0) << "Json parse failed, error:  " << errors;
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        // An exception from building or running the reader becomes a false return, and the whole
        // text is written to the log line.
        DVK_LOG_ID(ERR, kModule, 0) << text << " is failed to parse, throw a exception. " << e.what();
        return false;
    }
}

bool SaveFile(const std::string& path, size_t jsonSize, const void* data, size_t size,
              const std::string& shortWriteDetail, const TXC::Timer& timer)
{
    // The limit is checked on jsonSize, not size, so a CRC side file is refused when the JSON text
    // it covers is over the limit.
    if (jsonSize > kMaxFileSize) {
        DVK_LOG(ERR, kModule) << "save to file failed. path=" << path << "The string size is " << jsonSize
                              << " larger than " << kMaxFileSize;
        return false;
    }
    // Written in place: a failure may leave the file partly written.
    TXC::GuardedFile file(OBJECT_CACHE_DATA);
    if (!file.Open(path.c_str(), "w", nullptr)) {
        DVK_LOG(ERR, kModule) << "Open file failed.path=" << path << ", error = " << file.GetErrorInfo();
        return false;
    }
    const size_t written = file.Write(data, 1, size);
    // A short write still closes the file before returning false, and the byte count and the
    // caller's detail string are logged.
    if (written != size) {
        DVK_LOG(ERR, kModule) << "Write file failed. path=" << path << ", ReturnSize=" << written
                              << shortWriteDetail;
        file.Close(FILE_CLOSE_STATUS_FINISH);
        return false;
    }
    // Close can fail on its own, and that failure also makes the save fail.
    if (!file.Close(FILE_CLOSE_STATUS_FINISH)) {
        DVK_LOG(ERR, kModule) << "save file failed.path=" << path << ", error = " << file.GetErrorInfo();
        return false;
    }
    DVK_LOG(DEBUG, kModule) << "The struct transform to file .path=" << path << ", duration = " << timer.Duration();
    return true;
}

bool SaveCrcFile(const std::string& path, const std::string& jsonText, const TXC::Timer& timer)
{
    // The side file holds the value's bytes as they lie in memory (little-endian).
    const uint32_t crc = TXC::Crc32(jsonText.data(), jsonText.size());
    // The written file is four bytes (sizeof the CRC), and the CRC value is passed as the log
    // detail in case of a short write.
    return SaveFile(path, jsonText.size(), &crc, sizeof(crc), ", Crc=" + std::to_string(crc), timer);
}

bool LoadFile(const std::string& path, std::string& text)
{
    TXC::GuardedFile file(OBJECT_CACHE_DATA);
    if (!file.Open(path.c_str(), "r", nullptr)) {
        DVK_LOG(ERR, kModule) << "Open file failed.path=" << path << ", error = " << file.GetErrorInfo();
        return false;
    }
    // The file is read 4096 bytes at a time into a stack buffer, and a zero count ends the loop.
    constexpr size_t kPiece = 4096;
    char buffer[kPiece];
    for (;;) {
        const size_t got = file.Read(buffer, 1, kPiece);
        if (got == 0) {
            break;
        }
        // A count larger than the buffer cannot be real data, so it is treated as a read error.
        if (got > kPiece) {
            DVK_LOG(ERR, kModule) << "Read file failed.path=" << path << ", error = " << file.GetErrorInfo();
            file.Close(FILE_CLOSE_STATUS_FINISH);
            return false;
        }
        text.append(buffer, got);
        // text is not cleared on entry, so the limit includes anything the caller already put
        // there. The check runs after appending, so text can go past the limit by up to one piece
        // and keeps that content on failure.
        if (text.size() > kMaxFileSize) {
            DVK_LOG(ERR, kModule) << "The file is too large. path=" << path << "Its size exceed " << kMaxFileSize
                                  << ".";
            file.Close(FILE_CLOSE_STATUS_FINISH);
            return false;
        }
    }
    if (!file.Close(FILE_CLOSE_STATUS_FINISH)) {
        DVK_LOG(ERR, kModule) << path << " " << file.GetErrorInfo();
        return false;
    }
    return true;
}

}  // namespace JsonHelper
