#pragma once

// The optional border image drawn around the display.
namespace BorderOverlay
{
void Update();
void Draw();
} // namespace BorderOverlay
