/*
 * Turns caller UUID text into a boost uuid, mapping a null pointer and a parse exception to
 * separate error codes, each with an ERR log line.
 */
#include "uuid_text.h"

#include "api_defs.h"
#include "dvksdk.h"
#include "log_proxy.h"

#include <boost/uuid/string_generator.hpp>

#include <exception>

int strToUUID(const char* str, boost::uuids::uuid& uuid)
{
    if (str == nullptr) {
        DVK_LOG(ERR, VadozuModule) << "Invalid input params.";
        return EC_VADOZU_NULL_POINTER;
    }
    try {
        // The generator throws on malformed text before the assignment runs, so uuid keeps its old
        // value.
        uuid = boost::uuids::string_generator()(str);
    } catch (const std::exception& e) {
        DVK_LOG(ERR, VadozuModule) << "invalid UUID parameter, error is " << e.what();
        return EC_VADOZU_INVALID_PARAMETER;
    }
    return 0;
}
