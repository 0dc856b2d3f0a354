/*
 * Defines the single per-thread map that the header declares extern.
 */
#include "thread_local.h"

ThreadLocal<std::map<std::string, std::string>> TSP_CHAINDB_CHKERR;
