#include "engine_dedup_factory.h"

#include <atomic>

namespace {

// Null while no deduplication engine is linked in: the image functions
// store only the file-space layouts and need none.
std::atomic<EngineDedupFactory> g_factory{nullptr};

}  // namespace

void SetEngineDedupFactory(EngineDedupFactory factory)
{
    g_factory.store(factory, std::memory_order_release);
}

std::unique_ptr<BackEndEngineInterface> MakeEngineDedup()
{
    const EngineDedupFactory factory = g_factory.load(std::memory_order_acquire);
    return factory != nullptr ? factory() : nullptr;
}
