// Stateless file helpers of the common framework: the silent ones of
// mp_file_base.h, and those that log.
#ifndef DVK_COMMON_MP_FILE_H
#define DVK_COMMON_MP_FILE_H

#include "mp_file_base.h"
#include "mp_types.h"

class CMpFile : public CMpFileBase {
public:
    CMpFile() = delete;

    // The whole file as text, read line by line (a NUL ends its line's text).
    static mp_int32 ReadFile(const mp_string& path, mp_string& content);
};

#endif  // DVK_COMMON_MP_FILE_H
