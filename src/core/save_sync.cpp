#include "core/save_sync.h"

// Stand-in: no synchronisation back end exists yet, so there is nothing to synchronise.

void SaveSync::SyncAndReport() {}
