#include "engine_dedup_plug.h"

#include "engine_dedup_factory.h"

#include <memory>
#include <new>

namespace {

// Null when the engine cannot be allocated: the backend refuses the layout.
std::unique_ptr<BackEndEngineInterface> NewEngineDedup()
{
    return std::unique_ptr<BackEndEngineInterface>(new (std::nothrow) EngineDedup);
}

}  // namespace

void InstallEngineDedup()
{
    SetEngineDedupFactory(&NewEngineDedup);
}
