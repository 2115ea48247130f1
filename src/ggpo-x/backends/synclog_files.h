// Files of the sync test, kept in the "synclogs" folder of the current directory, made when missing.
#pragma once

#include <cstdio>
#include <string>

std::string GGPOSyncLogPath(const char* name);
std::FILE* GGPOOpenSyncLog(const char* name);
