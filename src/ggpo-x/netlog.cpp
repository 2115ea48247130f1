/*
 * Writes a warning to the Netplay channel, braces in it unparsed.
 */
#include "ggpo-x/netlog.h"

#include "common/log.h"

LOG_CHANNEL(Netplay);

void GGPOWarning(std::string_view text)
{
  WARNING_LOG("{}", text);
}
