// The backend's engine of the deduplicating layouts, EngineDedup over this
// engine's facade. The backend cannot name either, so the library installs
// a factory for it when it is loaded (src/dvksdk.cpp).
#ifndef DVK_DEDUPE_ENGINE_DEDUP_PLUG_H
#define DVK_DEDUPE_ENGINE_DEDUP_PLUG_H

// From now on the backend opens DeDupe and DeDupeCompressed layouts with an
// EngineDedup over the process-wide DedupeSS; any thread may call it, any
// number of times.
void InstallEngineDedup();

#endif  // DVK_DEDUPE_ENGINE_DEDUP_PLUG_H
