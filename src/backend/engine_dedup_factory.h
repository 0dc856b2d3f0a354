// Where the backend gets the engine of the deduplicating layouts.
#ifndef DVK_BACKEND_ENGINE_DEDUP_FACTORY_H
#define DVK_BACKEND_ENGINE_DEDUP_FACTORY_H

#include "backend_engine_interface.h"

#include <memory>

// A new deduplication engine, or null when none can be made; the backend
// then refuses the layout with BACKEND_FAILURE.
std::unique_ptr<BackEndEngineInterface> MakeEngineDedup();

#endif  // DVK_BACKEND_ENGINE_DEDUP_FACTORY_H
