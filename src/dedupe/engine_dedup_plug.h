// The backend's engine of the deduplicating layouts, over this engine's
// facade. The backend cannot name the facade, so the library installs a
// factory for it when it is loaded (src/dvksdk.cpp).
#ifndef DVK_DEDUPE_ENGINE_DEDUP_PLUG_H
#define DVK_DEDUPE_ENGINE_DEDUP_PLUG_H

#include "dedupe_ss.h"
#include "dedupe_stats.h"
#include "engine_dedup.h"

using EngineDedup = BasicEngineDedup<DedupeSS, Dedupe::Stats>;

// From now on the backend opens DeDupe and DeDupeCompressed layouts with an
// EngineDedup; any thread may call it, any number of times.
void InstallEngineDedup();

#endif  // DVK_DEDUPE_ENGINE_DEDUP_PLUG_H
