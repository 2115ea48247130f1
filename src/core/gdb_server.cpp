#include "core/gdb_server.h"

// Stand-in: there is no socket layer yet, so there is no server to start, stop or tell.

void GDBServer::Initialize(u16 port) {}

void GDBServer::Shutdown() {}

void GDBServer::OnSystemPaused() {}

void GDBServer::OnSystemResumed() {}
