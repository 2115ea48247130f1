#include "core/services/pine_server.h"

// STAND-IN(pine_server): there is no socket layer, so there is no server to start or stop.

void PINEServer::Initialize(u16 slot) {}

void PINEServer::Shutdown() {}
