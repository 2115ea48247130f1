// The full-screen UI's frame left out: linked into a second build of the core, whose frames the tests compare with
// the core's own.
#include "core/ui/fullscreen_ui.h"

#include "seam.h"

QB_SEAM(FullscreenUI_Render, void, ()) {}
