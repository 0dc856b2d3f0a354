/* The public header compiled as C: the declarations, types and result codes
 * must be usable from a C caller. */
#include "securec.h"

int BoundsCheckFromC(void)
{
    char text[8];
    wchar_t wide[4];
    uint16_t version = 0;
    char* context = NULL;
    char* token;

    if (memcpy_s(text, sizeof(text), "abc", 4) != BC_EOK) {
        return 1;
    }
    if (strcat_s(text, sizeof(text), "defgh") != BC_ERANGE_RESET || text[0] != '\0') {
        return 2;
    }
    if (wcscpy_s(wide, 4, L"xyz") != BC_EOK || wide[2] != L'z') {
        return 3;
    }
    if (strncpy_s(text, sizeof(text), "a b", 3) != BC_EOK) {
        return 4;
    }
    token = strtok_s(text, " ", &context);
    if (token == NULL || token[0] != 'a') {
        return 5;
    }
    getBoundsCheckVersion(NULL, 0, &version);
    if (version != 0x504) {
        return 6;
    }
    return 0;
}
