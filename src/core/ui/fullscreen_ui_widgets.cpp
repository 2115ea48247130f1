/*
 * Draws the rows of the settings pages and stores what the user picks in them. A row reads its key
 * from the settings layer it is given, shows the value as text, and opens a choice dialog, a value
 * popup or a folder selector when pressed; toggles change in place. In a game's layer a missing
 * key stands for the global value, so the rows keep "no key" apart from "key equal to the
 * default". Popups are drawn inside the row's own call and write straight to that layer, while
 * dialog and selector callbacks carry only the mode and copies of section and key, and look the
 * layer up again under the settings lock.
 */
#include "common/path.h"
#include "common/settings_interface.h"
#include "common/small_string.h"

#include "util/imgui/imgui_fullscreen.h"
#include "util/translation.h"

#include "core/system/emu_folders.h"
#include "core/system/host.h"
#include "core/ui/fullscreen_ui.h"
#include "core/ui/fullscreen_ui_private.h"

#include <imgui.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#define FSUI_STR(str) Host::TranslateToString("FullscreenUI", str)
#define FSUI_CSTR(str) Host::TranslateToCString("FullscreenUI", str)

namespace FullscreenUI
{
// Text entry in place of the step buttons in the open spin-box popup.
static bool s_int_spin_box_manual_input = false;
// One flag serves all spin boxes of its type, so the row that opens its popup clears it; otherwise
// a text field left open in one popup would still be there in the next.
static bool s_float_spin_box_manual_input = false;

// Where a dialog's callback writes: the per-game overrides it was opened for, or the base layer. Null when they were
// closed meanwhile: the write is dropped, since its choices meant the game's overrides and must not reach the base
// layer.
static SettingsInterface* GetCallbackSettingsInterface(bool game_settings)
{
  // Both callers take the settings lock before this call and hold it until their write is done.
  return game_settings ? GetGameSettingsInterface() : Host::Internal::GetBaseSettingsLayer();
}

// A choice dialog's answer: -1 (dismissed) writes nothing; in per-game mode entry 0 deletes the key and entry i
// stores option i - 1.
template<typename StoreOption>
static void ChoiceCallback(bool game_settings, const TinyString& section, const TinyString& key, s32 index,
                           StoreOption&& store)
{
  // Negative answers skip the lock and the write but still reach the close call at the end, as
  // does an answer whose layer is gone.
  if (index >= 0)
  {
    const Host::SettingsLock lock = Host::GetSettingsLock();
    if (SettingsInterface* bsi = GetCallbackSettingsInterface(game_settings))
    {
      // With options A, B and C, a game's dialog lists the global entry, A, B, C, so index 2
      // stores option 1 (B). In the base layer there is no extra entry and index 2 stores option 2
      // (C).
      if (game_settings && index == 0)
        bsi->DeleteValue(section.c_str(), key.c_str());
      else
        store(bsi, section.c_str(), key.c_str(), static_cast<u32>(game_settings ? (index - 1) : index));
      SetSettingsChanged(bsi);
    }
  }
  // Outside the block above, so the settings lock is already released here.
  ImGuiFullscreen::CloseChoiceDialog();
}

// The popup frame shared by the slider and spin-box popups; false when the popup is not open.
static bool BeginValuePopup(const char* title)
{
  using ImGuiFullscreen::LayoutScale;
  ImGui::SetNextWindowSize(LayoutScale(500.0f, 192.0f));
  // The pivot of 0.5, 0.5 puts the popup's centre, not its corner, on the middle of the display.
  // ImGuiCond_Always repeats this in each frame, so the popup stays centred when the display size
  // changes.
  ImGui::SetNextWindowPos(ImVec2(ImGui::GetIO().DisplaySize.x * 0.5f, ImGui::GetIO().DisplaySize.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // The font and the four style variables go on before the window begins, because ImGui reads
  // rounding and padding at that point. On a true result they stay pushed until EndValuePopup, so
  // a further push here must be matched both there and in the closed path below.
  ImGui::PushFont(ImGuiFullscreen::g_large_font);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(10.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(15.0f, 10.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(20.0f, 20.0f));

  // Passing the flag gives the popup a close button. ImGui closes the popup itself when that is
  // pressed, so the flag is not read afterwards.
  bool is_open = true;
  if (ImGui::BeginPopupModal(title, &is_open,
                             ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse))
  {
    ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);
    return true;
  }

  // A closed popup has no matching EndValuePopup call, so the stacks are restored here.
  ImGui::PopStyleVar(4);
  ImGui::PopFont();
  return false;
}

// Undoes a true result of BeginValuePopup in reverse order, and must run on that path alone. The
// OK button merely closes the popup: the callers store a change in the frame in which it is made,
// so there is nothing left to confirm.
static void EndValuePopup()
{
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + ImGuiFullscreen::LayoutScale(10.0f));
  if (ImGuiFullscreen::MenuButtonWithoutSummary(FSUI_CSTR("OK"), true, 26.0f, ImGuiFullscreen::g_large_font,
                                                ImVec2(0.5f, 0.0f)))
  {
    ImGui::CloseCurrentPopup();
  }
  ImGuiFullscreen::EndMenuButtons();
  ImGui::EndPopup();
  ImGui::PopStyleVar(4);
  ImGui::PopFont();
}

// The per-game rule: the default picked in a game's overrides returns the key to the global value.
template<typename T, typename Set>
static void StoreValue(SettingsInterface* bsi, bool game_settings, const char* section, const char* key, T value,
                       T default_value, Set&& set)
{
  // The comparison is with the setting's default, not with the current global value. With a
  // default of 100 and a global value of 80, picking 100 for a game deletes its key, and the game
  // follows the 80 again. For floats the match is exact. No lock is taken here, unlike in the
  // dialog callbacks.
  if (game_settings && value == default_value)
    bsi->DeleteValue(section, key);
  else
    set(value);
  SetSettingsChanged(bsi);
}
} // namespace FullscreenUI

// Returns true only in the frame in which the user changed the toggle, after the new state has
// been written. The three-state form needs both allow_tristate and a game's layer; otherwise the
// row is a plain on/off toggle.
bool FullscreenUI::DrawToggleSetting(SettingsInterface* bsi, const char* title, const char* summary,
                                     const char* section, const char* key, bool default_value, bool enabled,
                                     bool allow_tristate, float height, ImFont* font, ImFont* summary_font)
{
  if (allow_tristate && IsEditingGameSettings(bsi))
  {
    // Empty means that the game has no key of its own. It is the third state of the button, and
    // choosing it deletes the key below instead of storing a value.
    std::optional<bool> value;
    if (bool stored; bsi->GetBoolValue(section, key, &stored))
      value = stored;
    if (!ImGuiFullscreen::ThreeWayToggleButton(title, summary, &value, enabled, height, font, summary_font))
      return false;

    if (value.has_value())
      bsi->SetBoolValue(section, key, value.value());
    else
      bsi->DeleteValue(section, key);
  }
  else
  {
    // Two states cannot express a missing key: it shows as the default, and a change writes an
    // explicit value in either kind of layer.
    bool value = default_value;
    bsi->GetBoolValue(section, key, &value);
    if (!ImGuiFullscreen::ToggleButton(title, summary, &value, enabled, height, font, summary_font))
      return false;

    bsi->SetBoolValue(section, key, value);
  }

  SetSettingsChanged(bsi);
  return true;
}

// The stored integer is the option's index plus option_offset. The row text comes from the options
// array, and the callback turns the chosen index back into the stored number.
void FullscreenUI::DrawIntListSetting(SettingsInterface* bsi, const char* title, const char* summary,
                                      const char* section, const char* key, int default_value,
                                      const char* const* options, size_t option_count, bool translate_options,
                                      int option_offset, bool enabled, float height, ImFont* font, ImFont* summary_font,
                                      const char* tr_context)
{
  const bool game_settings = IsEditingGameSettings(bsi);
  // A count of zero means that the array ends with a null pointer, and the entries before it are
  // counted. An array without that end mark needs its count passed in.
  if (option_count == 0)
  {
    while (options[option_count])
      option_count++;
  }

  const auto option_text = [&](size_t i)
  { return translate_options ? Host::TranslateToCString(tr_context, options[i]) : options[i]; };

  // Stays empty only for a game without the key; the base layer falls back to the default.
  std::optional<int> value;
  if (int stored; bsi->GetIntValue(section, key, &stored))
    value = stored;
  else if (!game_settings)
    value = default_value;
  // With an option_offset of 1, a stored 3 is entry 2. A stored 0 gives -1, the same number as a
  // missing value, so the code below tests value before it looks at index.
  const int index = value.has_value() ? (value.value() - option_offset) : -1;

  const char* value_text;
  if (!value.has_value())
    value_text = FSUI_CSTR("Use Global Setting");
  else if (index >= 0 && static_cast<size_t>(index) < option_count)
    value_text = option_text(static_cast<size_t>(index));
  else
    value_text = FSUI_CSTR("Unknown");

  if (!ImGuiFullscreen::MenuButtonWithValue(title, summary, value_text, enabled, height, font, summary_font))
    return;

  ImGuiFullscreen::ChoiceDialogOptions cd_options;
  cd_options.reserve(option_count + 1);
  // This entry must be present exactly when game_settings is true, because ChoiceCallback then
  // treats index 0 as "delete the key" and shifts the others by one.
  if (game_settings)
    cd_options.emplace_back(FSUI_STR("Use Global Setting"), !value.has_value());
  // A negative index turns into a huge size_t and matches no entry, so a stored number outside the
  // list leaves all options unmarked.
  for (size_t i = 0; i < option_count; i++)
    cd_options.emplace_back(option_text(i), value.has_value() && static_cast<size_t>(index) == i);

  // The answer can come in a later frame, when the caller's strings and bsi may no longer be
  // valid. The callback therefore owns copies of section and key and remembers the mode instead of
  // the layer pointer.
  ImGuiFullscreen::OpenChoiceDialog(
      title, false, std::move(cd_options),
      [game_settings, section = TinyString(section), key = TinyString(key), option_offset](s32 index,
                                                                                           const std::string&, bool)
      {
        // The offset is added back here: with an option_offset of 1, picking the first option
        // stores 1.
        ChoiceCallback(game_settings, section, key, index,
                       [option_offset](SettingsInterface* bsi, const char* section, const char* key, u32 option)
                       { bsi->SetIntValue(section, key, static_cast<s32>(option) + option_offset); });
      });
}

// options and option_values run in parallel: entry i of one names entry i of the other, so both
// need option_count entries. The callback keeps the option_values pointer, not a copy, so that
// array must outlive the dialog; a static table does.
void FullscreenUI::DrawFloatListSetting(SettingsInterface* bsi, const char* title, const char* summary,
                                        const char* section, const char* key, float default_value,
                                        const char* const* options, const float* option_values, size_t option_count,
                                        bool translate_options, bool enabled, float height, ImFont* font,
                                        ImFont* summary_font)
{
  const bool game_settings = IsEditingGameSettings(bsi);
  // Only options is searched for the null end mark; option_values has to be at least as long as
  // the count found here.
  if (option_count == 0)
  {
    while (options[option_count])
      option_count++;
  }

  const auto option_text = [&](size_t i) { return translate_options ? FSUI_CSTR(options[i]) : options[i]; };

  std::optional<float> value;
  if (float stored; bsi->GetFloatValue(section, key, &stored))
    value = stored;
  else if (!game_settings)
    value = default_value;

  // Exact equality: a value that only nearly matches an option is none of them.
  std::optional<size_t> index;
  if (value.has_value())
  {
    // The first match wins, so of two options with the same value only the first is marked. With
    // options 0.25 and 0.5, a stored 0.3 leaves index empty: the row reads "Unknown" and the
    // dialog opens with no option marked.
    for (size_t i = 0; i < option_count; i++)
    {
      if (option_values[i] == value.value())
      {
        index = i;
        break;
      }
    }
  }

  // value is tested first because an empty index has two causes: no key in a game's layer, or a
  // number that is not in the list.
  const char* value_text = !value.has_value()  ? FSUI_CSTR("Use Global Setting")
                           : index.has_value() ? option_text(index.value())
                                               : FSUI_CSTR("Unknown");
  if (!ImGuiFullscreen::MenuButtonWithValue(title, summary, value_text, enabled, height, font, summary_font))
    return;

  ImGuiFullscreen::ChoiceDialogOptions cd_options;
  cd_options.reserve(option_count + 1);
  if (game_settings)
    cd_options.emplace_back(FSUI_STR("Use Global Setting"), !value.has_value());
  for (size_t i = 0; i < option_count; i++)
    cd_options.emplace_back(option_text(i), index.has_value() && index.value() == i);

  ImGuiFullscreen::OpenChoiceDialog(
      title, false, std::move(cd_options),
      [game_settings, section = TinyString(section), key = TinyString(key), option_values](s32 index,
                                                                                           const std::string&, bool)
      {
        ChoiceCallback(game_settings, section, key, index,
                       [option_values](SettingsInterface* bsi, const char* section, const char* key, u32 option)
                       { bsi->SetFloatValue(section, key, option_values[option]); });
      });
}

// Enum settings are stored by name, not by number. functions.parse turns the stored name into an
// index, display_name gives the text for the user, and name gives the text to store. The options
// are taken to be the indices 0 to option_count - 1.
void FullscreenUI::DrawEnumSettingImpl(SettingsInterface* bsi, const char* title, const char* summary,
                                       const char* section, const char* key, const char* default_name,
                                       const EnumFunctions& functions, u32 option_count, bool enabled, float height,
                                       ImFont* font, ImFont* summary_font)
{
  const bool game_settings = IsEditingGameSettings(bsi);

  SmallString text;
  bool has_text = bsi->GetStringValue(section, key, &text);
  // The default goes through the same parser as a stored name, so default_name must be a spelling
  // that functions.parse accepts.
  if (!has_text && !game_settings)
  {
    text.assign(default_name);
    has_text = true;
  }
  const std::optional<u32> value = has_text ? functions.parse(text.c_str()) : std::nullopt;

  // A name this build does not know shows as no value, also globally; choosing an entry repairs it.
  const char* value_text = value.has_value() ? functions.display_name(value.value()) : FSUI_CSTR("Use Global Setting");
  if (!ImGuiFullscreen::MenuButtonWithValue(title, summary, value_text, enabled, height, font, summary_font))
    return;

  ImGuiFullscreen::ChoiceDialogOptions cd_options;
  cd_options.reserve(option_count + 1);
  // Marked when the key is absent, not when parsing fails. A game key with an unknown name
  // therefore opens a dialog in which no entry is marked, and picking this one deletes that key.
  if (game_settings)
    cd_options.emplace_back(FSUI_STR("Use Global Setting"), !has_text);
  // The largest u32 stands for "none": i stays below option_count and so can never equal it.
  const u32 selected = value.value_or(std::numeric_limits<u32>::max());
  for (u32 i = 0; i < option_count; i++)
    cd_options.emplace_back(functions.display_name(i), i == selected);

  // Only functions.name is copied into the callback, so the functions object itself need not
  // outlive this call.
  ImGuiFullscreen::OpenChoiceDialog(
      title, false, std::move(cd_options),
      [game_settings, section = TinyString(section), key = TinyString(key),
       name = functions.name](s32 index, const std::string&, bool)
      {
        ChoiceCallback(game_settings, section, key, index,
                       [&name](SettingsInterface* bsi, const char* section, const char* key, u32 option)
                       { bsi->SetStringValue(section, key, name(option)); });
      });
}

// The popup is drawn by this same call, not by a separate dialog, so the row has to be drawn in
// each frame for its popup to stay up. The format is used for both the row text and the slider and
// must take one int.
void FullscreenUI::DrawIntRangeSetting(SettingsInterface* bsi, const char* title, const char* summary,
                                       const char* section, const char* key, int default_value, int min_value,
                                       int max_value, const char* format, bool enabled, float height, ImFont* font,
                                       ImFont* summary_font)
{
  const bool game_settings = IsEditingGameSettings(bsi);
  int stored = 0;
  const bool has_value = bsi->GetIntValue(section, key, &stored);
  // A game without the key starts its slider at the default, while the row text still names the
  // global setting.
  int value = has_value ? stored : default_value;

  SmallString value_text;
  if (has_value || !game_settings)
    value_text.sprintf(format, value);
  else
    value_text.assign(FSUI_CSTR("Use Global Setting"));

  // The popup is found by its title, in this call and in later frames, so two rows under the same
  // ImGui ID scope need different titles.
  if (ImGuiFullscreen::MenuButtonWithValue(title, summary, value_text.c_str(), enabled, height, font, summary_font))
    ImGui::OpenPopup(title);

  if (!BeginValuePopup(title))
    return;

  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
  // NoInput turns off typing into the slider, which by default would accept numbers outside the
  // range. The result is true in each frame in which a drag changes the value, so settings are
  // written during the drag and not at its end.
  if (ImGui::SliderInt("##value", &value, min_value, max_value, format, ImGuiSliderFlags_NoInput))
  {
    // The value is read again in the next frame. When a game's slider crosses the default its key
    // is deleted, but the missing key reads back as that same default, so the slider does not
    // jump; moving on creates the key again.
    StoreValue(bsi, game_settings, section, key, value, default_value,
               [&](int v) { bsi->SetIntValue(section, key, v); });
  }
  EndValuePopup();
}

// Works like the int slider, with a format that must take one floating-point number.
void FullscreenUI::DrawFloatRangeSetting(SettingsInterface* bsi, const char* title, const char* summary,
                                         const char* section, const char* key, float default_value, float min_value,
                                         float max_value, const char* format, bool enabled, float height, ImFont* font,
                                         ImFont* summary_font)
{
  const bool game_settings = IsEditingGameSettings(bsi);
  float stored = 0.0f;
  const bool has_value = bsi->GetFloatValue(section, key, &stored);
  float value = has_value ? stored : default_value;

  SmallString value_text;
  if (has_value || !game_settings)
    value_text.sprintf(format, value);
  else
    value_text.assign(FSUI_CSTR("Use Global Setting"));

  if (ImGuiFullscreen::MenuButtonWithValue(title, summary, value_text.c_str(), enabled, height, font, summary_font))
    ImGui::OpenPopup(title);

  if (!BeginValuePopup(title))
    return;

  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
  // ImGui rounds a dragged value to the precision of the format, so "%.1f" stores tenths.
  // StoreValue compares exactly, so a drag reaches a game's default only if the default survives
  // that rounding.
  if (ImGui::SliderFloat("##value", &value, min_value, max_value, format, ImGuiSliderFlags_NoInput))
  {
    StoreValue(bsi, game_settings, section, key, value, default_value,
               [&](float v) { bsi->SetFloatValue(section, key, v); });
  }
  EndValuePopup();
}

namespace FullscreenUI
{
// The spin-box popup's value line: the step, keyboard and reset buttons, or the text field. The value is in the
// units shown; true when it changed in this frame.
template<typename T>
static bool DrawSpinBoxValue(bool* manual_input, T* value, T step, T default_value, T min_value, T max_value,
                             const char* format, bool (*parse)(const char* text, T* value),
                             void (*print)(char* buf, size_t size, T value))
{
  using ImGuiFullscreen::LayoutScale;
  const ImGuiStyle& style = ImGui::GetStyle();
  bool changed = false;

  char text[32];
  // Fills the buffer in both modes. In text mode it has to come before print, because
  // PrintSpinBoxFloat takes its number from this text and not from its value argument.
  std::snprintf(text, sizeof(text), format, *value);

  if (!*manual_input)
  {
    const float row_height = LayoutScale(26.0f) + style.FramePadding.y * 2.0f;
    const float start_y = ImGui::GetCursorPosY();
    const ImVec2 text_size = ImGui::CalcTextSize(text);
    ImGui::SetCursorPosY(start_y + (row_height - text_size.y) * 0.5f);
    ImGui::TextUnformatted(text);

    const float button_y = start_y;
    ImVec2 position;
    // The buttons are laid out from right to left. Each call takes the current right edge, then
    // moves that edge to the left side of the button just drawn, less the padding.
    float right = ImGui::GetWindowWidth() - style.FramePadding.x;
    const auto button = [&](const char* glyph, bool repeat)
    {
      const bool pressed = ImGuiFullscreen::FloatingButton(glyph, right, button_y, -1.0f, -1.0f, -1.0f, 0.0f, true,
                                                           ImGuiFullscreen::g_large_font, &position, repeat);
      right = position.x - style.FramePadding.x;
      return pressed;
    };

    // Both step buttons add to one delta, so pressing them in the same frame cancels out and
    // counts as no change.
    T delta = 0;
    if (button("\uF077", true))
      delta += step;
    if (button("\uF078", true))
      delta -= step;
    // Takes effect in the next frame, since this frame is already drawing the buttons.
    if (button("\uF11C", false))
      *manual_input = true;
    const bool reset = button("\uF1F8", false);

    // The result is not clamped here or below; the caller does that. With a maximum of 100, a step
    // of 10 from 95 leaves 105, which the caller stores as 100.
    if (reset)
    {
      *value = default_value + delta;
      changed = true;
    }
    else if (delta != 0)
    {
      *value += delta;
      changed = true;
    }

    // Counted from start_y, so what follows sits at a fixed distance whatever the text and the
    // buttons did to the cursor.
    ImGui::SetCursorPosY(start_y + LayoutScale(36.0f) + style.FramePadding.y * 2.0f);
  }
  else
  {
    // Runs in each frame, but does not disturb typing: while the field is active ImGui edits its
    // own copy of the text.
    print(text, sizeof(text), *value);
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    if (ImGui::InputText("##value", text, sizeof(text), ImGuiInputTextFlags_CharsDecimal))
    {
      // Text that does not parse keeps the value. The field reports its text again in every frame in which it
      // differs from the value printed (a clamped number): only a number not yet in the range is a change.
      T parsed;
      // With a range of 0 to 100 and a value of 50, typing 250 passes the test because the clamped
      // 100 differs from 50, and the caller stores 100. In the next frame the field still says
      // 250, which clamps to the 100 now stored, so nothing is written. The parse comes first
      // because parsed has no value until it succeeds.
      if (parse(text, &parsed) && std::clamp(parsed, min_value, max_value) != *value)
      {
        *value = parsed;
        changed = true;
      }
    }
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + LayoutScale(10.0f));
  }

  return changed;
}

static bool ParseSpinBoxInt(const char* text, int* value)
{
  // An optional minus and digits; what follows the number is ignored.
  const char* end = text + std::strlen(text);
  // "12.5" gives 12, while an empty text, a lone minus, a leading plus or space, or a number too
  // large for int fails. std::from_chars does not depend on the locale.
  return std::from_chars(text, end, *value).ec == std::errc();
}

// The field starts from the value itself, whatever the row's format.
static void PrintSpinBoxInt(char* buf, size_t size, int value)
{
  std::snprintf(buf, size, "%d", value);
}

static bool ParseSpinBoxFloat(const char* text, float* value)
{
  const char* end = text + std::strlen(text);
  const std::from_chars_result result = std::from_chars(text, end, *value);
  // std::from_chars also accepts "inf" and "nan", which the finite test rejects. *value may then
  // already hold such a number, so callers must look at the result before using it.
  return result.ec == std::errc() && std::isfinite(*value);
}

// The field starts from the value's formatted text, as a plain number when that text reads as one.
static void PrintSpinBoxFloat(char* buf, size_t size, float)
{
  // The number is read back from the formatted text, so editing starts from what the row shows:
  // 12.53 under "%.1f%%" was printed as "12.5%", parses as 12.5 and becomes "12.500000". Text that
  // does not begin with a number is left as it is.
  float value;
  if (!ParseSpinBoxFloat(buf, &value))
    return;
  // A fraction below 0.01 is dropped, so 3.004 becomes "3". The distance is measured towards zero
  // only: 2.995 is 0.995 away from 2 and keeps its decimals.
  std::snprintf(buf, size, (std::fabs(value - std::trunc(value)) < 0.01f) ? "%.0f" : "%f", value);
}
} // namespace FullscreenUI

void FullscreenUI::DrawIntSpinBoxSetting(SettingsInterface* bsi, const char* title, const char* summary,
                                         const char* section, const char* key, int default_value, int min_value,
                                         int max_value, int step_value, const char* format, bool enabled, float height,
                                         ImFont* font, ImFont* summary_font)
{
  const bool game_settings = IsEditingGameSettings(bsi);
  int stored = 0;
  const bool has_value = bsi->GetIntValue(section, key, &stored);
  int value = has_value ? stored : default_value;

  SmallString value_text;
  if (has_value || !game_settings)
    value_text.sprintf(format, value);
  else
    value_text.assign(FSUI_CSTR("Use Global Setting"));

  // Each opening starts with the step buttons, whatever mode the last int spin box was left in.
  if (ImGuiFullscreen::MenuButtonWithValue(title, summary, value_text.c_str(), enabled, height, font, summary_font))
  {
    ImGui::OpenPopup(title);
    s_int_spin_box_manual_input = false;
  }

  if (!BeginValuePopup(title))
    return;

  if (DrawSpinBoxValue<int>(&s_int_spin_box_manual_input, &value, step_value, default_value, min_value, max_value,
                            format, &ParseSpinBoxInt, &PrintSpinBoxInt))
  {
    // Clamping comes before StoreValue so that the default test sees the final number. In a game's
    // layer with both maximum and default at 100, stepping from 95 to 105 ends at 100 and deletes
    // the key.
    value = std::clamp(value, min_value, max_value);
    StoreValue(bsi, game_settings, section, key, value, default_value,
               [&](int v) { bsi->SetIntValue(section, key, v); });
  }
  EndValuePopup();
}

// The row and popup work in shown units, stored value times multiplier, while limits, default and
// step are passed in stored units. With a multiplier of 100 and a step of 0.05, a stored 0.5 shows
// as 50, and one step up shows 55 and stores about 0.55. The multiplier must not be zero, as the
// result is divided by it.
void FullscreenUI::DrawFloatSpinBoxSetting(SettingsInterface* bsi, const char* title, const char* summary,
                                           const char* section, const char* key, float default_value, float min_value,
                                           float max_value, float step_value, float multiplier, const char* format,
                                           bool enabled, float height, ImFont* font, ImFont* summary_font)
{
  const bool game_settings = IsEditingGameSettings(bsi);
  float stored = 0.0f;
  const bool has_value = bsi->GetFloatValue(section, key, &stored);
  const float value = has_value ? stored : default_value;

  SmallString value_text;
  if (has_value || !game_settings)
    value_text.sprintf(format, value * multiplier);
  else
    value_text.assign(FSUI_CSTR("Use Global Setting"));

  if (ImGuiFullscreen::MenuButtonWithValue(title, summary, value_text.c_str(), enabled, height, font, summary_font))
  {
    ImGui::OpenPopup(title);
    s_float_spin_box_manual_input = false;
  }

  if (!BeginValuePopup(title))
    return;

  float shown = value * multiplier;
  // A negative multiplier swaps the limits: 0 to 1 times -1 runs from -1 to 0. std::clamp needs
  // the lower limit first, hence the min and max.
  const float shown_min = std::min(min_value * multiplier, max_value * multiplier);
  const float shown_max = std::max(min_value * multiplier, max_value * multiplier);
  if (DrawSpinBoxValue<float>(&s_float_spin_box_manual_input, &shown, step_value * multiplier,
                              default_value * multiplier, shown_min, shown_max, format, &ParseSpinBoxFloat,
                              &PrintSpinBoxFloat))
  {
    // Clamped in stored units against the caller's own limits, so rounding in the two conversions
    // cannot push the value past them.
    const float new_value = std::clamp(shown / multiplier, min_value, max_value);
    StoreValue(bsi, game_settings, section, key, new_value, default_value,
               [&](float v) { bsi->SetFloatValue(section, key, v); });
  }
  EndValuePopup();
}

// The row shows runtime_var, the path passed in by the caller, and not the stored key. bsi serves
// only to tell which kind of layer the callback should write to.
void FullscreenUI::DrawFolderSetting(SettingsInterface* bsi, const char* title, const char* section, const char* key,
                                     const std::string& runtime_var, float height, ImFont* font, ImFont* summary_font)
{
  if (!ImGuiFullscreen::MenuButton(title, runtime_var.c_str(), true, height, font, summary_font))
    return;

  ImGuiFullscreen::OpenFileSelector(title, true,
                                    [game_settings = IsEditingGameSettings(bsi), section = TinyString(section),
                                     key = TinyString(key)](const std::string& dir)
                                    {
                                      // The selector may answer at once, from inside the page, when none can be shown:
                                      // test before locking.
                                      if (dir.empty())
                                        return;

                                      {
                                        const Host::SettingsLock lock = Host::GetSettingsLock();
                                        if (SettingsInterface* bsi = GetCallbackSettingsInterface(game_settings))
                                        {
                                          // Stored relative to EmuFolders::DataRoot and not as
                                          // picked, so a reader of this key has to resolve it
                                          // against the same root.
                                          const std::string relative = Path::MakeRelative(dir, EmuFolders::DataRoot);
                                          bsi->SetStringValue(section.c_str(), key.c_str(), relative.c_str());
                                          SetSettingsChanged(bsi);
                                        }
                                      }

                                      // The folders are read again under the settings lock, which is free now.
                                      // Covers are forgotten after that, so none is looked up in the old folder.
                                      Host::RunOnCPUThread(
                                          []()
                                          {
                                            // Requested even if the layer was gone and nothing was
                                            // written; the folders are then read from unchanged
                                            // settings.
                                            EmuFolders::Update();
                                            ClearCoverImageMap();
                                          });
                                      ImGuiFullscreen::CloseFileSelector();
                                    });
}

// title is the message shown after a successful copy, not part of what is copied. On failure it is
// dropped and a fixed message takes its place.
void FullscreenUI::CopyTextToClipboard(std::string title, std::string_view text)
{
  if (Host::CopyTextToClipboard(text))
    ImGuiFullscreen::ShowToast(std::string(), std::move(title), 10.0f);
  else
    ImGuiFullscreen::ShowToast(std::string(), FSUI_STR("Failed to copy text to clipboard."), 10.0f);
}
