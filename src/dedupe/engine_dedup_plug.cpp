#include "engine_dedup_plug.h"

#include "dedupe_ss.h"
#include "engine_dedup.h"
#include "engine_dedup_factory.h"

#include <memory>
#include <new>

namespace {

// The engine's source of the facade: the process-wide DedupeSS, null when it
// cannot be built.
DedupeFacade* AllocFacade()
{
    return DedupeSS::AllocDedupeSS();
}

// Null when the engine cannot be allocated: the backend refuses the layout.
std::unique_ptr<BackEndEngineInterface> NewEngineDedup()
{
    return std::unique_ptr<BackEndEngineInterface>(new (std::nothrow) EngineDedup(&AllocFacade));
}

}  // namespace

void InstallEngineDedup()
{
    SetEngineDedupFactory(&NewEngineDedup);
}
