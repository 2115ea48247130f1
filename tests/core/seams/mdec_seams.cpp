/*
 * Counts requests to disable the read speedup, then carries each out.
 */
#include "mdec_seams.h"

#include "core/cdrom/cdrom.h"

#include "seam.h"

u32 MDECSeams::disable_read_speedup_calls = 0;

QB_SEAM(CDROM_DisableReadSpeedup, void, ())
{
  MDECSeams::disable_read_speedup_calls++;
  QB_REAL(CDROM_DisableReadSpeedup)();
}
