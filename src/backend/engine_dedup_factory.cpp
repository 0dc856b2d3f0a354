#include "engine_dedup_factory.h"

// This build carries no deduplication engine: the image functions store
// only the file-space layouts, and a deduplicating layout is refused.
std::unique_ptr<BackEndEngineInterface> MakeEngineDedup()
{
    return nullptr;
}
