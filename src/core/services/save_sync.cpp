#include "core/services/save_sync.h"

// STAND-IN(save_sync): no synchronisation back end exists, so there is nothing to synchronise.

void SaveSync::SyncAndReport() {}
