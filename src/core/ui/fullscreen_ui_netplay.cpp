#include "core/ui/fullscreen_ui_private.h"

void FullscreenUI::DoHostNetplaySession()
{
  // STAND-IN(netplay_lobby_window): there is no lobby window to host a session from yet, so nothing opens.
}
