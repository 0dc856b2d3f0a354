// Where the backend gets the engine of the deduplicating layouts. The
// deduplication engine lies above the backend, so the backend cannot name
// its adapter: the engine installs a factory for it (EngineDedup,
// src/dedupe/engine_dedup.h) when it is linked into the program.
#ifndef DVK_BACKEND_ENGINE_DEDUP_FACTORY_H
#define DVK_BACKEND_ENGINE_DEDUP_FACTORY_H

#include "backend_engine_interface.h"

#include <memory>

// Makes a new deduplication engine; null when it cannot be allocated.
using EngineDedupFactory = std::unique_ptr<BackEndEngineInterface> (*)();

// From now on MakeEngineDedup uses `factory`; any thread may call it.
void SetEngineDedupFactory(EngineDedupFactory factory);

// A new deduplication engine, or null when none can be made (no factory
// installed, or a failed allocation); the backend then refuses the layout
// with BACKEND_FAILURE.
std::unique_ptr<BackEndEngineInterface> MakeEngineDedup();

#endif  // DVK_BACKEND_ENGINE_DEDUP_FACTORY_H
