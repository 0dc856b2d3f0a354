// Ids that callers hand over as text.
#ifndef DVK_API_UUID_TEXT_H
#define DVK_API_UUID_TEXT_H

#include <boost/uuid/uuid.hpp>

// Parses UUID text in any form boost's string generator accepts. 0;
// EC_VADOZU_NULL_POINTER for a null text; EC_VADOZU_INVALID_PARAMETER, with
// `uuid` untouched, for text that is not a UUID.
int strToUUID(const char* str, boost::uuids::uuid& uuid);

#endif  // DVK_API_UUID_TEXT_H
