// Transient messages of the full-screen UI: background progress boxes, stacked notifications that slide when the
// stack changes, and the toast. All drawn into the foreground draw list at the end of a full-screen frame.

// ImVec2 arithmetic; must come before the first include of imgui.h.
#define IMGUI_DEFINE_MATH_OPERATORS

#include "common/assert.h"
#include "common/timer.h"

#include "util/imgui/imgui_fullscreen.h"
#include "util/imgui/imgui_fullscreen_private.h"
#include "util/imgui/imgui_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>
#include <vector>

namespace ImGuiFullscreen
{
namespace
{
// Draws short-lived messages straight into the foreground draw list, so they need no ImGui windows
// and take no input. Callers fill static state through the add, open and show functions;
// DrawTransientMessages then reads it once per frame and runs one y coordinate through the
// progress boxes and on into the notifications, while the toast places itself at the bottom.
// Notifications and the toast expire during drawing, but a progress box stays until it is closed
// or everything is cleared. The progress list has a mutex; the notification and toast state has
// none, so it must be touched from the drawing thread.
struct Notification
{
  // An empty key never matches in AddNotification, so such a message gets a box of its own each
  // time.
  std::string key;
  std::string title;
  std::string text;
  std::string image_path;
  // Age is counted from here. A keyed update moves it to restart the display time.
  u64 start_time;
  // Tick at which the current slide began; it restarts whenever target_y changes.
  u64 move_time;
  // Seconds on screen, with the fade in and the fade out included.
  float duration;
  // Where the stack wants the box's top edge, or -1 before the first draw.
  float target_y;
  // Where the current slide started, not where the box is now. It equals target_y once the box is
  // at rest, and a negative value means the box has not been placed yet.
  float last_y;
};

struct BackgroundProgressDialogData
{
  std::string message;
  // Hash of the caller's str_id, which is how update and close find the box again.
  ImGuiID id;
  // Equal min and max mean that the range is unknown, and the bar then shows a running segment
  // instead of a percentage.
  s32 min;
  s32 max;
  s32 value;
};
} // namespace

static float SecondsSince(u64 now, u64 then);
static u32 WithAlpha(const ImVec4& color, u32 alpha);
static void DrawBackgroundProgressDialogs(float& y);
static void DrawNotifications(float& y);
static void DrawToast();

static constexpr float NOTIFICATION_FADE_IN_TIME = 0.2f;
static constexpr float NOTIFICATION_FADE_OUT_TIME = 0.8f;
static constexpr float NOTIFICATION_SLIDE_TIME = 0.5f;

static std::vector<Notification> s_notifications;
// Fraction of the display height at which the stack starts.
static float s_notification_vertical_position = 0.15f;
// Sign of stack growth: negative goes up, otherwise down. It also multiplies the step between
// boxes, so a magnitude other than 1 would change their spacing.
static float s_notification_vertical_direction = 1.0f;

static std::string s_toast_title;
static std::string s_toast_message;
static u64 s_toast_start_time = 0;
static float s_toast_duration = 0.0f;

// Guards the progress boxes: any thread may open, update and close them.
static std::mutex s_background_progress_lock;
static std::vector<BackgroundProgressDialogData> s_background_progress_dialogs;
} // namespace ImGuiFullscreen

float ImGuiFullscreen::SecondsSince(u64 now, u64 then)
{
  // Ticks are unsigned, so a start later than now would wrap to a huge age. The min turns that
  // case into 0 seconds.
  return static_cast<float>(Common::Timer::ConvertValueToSeconds(now - std::min(now, then)));
}

u32 ImGuiFullscreen::WithAlpha(const ImVec4& color, u32 alpha)
{
  // Replaces the colour's own alpha instead of scaling it. The value must be 0 to 255, since
  // higher bits would be lost or spill out of the alpha byte.
  return (ImGui::ColorConvertFloat4ToU32(color) & ~IM_COL32_A_MASK) | (alpha << IM_COL32_A_SHIFT);
}

// Adds a box at the end of the stack, or refreshes the one with the same non-empty key in place,
// so repeated messages do not pile up.
void ImGuiFullscreen::AddNotification(std::string key, float duration, std::string title, std::string text,
                                      std::string image_path)
{
  const u64 now = ImGuiManager::GetCurrentTicks();

  if (!key.empty())
  {
    for (Notification& notif : s_notifications)
    {
      if (notif.key != key)
        continue;

      // Keeps its place; a box already shown does not fade in again.
      notif.duration = duration;
      notif.title = std::move(title);
      notif.text = std::move(text);
      notif.image_path = std::move(image_path);
      // Capping the age at the fade-in time restarts the countdown without replaying the fade. A
      // box shown for 3 s goes back to an age of 0.2 s, so a duration of 5 leaves it 4.8 s more;
      // one that is 0.05 s old keeps that age and finishes fading in.
      const float age = std::min(SecondsSince(now, notif.start_time), NOTIFICATION_FADE_IN_TIME);
      notif.start_time = now - Common::Timer::ConvertSecondsToValue(age);
      return;
    }
  }

  // Both positions start at -1, so the first draw puts the box on its target without a slide.
  s_notifications.push_back(Notification{std::move(key), std::move(title), std::move(text), std::move(image_path), now,
                                         now, duration, -1.0f, -1.0f});
}

void ImGuiFullscreen::ClearNotifications()
{
  s_notifications.clear();
}

// There is a single toast: a new one replaces the text and restarts the clock, even while the
// previous one is still visible.
void ImGuiFullscreen::ShowToast(std::string title, std::string message, float duration)
{
  s_toast_title = std::move(title);
  s_toast_message = std::move(message);
  s_toast_start_time = ImGuiManager::GetCurrentTicks();
  s_toast_duration = duration;
}

void ImGuiFullscreen::ClearToast()
{
  // Two empty strings are what DrawToast takes as "no toast".
  s_toast_title = {};
  s_toast_message = {};
  s_toast_start_time = 0;
  s_toast_duration = 0.0f;
}

void ImGuiFullscreen::OpenBackgroundProgressDialog(const char* str_id, std::string message, s32 min, s32 max, s32 value)
{
  // The seed is 0 and no ImGui window's ID stack is involved, so the same string gives the same id
  // on whichever thread calls.
  const ImGuiID id = ImHashStr(str_id, 0, 0);
  std::unique_lock lock(s_background_progress_lock);
  // Nothing looks for an existing entry here. Ids must be unique among open boxes, because update
  // and close act on the first match.
  s_background_progress_dialogs.push_back(BackgroundProgressDialogData{std::move(message), id, min, max, value});
}

// Replaces the message and the range as well as the value, so the caller passes all of them each
// time. The id must belong to an open box; otherwise the call ends in Panic.
void ImGuiFullscreen::UpdateBackgroundProgressDialog(const char* str_id, std::string message, s32 min, s32 max,
                                                     s32 value)
{
  const ImGuiID id = ImHashStr(str_id, 0, 0);
  std::unique_lock lock(s_background_progress_lock);
  for (BackgroundProgressDialogData& data : s_background_progress_dialogs)
  {
    if (data.id == id)
    {
      data.message = std::move(message);
      data.min = min;
      data.max = max;
      data.value = value;
      return;
    }
  }

  Panic("Updating unknown progress entry.");
}

void ImGuiFullscreen::CloseBackgroundProgressDialog(const char* str_id)
{
  const ImGuiID id = ImHashStr(str_id, 0, 0);
  std::unique_lock lock(s_background_progress_lock);
  for (auto it = s_background_progress_dialogs.begin(); it != s_background_progress_dialogs.end(); ++it)
  {
    if (it->id == id)
    {
      // Erasing invalidates the iterator, so the function returns at once instead of going on with
      // the loop.
      s_background_progress_dialogs.erase(it);
      return;
    }
  }

  Panic("Closing unknown progress entry.");
}

void ImGuiFullscreen::SetNotificationVerticalPosition(float position, float direction)
{
  s_notification_vertical_position = position;
  s_notification_vertical_direction = direction;
}

float ImGuiFullscreen::GetNotificationVerticalPosition()
{
  return s_notification_vertical_position;
}

float ImGuiFullscreen::GetNotificationVerticalDirection()
{
  return s_notification_vertical_direction;
}

// Drops notifications and progress boxes but leaves the toast. An id dropped here is unknown
// afterwards, so a later update or close for it ends in Panic.
void ImGuiFullscreen::ClearTransientMessages()
{
  s_notifications.clear();
  std::unique_lock lock(s_background_progress_lock);
  s_background_progress_dialogs.clear();
}

void ImGuiFullscreen::DrawTransientMessages()
{
  // One running position from the anchor, through the progress boxes and on into the notifications.
  const float spacing = LayoutScale(10.0f);
  const float height = ImGui::GetIO().DisplaySize.y;
  // The anchor is moved one spacing towards the middle of the screen. With a height of 1080 and a
  // scale of 1, position 0.15 gives 162 + 10 = 172, and 0.9 gives 972 - 10 = 962.
  float y = (s_notification_vertical_position < 0.5f) ? (s_notification_vertical_position * height + spacing)
                                                      : (s_notification_vertical_position * height - spacing);
  // Order matters: this call advances y past its boxes, so the notifications start after them
  // instead of on top of them.
  DrawBackgroundProgressDialogs(y);
  DrawNotifications(y);
  DrawToast();
}

void ImGuiFullscreen::DrawBackgroundProgressDialogs(float& y)
{
  // Held for the whole drawing pass, since another thread may change the list or a message string
  // meanwhile. Those threads wait until the boxes are drawn.
  std::unique_lock lock(s_background_progress_lock);
  // Leaves before the pushes below, which must stay matched with the pops at the end: one font,
  // four style variables and two colours.
  if (s_background_progress_dialogs.empty())
    return;

  ImGui::PushStyleColor(ImGuiCol_WindowBg, UIPrimaryDarkColor);
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, UISecondaryStrongColor);
  ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, LayoutScale(4.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, LayoutScale(1.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(10.0f, 10.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, LayoutScale(10.0f, 10.0f));
  ImGui::PushFont(g_medium_font);

  ImDrawList* dl = ImGui::GetForegroundDrawList();
  const float spacing = LayoutScale(10.0f);
  const float window_width = LayoutScale(500.0f);
  const float window_height = LayoutScale(75.0f);
  const float bar_height = LayoutScale(25.0f);
  const float font_size = g_medium_font->FontSize;

  for (const BackgroundProgressDialogData& data : s_background_progress_dialogs)
  {
    // When the stack grows upwards, y is the bottom edge of the box, so the top lies one box
    // height above it.
    const float top = (s_notification_vertical_direction < 0.0f) ? (y - window_height) : y;
    const ImVec2 box_min(spacing, top);
    dl->AddRectFilled(box_min, box_min + ImVec2(window_width, window_height), IM_COL32(0x11, 0x11, 0x11, 0xC8),
                      LayoutScale(10.0f));

    const ImVec2 pos(box_min + LayoutScale(10.0f, 10.0f));
    dl->AddText(g_medium_font, font_size, pos, IM_COL32(255, 255, 255, 255), data.message.c_str(),
                data.message.c_str() + data.message.length());

    const ImVec2 bar_start(pos.x, pos.y + font_size + LayoutScale(10.0f));
    const ImVec2 bar_end(bar_start.x + window_width - LayoutScale(20.0f), bar_start.y + bar_height);
    dl->AddRectFilled(bar_start, bar_end, ImGui::GetColorU32(UIPrimaryDarkColor));

    // This test also keeps the division in the other branch away from a zero range.
    if (data.min == data.max)
    {
      // No known range: a segment runs along the bar.
      const float segment_width = LayoutScale(30.0f);
      // Runs from 0 to 1 every two seconds, taken from ImGui's clock, so no state per box is
      // needed.
      const float t = static_cast<float>(std::fmod(ImGui::GetTime(), 2.0) * 0.5);
      const float left = bar_start.x + t * bar_end.x - segment_width;
      // Both ends are clamped to the bar. At t = 0 the segment lies wholly before the bar, both
      // ends land on its start and nothing shows; it then grows in from the left edge.
      const ImVec2 seg_min(std::clamp(left, bar_start.x, bar_end.x), bar_start.y);
      const ImVec2 seg_max(std::clamp(left + segment_width, bar_start.x, bar_end.x), bar_start.y + bar_height);
      dl->AddRectFilled(seg_min, seg_max, ImGui::GetColorU32(UISecondaryColor));
    }
    else
    {
      // With min 10, max 50 and value 30 this is 20 / 40 = 0.5, drawn as a half-full bar labelled
      // 50%. The result is not clamped, so callers must keep value between min and max.
      const float fraction = static_cast<float>(data.value - data.min) / static_cast<float>(data.max - data.min);
      dl->AddRectFilled(bar_start, ImVec2(bar_start.x + (bar_end.x - bar_start.x) * fraction, bar_end.y),
                        ImGui::GetColorU32(UISecondaryColor));

      const std::string label = fmt::format("{}%", static_cast<int>(std::round(fraction * 100.0f)));
      const ImVec2 label_size = g_medium_font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, label.c_str());
      const ImVec2 label_pos((bar_start + bar_end) * 0.5f - label_size * 0.5f);
      dl->AddText(g_medium_font, font_size, label_pos, ImGui::GetColorU32(UIPrimaryTextColor), label.c_str());
    }

    // Moves on by 75 + 10 units before scaling, up or down with the direction. As y is a
    // reference, the caller sees the final position.
    y += s_notification_vertical_direction * (window_height + spacing);
  }

  ImGui::PopFont();
  ImGui::PopStyleVar(4);
  ImGui::PopStyleColor(2);
}

void ImGuiFullscreen::DrawNotifications(float& y)
{
  if (s_notifications.empty())
    return;

  const u64 now = ImGuiManager::GetCurrentTicks();
  const float spacing = LayoutScale(10.0f);
  const float horizontal_padding = LayoutScale(20.0f);
  const float vertical_padding = LayoutScale(10.0f);
  const float gap = LayoutScale(4.0f);
  const float image_size = LayoutScale(48.0f);
  // What remains of an 800-unit box after the image, both side paddings and the gap beside the
  // image: 800 - 48 - 40 - 10 = 702. Longer lines wrap at this width.
  const float text_width = LayoutScale(800.0f) - image_size - horizontal_padding * 2.0f - vertical_padding;
  const ImVec2 min_box_size(LayoutScale(200.0f), vertical_padding * 2.0f + image_size);
  ImFont* const title_font = g_large_font;
  ImFont* const text_font = g_medium_font;
  ImDrawList* dl = ImGui::GetForegroundDrawList();

  // The index advances only after a box is drawn. Erasing moves the next box into the same slot,
  // so an increment there would skip it for a frame.
  for (size_t index = 0; index < s_notifications.size();)
  {
    Notification& notif = s_notifications[index];
    const float age = SecondsSince(now, notif.start_time);
    if (age >= notif.duration)
    {
      // The notif reference is no longer valid for this box after the erase, hence the immediate
      // continue. Later boxes get a new target in this same pass and start to slide.
      s_notifications.erase(s_notifications.begin() + static_cast<std::ptrdiff_t>(index));
      continue;
    }

    const ImVec2 title_size = title_font->CalcTextSizeA(
        title_font->FontSize, text_width, text_width, notif.title.c_str(), notif.title.c_str() + notif.title.length());
    const ImVec2 text_size = text_font->CalcTextSizeA(text_font->FontSize, text_width, text_width, notif.text.c_str(),
                                                      notif.text.c_str() + notif.text.length());

    u32 opacity;
    if (age < NOTIFICATION_FADE_IN_TIME)
      opacity = static_cast<u32>(age / NOTIFICATION_FADE_IN_TIME * 255.0f);
    else if (age > notif.duration - NOTIFICATION_FADE_OUT_TIME)
      opacity = static_cast<u32>(std::min((notif.duration - age) / NOTIFICATION_FADE_OUT_TIME, 1.0f) * 255.0f);
    else
      opacity = 255;

    const ImVec2 box_size(
        std::max(min_box_size.x, horizontal_padding * 2.0f + image_size + vertical_padding +
                                     std::ceil(std::max(title_size.x, text_size.x))),
        std::max(min_box_size.y, std::ceil(title_size.y) + vertical_padding * 2.0f + gap + std::ceil(text_size.y)));

    // A box whose place changes slides there, starting from wherever it has got to.
    const float target_y = (s_notification_vertical_direction < 0.0f) ? (y - box_size.y) : y;
    float actual_y;
    // An exact comparison is enough, because the stored target comes from the same calculation and
    // repeats while the layout stands still.
    if (notif.target_y != target_y)
    {
      if (notif.last_y < 0.0f)
      {
        notif.last_y = target_y;
      }
      else
      {
        const float s = SecondsSince(now, notif.move_time);
        // Evaluates the old slide at this moment and makes the result the new start, so a box
        // redirected midway does not jump. From 100 towards 200 after 0.0625 s, exp2(-1) is 0.5
        // and the box is at 150. For a box at rest the difference is 0 and it stays put. This must
        // run before move_time and target_y are overwritten.
        notif.last_y = notif.last_y - (notif.last_y - notif.target_y) * (1.0f - std::exp2(-16.0f * s));
      }
      notif.move_time = now;
      notif.target_y = target_y;
      actual_y = notif.last_y;
    }
    else if (notif.last_y != target_y)
    {
      const float s = SecondsSince(now, notif.move_time);
      // The curve approaches its target without reaching it. After 0.5 s, 2^-8 or about 0.4% of
      // the distance is left, so the box snaps into place and counts as resting from then on.
      if (s >= NOTIFICATION_SLIDE_TIME)
      {
        notif.move_time = now;
        notif.last_y = target_y;
        actual_y = target_y;
      }
      else
      {
        actual_y = notif.last_y - (notif.last_y - target_y) * (1.0f - std::exp2(-16.0f * s));
      }
    }
    else
    {
      actual_y = notif.last_y;
    }

    const ImVec2 box_min(spacing, actual_y);
    const ImVec2 box_max(box_min + box_size);
    // The shadow goes first so that the box covers it. Its alpha is scaled by the box opacity, so
    // both fade together: 127 gives 127 * 180 / 255 = 89.
    dl->AddRectFilled(box_min + ImVec2(gap, gap), box_max + ImVec2(gap, gap),
                      IM_COL32(20, 20, 20, (opacity * 180u) / 255u), gap);
    dl->AddRectFilled(box_min, box_max, WithAlpha(UIPopupBackgroundColor, opacity), gap);
    dl->AddRect(box_min, box_max, WithAlpha(UIBackgroundLineColor, opacity), gap, 0, LayoutScale(1.0f));

    const ImVec2 image_min(box_min + ImVec2(horizontal_padding, vertical_padding));
    const ImVec2 image_max(image_min + ImVec2(image_size, image_size));
    if (!notif.image_path.empty())
    {
      // The first use of a path loads the image during this draw. The result can be null when
      // loading fails and no placeholder is set; the image is then left out, but its space stays
      // reserved.
      if (GPUTexture* tex = GetCachedTexture(notif.image_path))
        dl->AddImage(tex, image_min, image_max, ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f),
                     IM_COL32(255, 255, 255, opacity));
    }

    const u32 text_color = WithAlpha(UIBackgroundTextColor, opacity);
    const ImVec2 title_pos(image_max.x + vertical_padding, box_min.y + vertical_padding);
    dl->AddText(title_font, title_font->FontSize, title_pos, text_color, notif.title.c_str(),
                notif.title.c_str() + notif.title.length(), text_width);
    const ImVec2 text_pos(title_pos.x, title_pos.y + title_size.y + gap);
    dl->AddText(text_font, text_font->FontSize, text_pos, text_color, notif.text.c_str(),
                notif.text.c_str() + notif.text.length(), text_width);

    // A box of minimum height moves the next one by 68 + 4 + 10 = 82 units before scaling.
    y += s_notification_vertical_direction * (box_size.y + gap + spacing);
    index++;
  }
}

void ImGuiFullscreen::DrawToast()
{
  if (s_toast_title.empty() && s_toast_message.empty())
    return;

  const float elapsed = SecondsSince(ImGuiManager::GetCurrentTicks(), s_toast_start_time);
  if (elapsed >= s_toast_duration)
  {
    // Expiry resets the text, so later frames leave at the first check.
    ClearToast();
    return;
  }

  // In over a quarter of a second, out over the last second.
  const float alpha = std::min({1.0f, s_toast_duration - elapsed, elapsed * 4.0f});
  const u32 alpha_byte = static_cast<u32>(alpha * 255.0f);

  const ImVec2 display_size = ImGui::GetIO().DisplaySize;
  const float padding = LayoutScale(20.0f);
  const float max_width = LayoutScale(600.0f);
  const float title_gap = s_toast_title.empty() ? 0.0f : LayoutScale(10.0f);
  // Sits higher when there is footer text, so that the toast does not cover it.
  const float bottom = HasFooterText() ? LayoutScale(56.0f) : LayoutScale(20.0f);

  ImFont* const title_font = g_large_font;
  ImFont* const message_font = g_medium_font;
  const ImVec2 title_size =
      s_toast_title.empty() ? ImVec2()
                            : title_font->CalcTextSizeA(title_font->FontSize, FLT_MAX, max_width, s_toast_title.c_str(),
                                                        s_toast_title.c_str() + s_toast_title.length());
  const ImVec2 message_size =
      s_toast_message.empty()
          ? ImVec2()
          : message_font->CalcTextSizeA(message_font->FontSize, FLT_MAX, max_width, s_toast_message.c_str(),
                                        s_toast_message.c_str() + s_toast_message.length());

  const float inner_width = std::max(title_size.x, message_size.x);
  const ImVec2 box_size(inner_width + padding * 2.0f, title_size.y + title_gap + message_size.y + padding * 2.0f);
  const ImVec2 box_pos((display_size.x - box_size.x) * 0.5f, display_size.y - bottom - box_size.y);

  ImDrawList* dl = ImGui::GetForegroundDrawList();
  dl->AddRectFilled(box_pos, box_pos + box_size, WithAlpha(UIPrimaryColor, alpha_byte), padding);

  const u32 text_color = WithAlpha(UIPrimaryTextColor, alpha_byte);
  if (!s_toast_title.empty())
  {
    // The narrower part is centred against the wider one. With a title 200 wide, a message 300
    // wide and padding of 20, the title starts at 20 + 50 = 70 from the box edge.
    const ImVec2 pos(box_pos + ImVec2(padding + (inner_width - title_size.x) * 0.5f, padding));
    dl->AddText(title_font, title_font->FontSize, pos, text_color, s_toast_title.c_str(),
                s_toast_title.c_str() + s_toast_title.length(), max_width);
  }
  if (!s_toast_message.empty())
  {
    const ImVec2 pos(box_pos +
                     ImVec2(padding + (inner_width - message_size.x) * 0.5f, padding + title_size.y + title_gap));
    dl->AddText(message_font, message_font->FontSize, pos, text_color, s_toast_message.c_str(),
                s_toast_message.c_str() + s_toast_message.length(), max_width);
  }
}
