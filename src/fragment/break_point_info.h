// The resume record of an interrupted fragment write, kept per disk in a
// breakpoint file and its copy as one line of compact JSON:
//
//   {"breakBlockId":8,"partNum":3,"taskSize":5,"totalCBT":7}\n
#ifndef DVK_FRAGMENT_BREAK_POINT_INFO_H
#define DVK_FRAGMENT_BREAK_POINT_INFO_H

#include <json/value.h>

#include <cstddef>
#include <cstdint>

// The longest record a breakpoint file holds: every counter at its largest.
// A longer file is no record of this system.
constexpr size_t kMaxBreakPointFileSize =
    sizeof("{\"breakBlockId\":18446744073709551615,\"partNum\":18446744073709551615,"
           "\"taskSize\":18446744073709551615,\"totalCBT\":18446744073709551615}\n") -
    1;

struct BreakPointInfo {
    uint64_t partNum = 0;       // part number with which the snap file's append goes on
    uint64_t breakBlockId = 0;  // first block whose element is not yet in the snap file
    uint64_t taskSize = 0;      // the writing task's counters, kept unchanged
    uint64_t totalCBT = 0;

    // To (read false) or from (read true) a JSON object; reading leaves the
    // field of a missing key as it is.
    void Serial(Json::Value& value, bool read);
};

#endif  // DVK_FRAGMENT_BREAK_POINT_INFO_H
