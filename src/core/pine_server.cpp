#include "core/pine_server.h"

// Stand-in: there is no socket layer yet, so there is no server to start or stop.

void PINEServer::Initialize(u16 slot) {}

void PINEServer::Shutdown() {}
