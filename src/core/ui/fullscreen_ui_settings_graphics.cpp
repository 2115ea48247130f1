/*
 * Draws the display settings page, from renderer choice to texture replacements.
 * ReadDisplayPageValues first takes a snapshot of the settings that other rows depend on, and
 * DrawDisplaySettingsPage then draws the rows in order, using that snapshot to leave some out and
 * disable others. Most rows go straight to shared helpers that take a section, key and default.
 * The adapter, fullscreen mode and border overlay rows have their own code, since they must tell
 * "no override" from "stored but empty". Their dialogs answer later through callbacks, which look
 * up the settings interface again under the settings lock instead of keeping the page's pointer.
 */
#include "common/path.h"
#include "common/settings_interface.h"
#include "common/small_string.h"

#include "util/gpu_device/gpu_device.h"
#include "util/imgui/imgui_fullscreen.h"
#include "util/translation.h"

#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/ui/fullscreen_ui.h"
#include "core/ui/fullscreen_ui_private.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#define FSUI_STR(str) Host::TranslateToString("FullscreenUI", str)
#define FSUI_CSTR(str) Host::TranslateToCString("FullscreenUI", str)

namespace FullscreenUI
{
// The page values that decide which rows are drawn and enabled; read once at the start of the frame.
struct DisplayPageValues
{
  // A multiplier, where 1 is native resolution. Rows that matter only when upscaling test for 2 or
  // more.
  u32 resolution_scale;
  GPURenderer renderer;
  // True for every renderer but Software, so Automatic counts as hardware too.
  bool is_hardware;
  // Stays false with the software renderer, whatever the stored key says. The same goes for the
  // two PGXP fields below.
  bool true_color;
  bool pgxp;
  // True only when PGXP itself is on as well, so it can be used alone as the condition for the
  // depth buffer row.
  bool texture_correction;
};

// Reads effective values, not just what the edited interface stores, because rows should follow
// the settings that will apply. The defaults here must match those given to the rows for the same
// keys; otherwise a row could show one value while the rows depending on it act on another.
static DisplayPageValues ReadDisplayPageValues(SettingsInterface* bsi)
{
  // The zero initialisation matters: the three hardware-only flags are not assigned on the
  // software path and have to read as false there.
  DisplayPageValues values = {};
  values.resolution_scale = GetEffectiveUIntSetting(bsi, "GPU", "ResolutionScale", 1);
  const TinyString renderer_name =
      GetEffectiveTinyStringSetting(bsi, "GPU", "Renderer", Settings::GetRendererName(GPURenderer::Automatic));
  // A renderer name that does not parse is treated as Automatic, so a mistyped or unknown name
  // gives the hardware version of the page.
  values.renderer = Settings::ParseRendererName(renderer_name.c_str()).value_or(GPURenderer::Automatic);
  values.is_hardware = (values.renderer != GPURenderer::Software);
  if (values.is_hardware)
  {
    values.true_color = GetEffectiveBoolSetting(bsi, "GPU", "TrueColor", true);
    values.pgxp = GetEffectiveBoolSetting(bsi, "GPU", "PGXPEnable", false);
    // With PGXPEnable false and PGXPTextureCorrection true this gives false, so a leftover
    // correction setting cannot enable the depth buffer row while PGXP is off.
    values.texture_correction = values.pgxp && GetEffectiveBoolSetting(bsi, "GPU", "PGXPTextureCorrection", true);
  }
  return values;
}

// The row's stored string: none in per-game mode without an override, else the stored text (empty when absent).
static std::optional<std::string> GetEditedStringValue(SettingsInterface* bsi, const char* section, const char* key)
{
  std::string value;
  // A stored empty string is returned as a value, not as "none". For the adapter of a game, ""
  // means the default adapter, while no key at all means that the global choice applies.
  if (bsi->GetStringValue(section, key, &value))
    return value;
  // Only a game's settings can defer to another layer. In the global settings a missing key has
  // nothing to fall back on, so it is reported as empty, the same as a stored "".
  if (IsEditingGameSettings(bsi))
    return std::nullopt;
  return std::string();
}

// A dialog that outlives the game's settings it was opened for writes nothing: its choices meant that game.
static SettingsInterface* GetCallbackInterface(bool game_settings)
{
  // The game interface can be null once the game's settings are gone, so callers test the result.
  // They also call this with the settings lock held and keep the pointer no longer than the lock.
  return game_settings ? GetGameSettingsInterface() : Host::Internal::GetBaseSettingsLayer();
}

// The adapter and fullscreen-mode dialogs: per game entry 0 deletes the key and entry 1 stores ""; globally entry 0
// stores ""; later entries store their text. Every choice is followed by the restart toast.
static void OpenRestartChoiceDialog(SettingsInterface* bsi, const char* title, const char* key,
                                    const std::optional<std::string>& value, const char* empty_text,
                                    const std::vector<std::string>& choices, std::string toast)
{
  // The callback captures this flag and not bsi, because the dialog stays open after this function
  // has returned and the interface may be gone by the time a choice is made.
  const bool game_settings = IsEditingGameSettings(bsi);
  ImGuiFullscreen::ChoiceDialogOptions options;
  // This extra entry shifts the others by one. With choices A and B, a game's dialog has global 0,
  // empty 1, A 2 and B 3, while the global dialog has empty 0, A 1 and B 2. The index tests in the
  // callback rely on this order.
  if (game_settings)
    options.emplace_back(FSUI_STR("Use Global Setting"), !value.has_value());
  // An entry is ticked by comparing it with the stored text. If the stored name is no longer among
  // the choices, for example an adapter that was removed, no entry is ticked and the stored text
  // stays until the user picks something.
  options.emplace_back(empty_text, value.has_value() && value->empty());
  for (const std::string& choice : choices)
    options.emplace_back(choice, value.has_value() && value.value() == choice);

  // The key and toast text are moved or copied into the callback, since the caller's strings may
  // not last until the dialog is answered. The options are built in full beforehand for the same
  // reason.
  ImGuiFullscreen::OpenChoiceDialog(
      fmt::format("\uF26C {}", title), false, std::move(options),
      [game_settings, key = TinyString(key), toast = std::move(toast)](s32 index, const std::string& text, bool)
      {
        // A negative index means that nothing was chosen, so no setting is written and no toast is
        // shown.
        if (index < 0)
          return;

        {
          // The inner block limits the lock to the lookup and the write. It is released before the
          // toast is shown and the dialog is closed.
          const Host::SettingsLock lock = Host::GetSettingsLock();
          if (SettingsInterface* target = GetCallbackInterface(game_settings))
          {
            // The fixed entries are recognised by index and not by text, because their labels are
            // translated and must never be stored. Deleting the key lets the game follow the
            // global setting again, whereas storing "" is an override that picks the default even
            // when the global setting names something else.
            if (game_settings && index == 0)
              target->DeleteValue("GPU", key.c_str());
            else if (index == (game_settings ? 1 : 0))
              target->SetStringValue("GPU", key.c_str(), "");
            else
              target->SetStringValue("GPU", key.c_str(), text.c_str());
            // Called while the lock is still held, as target is only known to be valid until then.
            SetSettingsChanged(target);
          }
        }

        ImGuiFullscreen::ShowToast(std::string(), toast, 10.0f);
        ImGuiFullscreen::CloseChoiceDialog();
      });
}

static void DrawAdapterSetting(SettingsInterface* bsi)
{
  // Three states are shown: no override, an empty value and a named adapter. The optional lives to
  // the end of the function, so the c_str() taken from it below stays valid while the row is
  // drawn.
  const std::optional<std::string> value = GetEditedStringValue(bsi, "GPU", "Adapter");
  const char* shown = !value.has_value() ? FSUI_CSTR("Use Global Setting")
                      : value->empty()   ? FSUI_CSTR("Default")
                                         : value->c_str();
  // The row only reports whether it was pressed. Returning here means the list of names is built
  // on the press and not on every frame.
  if (!ImGuiFullscreen::MenuButtonWithValue(FSUI_CSTR("GPU Adapter"),
                                            FSUI_CSTR("Selects the GPU to use for rendering."), shown))
  {
    return;
  }

  // Only the names are needed, as the setting stores the adapter's name and not its position in
  // the list. A choice therefore survives a change in the order of adapters.
  std::vector<std::string> names;
  for (const GPUDevice::AdapterInfo& adapter : GetGraphicsAdapterListCache())
    names.push_back(adapter.name);
  OpenRestartChoiceDialog(bsi, FSUI_CSTR("GPU Adapter"), "Adapter", value, FSUI_CSTR("Default"), names,
                          FSUI_STR("GPU adapter will be applied after restarting."));
}

static void DrawFullscreenModeSetting(SettingsInterface* bsi)
{
  // Works like the adapter row, but here an empty value means borderless fullscreen, and a stored
  // mode is shown exactly as the adapter listed it.
  const std::optional<std::string> value = GetEditedStringValue(bsi, "GPU", "FullscreenMode");
  const char* shown = !value.has_value() ? FSUI_CSTR("Use Global Setting")
                      : value->empty()   ? FSUI_CSTR("Borderless Fullscreen")
                                         : value->c_str();
  if (!ImGuiFullscreen::MenuButtonWithValue(FSUI_CSTR("Fullscreen Resolution"),
                                            FSUI_CSTR("Selects the resolution to use in fullscreen modes."), shown))
  {
    return;
  }

  // The modes offered are those of the adapter in force; the "Default" adapter has no list of its own.
  const GPUDevice::AdapterInfoList& adapters = GetGraphicsAdapterListCache();
  const GPUDevice::AdapterInfo* adapter = nullptr;
  if (const std::optional<std::string> adapter_name = GetEditedStringValue(bsi, "GPU", "Adapter");
      adapter_name.has_value())
  {
    // Names are compared exactly, and the pointer refers to an entry of the cached list, so
    // nothing is copied in the search. If the stored name matches no entry, adapter stays null.
    for (const GPUDevice::AdapterInfo& candidate : adapters)
    {
      if (candidate.name == adapter_name.value())
      {
        adapter = &candidate;
        break;
      }
    }
  }
  else if (!adapters.empty())
  {
    adapter = &adapters.front();
  }

  // With no adapter found, the dialog still opens and offers just its fixed entries, so the user
  // can always go back to borderless fullscreen. The list is only borrowed for this call, because
  // the dialog copies each mode into its options.
  OpenRestartChoiceDialog(bsi, FSUI_CSTR("Fullscreen Resolution"), "FullscreenMode", value,
                          FSUI_CSTR("Borderless Fullscreen"),
                          adapter ? adapter->fullscreen_modes : std::vector<std::string>(),
                          FSUI_STR("Resolution change will be applied after restarting."));
}

// Unlike the two rows above, the choice is a file path and no restart toast follows. The row
// offers a file selector, and a second row to remove the overlay is added when one is set.
static void DrawBorderOverlaySetting(SettingsInterface* bsi)
{
  const std::optional<std::string> value = GetEditedStringValue(bsi, "Display", "BorderOverlay");
  const std::string title = fmt::format("\uF26C {}", FSUI_CSTR("Border Overlay"));
  // Just the file name is shown, so "/overlays/tv.png" reads as "tv.png", while the full path
  // stays in the settings. The text is an owned string because the file name has to be copied out
  // of the path.
  const std::string shown = !value.has_value() ? FSUI_STR("Use Global Setting")
                            : value->empty()   ? FSUI_STR("None")
                                               : std::string(Path::GetFileName(value.value()));
  if (ImGuiFullscreen::MenuButtonWithValue(
          title.c_str(),
          FSUI_CSTR("A PNG image drawn around the game, such as a console or TV "
                    "bezel. The game is shown in the transparent middle of the image."),
          shown.c_str()))
  {
    // As with the choice dialogs, the callback keeps only whether a game was being edited and
    // finds the interface again when a file is picked.
    ImGuiFullscreen::OpenFileSelector(
        title, false,
        [game_settings = IsEditingGameSettings(bsi)](const std::string& path)
        {
          // The selector may answer at once, from inside the page, when none can be shown: test before locking.
          if (path.empty())
            return;

          const Host::SettingsLock lock = Host::GetSettingsLock();
          // If the game's settings have gone in the meantime, the path is dropped and not written
          // to the global settings, where it would change every game. The selector is closed
          // either way.
          if (SettingsInterface* target = GetCallbackInterface(game_settings))
          {
            target->SetStringValue("Display", "BorderOverlay", path.c_str());
            SetSettingsChanged(target);
          }
          ImGuiFullscreen::CloseFileSelector();
        },
        {"*.png"}, std::string());
  }

  // Shown only if the edited settings themselves name an image. A game without an override gets no
  // such row, even when the global settings have an overlay, because it has nothing of its own to
  // remove.
  if (value.has_value() && !value->empty() &&
      ImGuiFullscreen::MenuButton(fmt::format("\uF1F8 {}", FSUI_CSTR("Remove Border Overlay")).c_str(),
                                  FSUI_CSTR("Shows the game without a border overlay.")))
  {
    // The key stays: in per-game mode the game keeps an override that shows no overlay.
    bsi->SetStringValue("Display", "BorderOverlay", "");
    // This runs while the page is being drawn and not in a later callback, so bsi is still the
    // interface being edited and can be used directly.
    SetSettingsChanged(bsi);
  }
}

// Draws the rows from top to bottom in a single pass. The snapshot is taken before the first row,
// so a change made on this page, such as another renderer, adds, removes or enables the dependent
// rows on the next frame. BeginMenuButtons and EndMenuButtons must stay paired, so there should be
// no early return between them.
void DrawDisplaySettingsPage()
{
  SettingsInterface* bsi = GetEditingSettingsInterface();
  const DisplayPageValues page = ReadDisplayPageValues(bsi);

  ImGuiFullscreen::BeginMenuButtons(0, 0.0f, ImGuiFullscreen::MENU_ROW_PADDING_X, ImGuiFullscreen::MENU_ROW_PADDING_Y,
                                    ImGuiFullscreen::MENU_ROW_HEIGHT);

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Device Settings"));
  // Enum rows store a name and not a number. One function parses it, one gives the stored name and
  // one gives the translated label, so the three must belong to the same enum, and Count marks the
  // end of the list.
  DrawEnumSetting(bsi, FSUI_CSTR("GPU Renderer"),
                  FSUI_CSTR("Chooses the backend to use for rendering the console/game visuals."), "GPU", "Renderer",
                  GPURenderer::Automatic, &Settings::ParseRendererName, &Settings::GetRendererName,
                  &Settings::GetRendererDisplayName, GPURenderer::Count);
  DrawAdapterSetting(bsi);

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Rendering"));
  // These rows are left out for the software renderer instead of being disabled. Their stored
  // values are kept, so they return unchanged when a hardware renderer is selected again.
  if (page.is_hardware)
  {
    DrawIntListSetting(bsi, FSUI_CSTR("Internal Resolution"),
                       FSUI_CSTR("Scales internal VRAM resolution by the specified multiplier. Some games require 1x "
                                 "VRAM resolution."),
                       "GPU", "ResolutionScale", 1, RESOLUTION_SCALE_NAMES, std::size(RESOLUTION_SCALE_NAMES), true);
    DrawEnumSetting(
        bsi, FSUI_CSTR("Downsampling"),
        FSUI_CSTR("Downsamples the rendered image prior to displaying it. Can improve overall image quality "
                  "in mixed 2D/3D games."),
        "GPU", "DownsampleMode", GPUDownsampleMode::Disabled, &Settings::ParseDownsampleModeName,
        &Settings::GetDownsampleModeName, &Settings::GetDownsampleModeDisplayName, GPUDownsampleMode::Count);
    // Read here and not in the snapshot, since only the next row depends on it. An unknown name
    // counts as Disabled, which hides the scale row.
    const TinyString downsample_name = GetEffectiveTinyStringSetting(
        bsi, "GPU", "DownsampleMode", Settings::GetDownsampleModeName(GPUDownsampleMode::Disabled));
    if (Settings::ParseDownsampleModeName(downsample_name.c_str()).value_or(GPUDownsampleMode::Disabled) ==
        GPUDownsampleMode::Box)
    {
      // The numbers are the default, minimum and maximum, and the format prints a value of 4 as
      // "4x".
      DrawIntRangeSetting(bsi, FSUI_CSTR("Downsampling Display Scale"),
                          FSUI_CSTR("Selects the resolution scale that will be applied to the final image. 1x will "
                                    "downsample to the original console resolution."),
                          "GPU", "DownsampleScale", 1, 1, 32, "%dx");
    }
    DrawEnumSetting(bsi, FSUI_CSTR("Texture Filtering"),
                    FSUI_CSTR("Smooths out the blockiness of magnified textures on 3D objects."), "GPU",
                    "TextureFilter", GPUTextureFilter::Nearest, &Settings::ParseTextureFilterName,
                    &Settings::GetTextureFilterName, &Settings::GetTextureFilterDisplayName, GPUTextureFilter::Count);
    // Uses the same enum and functions as the row above but its own key, so 2D and 3D filtering
    // can differ. Only the 3D key is consulted by the texture coordinate rounding row further
    // down.
    DrawEnumSetting(bsi, FSUI_CSTR("Sprite Texture Filtering"),
                    FSUI_CSTR("Smooths out the blockiness of magnified textures on 2D objects."), "GPU",
                    "SpriteTextureFilter", GPUTextureFilter::Nearest, &Settings::ParseTextureFilterName,
                    &Settings::GetTextureFilterName, &Settings::GetTextureFilterDisplayName, GPUTextureFilter::Count);
  }

  DrawEnumSetting(bsi, FSUI_CSTR("Aspect Ratio"),
                  FSUI_CSTR("Changes the aspect ratio used to display the console's output to the screen."), "Display",
                  "AspectRatio", DisplayAspectRatio::Auto, &Settings::ParseDisplayAspectRatio,
                  &Settings::GetDisplayAspectRatioName, &Settings::GetDisplayAspectRatioDisplayName,
                  DisplayAspectRatio::Count);
  DrawEnumSetting(bsi, FSUI_CSTR("Deinterlacing Mode"),
                  FSUI_CSTR("Determines which algorithm is used to convert interlaced frames to progressive for "
                            "display on your system."),
                  "Display", "DeinterlacingMode", DisplayDeinterlacingMode::Adaptive,
                  &Settings::ParseDisplayDeinterlacingMode, &Settings::GetDisplayDeinterlacingModeName,
                  &Settings::GetDisplayDeinterlacingModeDisplayName, DisplayDeinterlacingMode::Count);
  DrawEnumSetting(bsi, FSUI_CSTR("Crop Mode"),
                  FSUI_CSTR("Determines how much of the area typically not visible on a consumer TV set to crop/hide."),
                  "Display", "CropMode", DisplayCropMode::Overscan, &Settings::ParseDisplayCropMode,
                  &Settings::GetDisplayCropModeName, &Settings::GetDisplayCropModeDisplayName, DisplayCropMode::Count);
  DrawEnumSetting(bsi, FSUI_CSTR("Scaling"),
                  FSUI_CSTR("Determines how the emulated console's output is upscaled or downscaled to your monitor's "
                            "resolution."),
                  "Display", "Scaling", DisplayScalingMode::BilinearSmooth, &Settings::ParseDisplayScaling,
                  &Settings::GetDisplayScalingName, &Settings::GetDisplayScalingDisplayName, DisplayScalingMode::Count);

  // Kept in a variable because the widescreen row is drawn in both branches below. Both use the
  // same key, so the choice carries over when the renderer changes, and only the neighbouring rows
  // differ.
  const char* widescreen_help =
      FSUI_CSTR("Increases the field of view from 4:3 to the chosen display aspect ratio in 3D games.");
  if (page.is_hardware)
  {
    DrawToggleSetting(bsi, FSUI_CSTR("True Color Rendering"),
                      FSUI_CSTR("Disables dithering and uses the full 8 bits per channel of color information."), "GPU",
                      "TrueColor", true);
    DrawToggleSetting(bsi, FSUI_CSTR("Widescreen Rendering"), widescreen_help, "GPU", "WidescreenHack", false);
    DrawToggleSetting(bsi, FSUI_CSTR("PGXP Geometry Correction"),
                      FSUI_CSTR("Reduces \"wobbly\" polygons by attempting to preserve the fractional component "
                                "through memory transfers."),
                      "GPU", "PGXPEnable", false);
    // Stays visible but can be used only with both PGXP and its texture correction on. With PGXP
    // on and perspective-correct textures off, this row is disabled.
    DrawToggleSetting(bsi, FSUI_CSTR("PGXP Depth Buffer"),
                      FSUI_CSTR("Reduces polygon Z-fighting through depth testing. Low compatibility with games."),
                      "GPU", "PGXPDepthBuffer", false, page.texture_correction);
  }
  else
  {
    DrawToggleSetting(bsi, FSUI_CSTR("Widescreen Rendering"), widescreen_help, "GPU", "WidescreenHack", false);
  }
  DrawToggleSetting(bsi, FSUI_CSTR("Force 4:3 For FMVs"),
                    FSUI_CSTR("Switches back to 4:3 display aspect ratio when displaying 24-bit content, usually "
                              "FMVs."),
                    "Display", "Force4_3For24Bit", false);
  DrawToggleSetting(bsi, FSUI_CSTR("FMV Chroma Smoothing"),
                    FSUI_CSTR("Smooths out blockyness between colour transitions in 24-bit content, usually FMVs."),
                    "GPU", "ChromaSmoothing24Bit", false);
  DrawToggleSetting(
      bsi, FSUI_CSTR("Disable Interlacing"),
      FSUI_CSTR("Disables interlaced rendering and display in the GPU. Some games can render in 480p this "
                "way, but others will break."),
      "GPU", "DisableInterlacing", true);
  DrawToggleSetting(bsi, FSUI_CSTR("Force NTSC Timings"),
                    FSUI_CSTR("Forces PAL games to run at NTSC timings, i.e. 60hz. Some PAL games will run at their "
                              "\"normal\" speeds, while others will break."),
                    "GPU", "ForceNTSCTimings", false);

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Advanced"));
  DrawFullscreenModeSetting(bsi);
  DrawEnumSetting(bsi, FSUI_CSTR("Screen Position"),
                  FSUI_CSTR("Determines the position on the screen when black borders must be added."), "Display",
                  "Alignment", DisplayAlignment::Center, &Settings::ParseDisplayAlignment,
                  &Settings::GetDisplayAlignmentName, &Settings::GetDisplayAlignmentDisplayName,
                  DisplayAlignment::Count);
  DrawEnumSetting(bsi, FSUI_CSTR("Screen Rotation"), FSUI_CSTR("Determines the rotation of the simulated TV screen."),
                  "Display", "Rotation", DisplayRotation::Normal, &Settings::ParseDisplayRotation,
                  &Settings::GetDisplayRotationName, &Settings::GetDisplayRotationDisplayName, DisplayRotation::Count);
  DrawBorderOverlaySetting(bsi);

  if (page.is_hardware)
  {
    // Its last argument is false at 1x, where there are no upscaling gaps to fill, and true from
    // 2x upwards.
    DrawEnumSetting(bsi, FSUI_CSTR("Line Detection"),
                    FSUI_CSTR("Attempts to detect one pixel high/wide lines that rely on non-upscaled rasterization "
                              "behavior, filling in gaps introduced by upscaling."),
                    "GPU", "LineDetectMode", GPULineDetectMode::Disabled, &Settings::ParseLineDetectModeName,
                    &Settings::GetLineDetectModeName, &Settings::GetLineDetectModeDisplayName, GPULineDetectMode::Count,
                    page.resolution_scale >= 2);
    // This row and the next two split on true colour. With it on, only debanding can be used; with
    // it off, scaled dithering and accurate blending can be used and debanding cannot.
    DrawToggleSetting(
        bsi, FSUI_CSTR("True Color Debanding"),
        FSUI_CSTR("Applies modern dithering techniques to further smooth out gradients when true color is "
                  "enabled."),
        "GPU", "Debanding", false, page.true_color);
    DrawToggleSetting(bsi, FSUI_CSTR("Scaled Dithering"),
                      FSUI_CSTR("Scales the dithering pattern with the internal rendering resolution, making it less "
                                "noticeable. Usually safe to enable."),
                      "GPU", "ScaledDithering", true, !page.true_color);
    DrawToggleSetting(bsi, FSUI_CSTR("Accurate Blending"),
                      FSUI_CSTR("Forces blending to be done in the shader at 16-bit precision, when not using true "
                                "color. Non-trivial performance impact, and unnecessary for most games."),
                      "GPU", "AccurateBlending", false, !page.true_color);
    const TinyString filter_name = GetEffectiveTinyStringSetting(
        bsi, "GPU", "TextureFilter", Settings::GetTextureFilterName(GPUTextureFilter::Nearest));
    // A name that does not parse counts as Nearest, the same default the filter row uses, so the
    // condition below agrees with what that row falls back to.
    const GPUTextureFilter filter =
        Settings::ParseTextureFilterName(filter_name.c_str()).value_or(GPUTextureFilter::Nearest);
    // Needs both conditions: Nearest at 2x enables the row, while Nearest at 1x, or another filter
    // at 4x, disables it.
    DrawToggleSetting(bsi, FSUI_CSTR("Round Upscaled Texture Coordinates"),
                      FSUI_CSTR("Rounds texture coordinates instead of flooring when upscaling. Can fix misaligned "
                                "textures in some games, but break others, and is incompatible with texture "
                                "filtering."),
                      "GPU", "ForceRoundTextureCoordinates", false,
                      filter == GPUTextureFilter::Nearest && page.resolution_scale >= 2);
    DrawToggleSetting(bsi, FSUI_CSTR("Use Software Renderer For Readbacks"),
                      FSUI_CSTR("Runs the software renderer in parallel for VRAM readbacks. On some systems, this may "
                                "result in greater performance."),
                      "GPU", "UseSoftwareRendererForReadbacks", false);
    DrawToggleSetting(bsi, FSUI_CSTR("Threaded Hardware Rendering"),
                      FSUI_CSTR("Runs the hardware renderer, presentation and the on-screen display on their own "
                                "thread. Experimental: turn it off if you see graphical problems or crashes."),
                      "GPU", "UseHardwareThread", false);
  }

  DrawToggleSetting(bsi, FSUI_CSTR("Stretch Display Vertically"),
                    FSUI_CSTR("Stretches the display to match the aspect ratio by multiplying vertically instead of "
                              "horizontally."),
                    "Display", "StretchVertically", false);
  DrawToggleSetting(bsi, FSUI_CSTR("Disable Mailbox Presentation"),
                    FSUI_CSTR("Forces the use of FIFO over Mailbox presentation, i.e. double buffering instead of "
                              "triple buffering. Usually results in worse frame pacing."),
                    "Display", "DisableMailboxPresentation", false);
  DrawToggleSetting(bsi, FSUI_CSTR("Relaxed VSync"),
                    FSUI_CSTR("Lets a frame that misses the refresh be shown straight away with a tear, instead of "
                              "waiting a whole refresh. Applies when vsync is used for timing or mailbox presentation "
                              "is disabled, with Vulkan and OpenGL."),
                    "Display", "RelaxedVSync", false);
  // Compares the selected renderer, so Vulkan has to be chosen by name. Automatic does not show
  // this row, whichever backend it ends up using.
  if (page.renderer == GPURenderer::Vulkan)
  {
    DrawToggleSetting(bsi, FSUI_CSTR("Threaded Presentation"),
                      FSUI_CSTR("Presents frames on a background thread when fast forwarding or vsync is disabled."),
                      "GPU", "ThreadedPresentation", true);
  }
  // The counterpart of the hardware blocks above: exactly one of the two sets is drawn on any
  // frame.
  if (page.renderer == GPURenderer::Software)
  {
    DrawToggleSetting(bsi, FSUI_CSTR("Threaded Rendering"),
                      FSUI_CSTR("Uses a second thread for drawing graphics. Speed boost, and safe to use."), "GPU",
                      "UseThread", true);
    DrawToggleSetting(bsi, FSUI_CSTR("Fast Software Rasterizer"),
                      FSUI_CSTR("Draws with the psx_gpu rasterizer, which uses NEON on ARM. Much faster on handhelds, "
                                "with very rare small differences."),
                      "GPU", "SoftwareFastRasterizer", false);
  }

  // The flag is false for the software renderer, so the whole section disappears there even if
  // PGXPEnable is still stored as true.
  if (page.pgxp)
  {
    ImGuiFullscreen::MenuHeading(FSUI_CSTR("PGXP (Precision Geometry Transform Pipeline)"));
    // This key also feeds texture_correction in the snapshot, so turning it off here disables the
    // depth buffer row higher up the page on the next frame.
    DrawToggleSetting(bsi, FSUI_CSTR("Perspective Correct Textures"),
                      FSUI_CSTR("Uses perspective-correct interpolation for texture coordinates, straightening out "
                                "warped textures."),
                      "GPU", "PGXPTextureCorrection", true);
    DrawToggleSetting(bsi, FSUI_CSTR("Perspective Correct Colors"),
                      FSUI_CSTR("Uses perspective-correct interpolation for colors, which can improve visuals in some "
                                "games."),
                      "GPU", "PGXPColorCorrection", false);
    DrawToggleSetting(bsi, FSUI_CSTR("Culling Correction"),
                      FSUI_CSTR("Increases the precision of polygon culling, reducing the number of holes in "
                                "geometry."),
                      "GPU", "PGXPCulling", true);
    DrawToggleSetting(bsi, FSUI_CSTR("Preserve Projection Precision"),
                      FSUI_CSTR("Adds additional precision to PGXP data post-projection. May improve visuals in some "
                                "games."),
                      "GPU", "PGXPPreserveProjFP", false);
    DrawToggleSetting(bsi, FSUI_CSTR("CPU Mode"),
                      FSUI_CSTR("Uses PGXP for all instructions, not just memory operations."), "GPU", "PGXPCPU",
                      false);
    DrawToggleSetting(bsi, FSUI_CSTR("Vertex Cache"),
                      FSUI_CSTR("Uses screen positions to resolve PGXP data. May improve visuals in some games."),
                      "GPU", "PGXPVertexCache", true);
    DrawToggleSetting(bsi, FSUI_CSTR("Disable on 2D Polygons"),
                      FSUI_CSTR("Uses native resolution coordinates for 2D polygons, instead of precise coordinates. "
                                "Can fix misaligned UI in some games, but otherwise should be left disabled."),
                      "GPU", "PGXPDisableOn2DPolygons", false);
    DrawToggleSetting(
        bsi, FSUI_CSTR("Normalize Depth Scale"),
        FSUI_CSTR("Removes the scale of each object's transform from depth values. Fixes missing geometry "
                  "in some games, but breaks others."),
        "GPU", "PGXPNormalizeDepth", false);
    // The default of -1.0 is also the lowest value, so an untouched setting sits at the bottom of
    // the range and can only be raised, up to 10.0.
    DrawFloatRangeSetting(bsi, FSUI_CSTR("Geometry Tolerance"),
                          FSUI_CSTR("Sets a threshold for discarding precise values when exceeded. May help with "
                                    "glitches in some games."),
                          "GPU", "PGXPTolerance", -1.0f, -1.0f, 10.0f, "%.1f");
    // Starts at 300.0 within a range of 0.0 to 4096.0. Like the tolerance, it is shown with one
    // decimal place.
    DrawFloatRangeSetting(bsi, FSUI_CSTR("Depth Clear Threshold"),
                          FSUI_CSTR("Sets a threshold for discarding the emulated depth buffer. May help in some "
                                    "games."),
                          "GPU", "PGXPDepthClearThreshold", 300.0f, 0.0f, 4096.0f, "%.1f");
  }

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Capture"));
  DrawEnumSetting(bsi, FSUI_CSTR("Screenshot Size"),
                  FSUI_CSTR("Determines the size of screenshots created by Quellbrook."), "Display", "ScreenshotMode",
                  DisplayScreenshotMode::ScreenResolution, &Settings::ParseDisplayScreenshotMode,
                  &Settings::GetDisplayScreenshotModeName, &Settings::GetDisplayScreenshotModeDisplayName,
                  DisplayScreenshotMode::Count);
  DrawEnumSetting(bsi, FSUI_CSTR("Screenshot Format"),
                  FSUI_CSTR("Determines the format that screenshots will be saved/compressed with."), "Display",
                  "ScreenshotFormat", DisplayScreenshotFormat::PNG, &Settings::ParseDisplayScreenshotFormat,
                  &Settings::GetDisplayScreenshotFormatName, &Settings::GetDisplayScreenshotFormatDisplayName,
                  DisplayScreenshotFormat::Count);
  // The doubled percent sign prints a single one, so the default reads as "85%". The row is shown
  // whichever screenshot format is selected.
  DrawIntRangeSetting(bsi, FSUI_CSTR("Screenshot Quality"),
                      FSUI_CSTR("Selects the quality at which screenshots will be compressed."), "Display",
                      "ScreenshotQuality", 85, 1, 100, "%d%%");

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Texture Replacements"));
  DrawToggleSetting(bsi, FSUI_CSTR("Enable VRAM Write Texture Replacement"),
                    FSUI_CSTR("Enables the replacement of background textures in supported games."),
                    "TextureReplacements", "EnableVRAMWriteReplacements", false);
  DrawToggleSetting(bsi, FSUI_CSTR("Preload Replacement Textures"),
                    FSUI_CSTR("Loads all replacement texture to RAM, reducing stuttering at runtime."),
                    "TextureReplacements", "PreloadTextures", false);
  // Stored under "Hacks" although it is drawn among the texture replacement rows, so code that
  // reads it must look in that section.
  DrawToggleSetting(bsi, FSUI_CSTR("Use Old MDEC Routines"),
                    FSUI_CSTR("Enables the older, less accurate MDEC decoding routines. May be required for old "
                              "replacement backgrounds to match/load."),
                    "Hacks", "UseOldMDECRoutines", false);
  DrawToggleSetting(bsi, FSUI_CSTR("Dump Replaceable VRAM Writes"),
                    FSUI_CSTR("Writes textures which can be replaced to the dump directory."), "TextureReplacements",
                    "DumpVRAMWrites", false);
  // Not tied to the dump toggle above: it can be set in advance, and it keeps its value while
  // dumping is off.
  DrawToggleSetting(bsi, FSUI_CSTR("Set VRAM Write Dump Alpha Channel"),
                    FSUI_CSTR("Clears the mask/transparency bit in VRAM write dumps."), "TextureReplacements",
                    "DumpVRAMWriteForceAlphaChannel", true);

  ImGuiFullscreen::EndMenuButtons();
}
} // namespace FullscreenUI
