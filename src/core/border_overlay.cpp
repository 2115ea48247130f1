#include "core/border_overlay.h"

// Stand-in until the overlays land: no border image is ever configured.

void BorderOverlay::Update() {}

void BorderOverlay::Draw() {}
