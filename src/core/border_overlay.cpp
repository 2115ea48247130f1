#include "core/border_overlay.h"

// STAND-IN(border_overlay): no border image is ever configured.

void BorderOverlay::Update() {}

void BorderOverlay::Draw() {}
