/*
 * Shows the rewind snapshots as a strip of thumbnails and lets the user pick the one to continue
 * from. Open starts the timeline in the system and selects the last snapshot; Draw, meant to run
 * each frame, then moves the selection, previews it and ends on a choice or a cancel. Preview and
 * end requests are handed to the CPU thread, while the open flag, selected index and scroll
 * request stay on this side. Each way out clears the open flag, so Draw and Close then do nothing
 * until Open succeeds again.
 */
#include "core/ui/rewind_timeline.h"

#include "common/small_string.h"

#include "util/gpu_device/gpu_texture.h"
#include "util/imgui/imgui_fullscreen.h"
#include "util/translation.h"

#include "core/system/host.h"
#include "core/system/system.h"
#include "core/ui/fullscreen_ui.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <optional>

static constexpr const char* ICON_BACKWARD_STEP = "\xef\x81\x8a"; // U+F04A
static constexpr const char* ICON_HISTORY = "\xef\x87\x9a";       // U+F1DA

namespace RewindTimeline
{
static void ShowSnapshot(u32 index);
static void Finish(std::optional<u32> index);

static bool s_open = false;
static u32 s_selected = 0;
// Raised by a change of selection and dropped once the tile has been scrolled to, so the strip can
// otherwise be scrolled freely.
static bool s_scroll_to_selected = false;
} // namespace RewindTimeline

static std::string_view TR(std::string_view text)
{
  return Host::TranslateToStringView("RewindTimeline", text);
}

void RewindTimeline::FormatAge(SmallStringBase& text, float age)
{
  if (age < 60.0f)
  {
    // The pattern comes from the translation, so it is checked only at run time, and a translation
    // has to keep placeholders that fit the arguments.
    text.format(fmt::runtime(TR("{:.1f}s ago")), age);
    return;
  }
  // Fractions are cut off: 125.9 becomes 125 and reads 2:05 ago.
  const u32 seconds = static_cast<u32>(age);
  text.format(fmt::runtime(TR("{}:{:02} ago")), seconds / 60, seconds % 60);
}

void RewindTimeline::ShowSnapshot(u32 index)
{
  Host::RunOnCPUThread([index]() { System::ShowRewindSnapshot(index); });
}

// An index continues from that snapshot; nullopt is the cancel.
void RewindTimeline::Finish(std::optional<u32> index)
{
  Host::RunOnCPUThread([index]() { System::EndRewindTimeline(index); });
}

bool RewindTimeline::Open()
{
  if (!System::BeginRewindTimeline())
    return false;

  s_open = true;
  // Counts on a successful begin leaving at least one snapshot, as 0 - 1 would wrap. Of 12
  // snapshots, index 11 is selected.
  s_selected = System::GetRewindSnapshotCount() - 1;
  s_scroll_to_selected = true;
  ShowSnapshot(s_selected);
  ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::PopupOpened);
  return true;
}

bool RewindTimeline::IsOpen()
{
  return s_open;
}

// Unlike the cancel in Draw, closing from outside keeps the selected snapshot and goes to the main
// window.
void RewindTimeline::Close()
{
  if (!s_open)
    return;

  s_open = false;
  Finish(s_selected);
  FullscreenUI::ReturnToMainWindow();
}

void RewindTimeline::Draw()
{
  using namespace ImGuiFullscreen;

  if (!s_open)
    return;

  const u32 count = System::GetRewindSnapshotCount();
  if (!System::IsRewindTimelineActive() || count == 0)
  {
    // The system left the timeline itself; there is nothing to tell it.
    s_open = false;
    FullscreenUI::ReturnToPreviousWindow();
    return;
  }
  // The count may have shrunk since the selection was made: with 11 selected and 10 left, 9 is
  // taken. The zero check above keeps count - 1 from wrapping.
  s_selected = std::min(s_selected, count - 1);

  const ImGuiIO& io = ImGui::GetIO();
  const ImGuiStyle& style = ImGui::GetStyle();
  const float thumb_height = LayoutScale(120.0f);
  const float label_gap = LayoutScale(4.0f);
  const float medium_font_size = g_medium_font ? g_medium_font->FontSize : ImGui::GetFontSize();
  const float tile_height = 2.0f * style.FramePadding.y + thumb_height + label_gap + medium_font_size;
  const float window_width = io.DisplaySize.x;
  const float window_height = io.DisplaySize.y - LayoutScale(36.0f);
  // Twice the padding of 10, the item height of 26 and 2 more: 48 layout units. The 10 and 26
  // repeat the values given to BeginNavBar and NavButton below and have to follow them.
  const float title_height = 2.0f * LayoutScale(10.0f) + LayoutScale(26.0f) + LayoutScale(2.0f);
  const float strip_height = 2.0f * LayoutScale(12.0f) + tile_height + style.ScrollbarSize;

  ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
  ImGui::SetNextWindowSize(ImVec2(window_width, window_height));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);

  const char* const name = Host::TranslateToCString("RewindTimeline", "Rewind Timeline");
  // Both outcomes are only noted while the popup is being built, and acted on once its begins and
  // pushes have been matched.
  std::optional<u32> confirmed;
  bool back = false;
  ImGui::OpenPopup(name);
  if (ImGui::BeginPopupModal(name, nullptr,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground))
  {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(UIPrimaryColor.x, UIPrimaryColor.y, UIPrimaryColor.z, 0.9f));
    if (ImGui::BeginChild("rewind_titlebar", ImVec2(window_width, title_height), 0, ImGuiWindowFlags_NavFlattened))
    {
      BeginNavBar(15.0f, 10.0f);
      back = NavButton(ICON_BACKWARD_STEP, true, true, -1.0f, 26.0f, g_large_font);

      SmallString age;
      FormatAge(age, System::GetRewindSnapshotAge(s_selected));
      SmallString title;
      title.format("{} {} ({})", ICON_HISTORY, TR("Rewind Timeline"), age.view());
      NavTitle(title.c_str(), 26.0f, g_large_font);
      EndNavBar();
    }
    // EndChild is due whatever BeginChild returned, so it stands outside the condition; EndPopup
    // is due only after a true result.
    ImGui::EndChild();
    ImGui::PopStyleColor();

    ImGui::SetCursorPos(ImVec2(0.0f, window_height - strip_height));
    ImGui::PushStyleColor(ImGuiCol_ChildBg,
                          ImVec4(UIBackgroundColor.x, UIBackgroundColor.y, UIBackgroundColor.z, 0.9f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(12.0f, 12.0f));
    if (ImGui::BeginChild("rewind_strip", ImVec2(window_width, strip_height), ImGuiChildFlags_AlwaysUseWindowPadding,
                          ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NavFlattened))
    {
      // Read before ResetFocusHere handles the request, so the loop can still move the focus to
      // the selected tile.
      const bool focus_reset = IsFocusResetQueued();
      ResetFocusHere();

      ImGuiContext& g = *ImGui::GetCurrentContext();
      ImGuiWindow* const window = ImGui::GetCurrentWindow();
      ImFont* const label_font = g_medium_font ? g_medium_font : ImGui::GetFont();
      SmallString label;
      for (u32 i = 0; i < count; i++)
      {
        if (i > 0)
          ImGui::SameLine(0.0f, LayoutScale(12.0f));

        GPUTexture* const thumbnail = System::GetRewindSnapshotThumbnail(i);
        // A missing or zero-height thumbnail is taken as 4:3, which also avoids a division by
        // zero; 120 high then gives 160 wide.
        const float aspect =
            (thumbnail && thumbnail->GetHeight() > 0)
                ? (static_cast<float>(thumbnail->GetWidth()) / static_cast<float>(thumbnail->GetHeight()))
                : 1.3333334f;
        const float image_width = std::floor(aspect * thumb_height);

        const ImVec2 tile_size(2.0f * style.FramePadding.x + image_width, tile_height);
        const ImGuiID id = window->GetID(static_cast<int>(i));
        const ImVec2 pos = window->DC.CursorPos;
        const ImRect tile(pos, ImVec2(pos.x + tile_size.x, pos.y + tile_size.y));
        // Advances the layout before the visibility test below, so tiles outside the view still
        // count towards the scroll width. The position has to be taken before this.
        ImGui::ItemSize(tile_size);

        const bool selected = (i == s_selected);
        // Has to come before ItemAdd, whose test skips tiles out of view: the selected one may be
        // just the tile that needs scrolling to.
        if (selected && s_scroll_to_selected)
        {
          ImGui::ScrollToRect(window, tile, ImGuiScrollFlags_KeepVisibleCenterX);
          s_scroll_to_selected = false;
        }
        if (selected && focus_reset)
          ImGui::SetFocusID(id, window);

        if (!ImGui::ItemAdd(tile, id))
          continue;

        bool hovered, held;
        const bool pressed = ImGui::ButtonBehavior(tile, id, &hovered, &held);
        // Keyboard or gamepad focus reaching a tile selects and previews it without a press. The
        // local flag was set earlier, so the highlight follows in the next frame.
        if (g.NavId == id && !g.NavDisableHighlight && !selected)
        {
          s_selected = i;
          s_scroll_to_selected = true;
          ShowSnapshot(i);
        }

        if (selected || hovered)
        {
          DrawMenuButtonFrame(tile.Min, tile.Max,
                              ImGui::GetColorU32(selected ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered), true,
                              0.0f);
        }
        if (selected)
        {
          window->DrawList->AddRect(tile.Min, tile.Max, ImGui::GetColorU32(UISecondaryColor), 0.0f, 0,
                                    LayoutScale(4.0f));
        }

        const ImVec2 image_min(tile.Min.x + style.FramePadding.x, tile.Min.y + style.FramePadding.y);
        const ImVec2 image_max(image_min.x + image_width, image_min.y + thumb_height);
        if (thumbnail)
        {
          window->DrawList->AddImage(reinterpret_cast<ImTextureID>(thumbnail), image_min, image_max, ImVec2(0.0f, 0.0f),
                                     ImVec2(1.0f, 1.0f), IM_COL32_WHITE);
        }
        else
        {
          window->DrawList->AddRectFilled(image_min, image_max, ImGui::GetColorU32(UIBackgroundColor));
        }

        FormatAge(label, System::GetRewindSnapshotAge(i));
        const ImRect label_rect(ImVec2(image_min.x, image_max.y + label_gap),
                                ImVec2(image_max.x, image_max.y + label_gap + medium_font_size));
        ImGui::PushFont(label_font);
        ImGui::RenderTextClipped(label_rect.Min, label_rect.Max, label.c_str(), label.end(), nullptr,
                                 ImVec2(0.5f, 0.0f), &label_rect);
        ImGui::PopFont();

        if (pressed)
        {
          // With the mouse, the first click on another tile previews it and a second confirms. A
          // tile reached by keyboard or gamepad is already selected, so one press is enough.
          if (selected)
          {
            confirmed = i;
          }
          else
          {
            s_selected = i;
            s_scroll_to_selected = true;
            ShowSnapshot(i);
          }
        }
      }
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    ImGui::EndPopup();
  }
  // Matches the five pushes made before the popup; the strip's own padding was popped inside it.
  ImGui::PopStyleVar(5);

  if (IsGamepadInputSource())
  {
    const FooterItem items[] = {{"\xe2\x89\xbe", TR("Scrub")},              // U+227E
                                {"\xe2\x87\x93", TR("Continue From Here")}, // U+21D3
                                {"\xe2\x87\x92", TR("Cancel")}};            // U+21D2
    SetFullscreenFooterText(items);
  }
  else
  {
    const FooterItem items[] = {{"\xe2\x8f\xb4\xe2\x8f\xb6", TR("Scrub")},  // U+23F4 U+23F6
                                {"\xe2\x90\xae", TR("Continue From Here")}, // U+242E
                                {"\xe2\x90\xaf", TR("Cancel")}};            // U+242F
    SetFullscreenFooterText(items);
  }

  // A confirmed tile wins over a back press in the same frame.
  if (confirmed.has_value())
  {
    s_open = false;
    Finish(confirmed);
    FullscreenUI::ReturnToMainWindow();
  }
  else if (back || WantsToCloseMenu())
  {
    s_open = false;
    Finish(std::nullopt);
    FullscreenUI::ReturnToPreviousWindow();
  }
}
