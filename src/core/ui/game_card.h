#pragma once

#include "common/types.h"

#include <imgui.h>

#include <array>
#include <string_view>

struct ImRect;

namespace GameList
{
struct Entry;
}

// The picture drawn for a game that has no cover: a gradient tile in a colour of the game's own, a disc watermark,
// the title and a region badge.
namespace GameCard
{
inline constexpr std::array<u32, 10> PALETTE = {0x2A8C82, 0x3468A8, 0x5A4FC4, 0x8A3FA8, 0xB0397A,
                                                0xB8463A, 0xC9772A, 0xA88A1E, 0x3E8E4A, 0x4D6478};

// The title without its trailing tags, up to the first disc tag from the end.
std::string_view GetDisplayTitle(std::string_view title);

// 0xRRGGBB, from the serial (or the title when there is none).
u32 GetAccentRGB(const GameList::Entry* entry);
ImVec4 GetAccentColor(const GameList::Entry* entry);

// The colour darkened, keeping its hue, until its luminance (WCAG's) is at most max_luminance, so that white text on
// it stays readable: 0.18 gives white text 4.5:1.
ImVec4 DarkenForWhiteText(ImVec4 colour, float max_luminance);

void Draw(ImDrawList* draw_list, const ImRect& rect, const GameList::Entry* entry, float rounding);
} // namespace GameCard
