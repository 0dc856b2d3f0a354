// The table of every configuration item the system knows: section, key, kind,
// default and, for integers, the range a file value must lie in.
#ifndef DVK_CONFIG_CONFIG_ITEMS_H
#define DVK_CONFIG_CONFIG_ITEMS_H

#include <cstddef>

struct ConfigIntItem {
    const char* section;
    const char* key;
    int minValue;
    int maxValue;
    int defaultValue;  // never compared with the range
};

struct ConfigStringItem {
    const char* section;
    const char* key;
    const char* defaultValue;
    bool underConfDir;  // the default is appended to the configuration directory
};

extern const ConfigIntItem g_configIntItems[];
extern const std::size_t g_configIntItemCount;
extern const ConfigStringItem g_configStringItems[];
extern const std::size_t g_configStringItemCount;

#endif  // DVK_CONFIG_CONFIG_ITEMS_H
