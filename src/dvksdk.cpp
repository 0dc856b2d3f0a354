// libdvksdk.so is the subsystem libraries linked whole; the linker version
// script src/dvksdk.map chooses what the host sees. This unit is the
// shared-library target's own source and its load-time set-up.
#include "engine_dedup_plug.h"

namespace {

// The backend lies below the deduplication engine and cannot make its
// engines itself: the library plugs the engine in as it is loaded, before
// any exported function can run. A constructor of this unit, not a static
// initialiser in a subsystem archive, which a program linking the archive
// could drop.
__attribute__((constructor)) void PlugEngines()
{
    InstallEngineDedup();
}

}  // namespace
