#include "core/ui/fullscreen_ui_private.h"

void FullscreenUI::DoHostNetplaySession()
{
  // STAND-IN(netplay_lobby): there is no lobby to host a session from yet, so nothing opens.
}
