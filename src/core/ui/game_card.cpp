/*
 * Paints a game's tile into an ImGui draw list from nothing but the entry's title, serial and
 * region. Draw takes a base colour from GetAccentColor, which GetAccentRGB picks by hashing, has
 * DarkenForWhiteText tone down the top of the gradient, and prints what GetDisplayTitle leaves of
 * the title. No state is kept between calls, so the same entry gets the same colour each time.
 */
#include "core/ui/game_card.h"

#include "util/imgui/imgui_manager.h"

#include "core/system/settings.h"
#include "core/ui/game_list.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

static constexpr const char* ICON_COMPACT_DISC = "\xef\x94\x9f"; // U+F51F

// White text has 4.5:1 on a colour of this luminance (WCAG's figure), with a little to spare.
static constexpr float WHITE_TITLE_MAX_LUMINANCE = 0.17f;

std::string_view GameCard::GetDisplayTitle(std::string_view title)
{
  // "Game (Europe) (Rev 1)" loses both tags and becomes "Game", while "Game (Disc 2) (Rev 1)"
  // loses only the last one. A closing bracket with no " (" before it ends the loop.
  while (!title.empty() && title.back() == ')')
  {
    const size_t pos = title.rfind(" (");
    if (pos == std::string_view::npos)
      break;

    // A disc tag stays, and with it every tag before it.
    const std::string_view tag = title.substr(pos + 2);
    if (tag.size() >= 4 && tag.substr(0, 4) == "Disc")
      break;

    title = title.substr(0, pos);
  }

  return title;
}

u32 GameCard::GetAccentRGB(const GameList::Entry* entry)
{
  const std::string_view key = entry->serial.empty() ? std::string_view(entry->title) : std::string_view(entry->serial);
  if (key.empty())
    return PALETTE[1];

  // FNV-1a.
  u32 hash = 0x811C9DC5u;
  for (const char ch : key)
  {
    // The cast matters for bytes above 0x7F: a signed char would be sign-extended and change the
    // upper 24 bits of the hash as well.
    hash ^= static_cast<u8>(ch);
    hash *= 16777619u;
  }

  // Ten colours make this hash % 10, so adding or reordering palette entries recolours games.
  return PALETTE[hash % PALETTE.size()];
}

ImVec4 GameCard::DarkenForWhiteText(ImVec4 colour, float max_luminance)
{
  const auto linear = [](float c) { return (c <= 0.04045f) ? (c / 12.92f) : std::pow((c + 0.055f) / 1.055f, 2.4f); };
  // Scaling the three channels by the same factor keeps their ratio, and so the hue. A colour
  // already within the limit comes back unchanged.
  while (0.2126f * linear(colour.x) + 0.7152f * linear(colour.y) + 0.0722f * linear(colour.z) > max_luminance)
  {
    colour.x *= 0.95f;
    colour.y *= 0.95f;
    colour.z *= 0.95f;
  }
  return colour;
}

ImVec4 GameCard::GetAccentColor(const GameList::Entry* entry)
{
  const u32 rgb = GetAccentRGB(entry);
  return ImVec4(static_cast<float>((rgb >> 16) & 0xFF) / 255.0f, static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
                static_cast<float>(rgb & 0xFF) / 255.0f, 1.0f);
}

void GameCard::Draw(ImDrawList* draw_list, const ImRect& rect, const GameList::Entry* entry, float rounding)
{
  const ImVec2& min = rect.Min;
  const ImVec2& max = rect.Max;
  const float w = rect.GetWidth();
  const float h = rect.GetHeight();

  const ImVec4 accent = GetAccentColor(entry);
  const ImVec4 dark(accent.x * 0.38f, accent.y * 0.38f, accent.z * 0.38f, 1.0f);

  // Top to bottom, from the accent colour to its dark shade; the top, under the white title, is darkened where the
  // accent is too light for it.
  const ImVec4 top = DarkenForWhiteText(accent, WHITE_TITLE_MAX_LUMINANCE);
  // Only the vertices added between the two sizes are recoloured. The shading replaces their
  // colour but keeps their alpha, and with it the soft edge of the rounded corners.
  const int vtx_start = draw_list->VtxBuffer.Size;
  draw_list->AddRectFilled(min, max, IM_COL32(255, 255, 255, 255), rounding, ImDrawFlags_RoundCornersAll);
  const int vtx_end = draw_list->VtxBuffer.Size;
  ImGui::ShadeVertsLinearColorGradientKeepAlpha(draw_list, vtx_start, vtx_end, min, ImVec2(min.x, max.y),
                                                ImGui::GetColorU32(top), ImGui::GetColorU32(dark));

  draw_list->PushClipRect(min, max, true);

  ImFont* large_font = ImGuiManager::GetLargeFont();
  ImFont* medium_font = ImGuiManager::GetMediumFont();

  // The watermark sits partly outside the card.
  const float s = h * 0.75f;
  draw_list->AddText(large_font, s, ImVec2(max.x - 0.8f * s, max.y - 0.85f * s), IM_COL32(255, 255, 255, 30),
                     ICON_COMPACT_DISC);

  const float p = w * 0.08f;
  const float t = std::min(h * 0.13f, large_font->FontSize);
  const std::string_view title = GetDisplayTitle(entry->title);
  const ImVec4 title_clip(min.x + p, min.y + p, max.x - p, max.y - 2.0f * p);
  // The title is a view that may stop before the end of entry->title, so its end is passed
  // explicitly.
  draw_list->AddText(large_font, t, ImVec2(min.x + p, min.y + p), IM_COL32(255, 255, 255, 255), title.data(),
                     title.data() + title.size(), w - 2.0f * p, &title_clip);

  const char* region = Settings::GetDiscRegionName(entry->region);
  const float r = t * 0.62f;
  const ImVec2 text_size = medium_font->CalcTextSizeA(r, FLT_MAX, 0.0f, region);
  const ImVec2 padding(r * 0.5f, r * 0.2f);
  const ImVec2 badge_min(min.x + p, max.y - p - text_size.y - 2.0f * padding.y);
  const ImVec2 badge_max(badge_min.x + text_size.x + 2.0f * padding.x, badge_min.y + text_size.y + 2.0f * padding.y);
  draw_list->AddRectFilled(badge_min, badge_max, IM_COL32(0, 0, 0, 110), (badge_max.y - badge_min.y) * 0.5f);
  draw_list->AddText(medium_font, r, ImVec2(badge_min.x + padding.x, badge_min.y + padding.y),
                     IM_COL32(255, 255, 255, 230), region);

  draw_list->PopClipRect();
}
