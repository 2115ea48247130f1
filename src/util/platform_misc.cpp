#include "util/platform_misc.h"

#include <unistd.h>

size_t PlatformMisc::GetRuntimePageSize()
{
  const long size = sysconf(_SC_PAGESIZE);
  return (size > 0) ? static_cast<size_t>(size) : 0;
}

void PlatformMisc::SuspendScreensaver() {}

void PlatformMisc::ResumeScreensaver() {}
