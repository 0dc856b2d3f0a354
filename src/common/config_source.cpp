/*
 * Holds the installed read functions in two atomics. Each read loads its pointer and calls it, or
 * answers -1 or the empty text while nothing is installed.
 */
#include "config_source.h"

#include <atomic>

namespace {

// Constant-initialised, so the reader may install itself from a static
// initialiser of its own unit.
std::atomic<ConfigIntReader> g_readInt{nullptr};
std::atomic<ConfigStringReader> g_readString{nullptr};

}  // namespace

void InstallConfigSource(ConfigIntReader readInt, ConfigStringReader readString)
{
    // The two stores are separate, so a concurrent reader may briefly see only one function
    // installed.
    g_readInt.store(readInt);
    g_readString.store(readString);
}

int ReadConfigInt(const mp_string& section, const mp_string& key)
{
    const ConfigIntReader read = g_readInt.load();
    return read != nullptr ? read(section, key) : -1;
}

mp_string ReadConfigString(const mp_string& section, const mp_string& key)
{
    const ConfigStringReader read = g_readString.load();
    return read != nullptr ? read(section, key) : mp_string();
}

bool ConfigRunShellByBoost()
{
    // Only the value 1 counts as set; -1 from a missing reader means false.
    return ReadConfigInt(CONFIG_SECTION_MICROSERVICE, CONFIG_KEY_RUN_SHELL_BY_BOOST) == 1;
}
