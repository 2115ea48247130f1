/*
 * Diverts debugger messages into a list while recording is on; switching recording off keeps what
 * was gathered, until a caller clears it.
 */
#include "debugger_seams.h"

#include "core/system/host.h"

#include "seam.h"

bool DebuggerSeams::recording = false;
std::vector<std::string> DebuggerSeams::messages;

QB_SEAM(Host_ReportDebuggerMessage, void, (std::string_view message))
{
  if (DebuggerSeams::recording)
    DebuggerSeams::messages.emplace_back(message);
  else
    QB_REAL(Host_ReportDebuggerMessage)(message);
}
