#include "core/services/gdb_server.h"

// STAND-IN(gdb_server): there is no socket layer, so there is no server to start, stop or tell.

void GDBServer::Initialize(u16 port) {}

void GDBServer::Shutdown() {}

void GDBServer::OnSystemPaused() {}

void GDBServer::OnSystemResumed() {}
