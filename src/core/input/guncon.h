#pragma once

#include "core/input/controller.h"
#include "core/system/setting_info.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

// The light gun that reports where it points: when polled it turns the aim point into the beam's position under it,
// sent as an 8 MHz count along the line (X) and the scanline (Y).
class GunCon final : public Controller
{
public:
  enum class Bind : u8
  {
    Trigger = 0,
    A = 1,
    B = 2,
    ShootOffscreen = 3,
    RelativeLeft = 4,
    RelativeRight = 5,
    RelativeUp = 6,
    RelativeDown = 7,
  };

  // What the guns report when they saw no light.
  static constexpr u16 OFFSCREEN_X = 0x0001;
  static constexpr u16 OFFSCREEN_Y = 0x000A;

  // Where the beam is under the aim point.
  struct BeamAim
  {
    float window_x, window_y;
    float display_x, display_y;
    u32 ticks, line;
    bool valid;
  };

  // Aiming and crosshair settings of both light guns. The aim point is the pad's pointer, or, when any relative
  // binding is configured, the four relative half axes (so that a stick can aim), with a software cursor of its own.
  class Sight
  {
  public:
    explicit Sight(u32 pad);
    ~Sight();

    Sight(const Sight&) = delete;
    Sight& operator=(const Sight&) = delete;

    bool HasRelativeAiming() const { return m_relative_aiming; }
    float GetXScale() const { return m_x_scale; }
    const std::string& GetCrosshairPath() const { return m_crosshair_path; }
    float GetCrosshairScale() const { return m_crosshair_scale; }
    u32 GetCrosshairColor() const { return m_crosshair_color; }

    // Half axis 0-3 (left, right, up, down); ignored without relative aiming.
    void SetRelativeAxis(u32 axis, float value);

    // Window pixels.
    std::pair<float, float> GetAbsolutePositionFromRelativeAxes() const;
    std::pair<float, float> GetAimPoint() const;
    BeamAim GetBeamAim() const;

    u32 GetSoftwarePointerIndex() const;
    bool CanUseSoftwareCursor() const;
    void UpdateSoftwarePointerPosition();

    void LoadSettings(const SettingsInterface& si, const char* section);

  private:
    static constexpr u32 NO_CURSOR = 0xFFFFFFFFu;

    u32 m_pad;
    bool m_relative_aiming = false;
    std::array<float, 4> m_relative_axes{};
    float m_x_scale = 1.0f;
    std::string m_crosshair_path;
    float m_crosshair_scale = 1.0f;
    u32 m_crosshair_color = 0xFFFFFFFFu;
    u32 m_cursor_index = NO_CURSOR;
  };

  static const Controller::ControllerInfo INFO;

  // The setting rows both guns share.
  static constexpr std::array<SettingInfo, 4> SIGHT_SETTINGS = {{
      {SettingInfo::Type::Path, "CrosshairImagePath", "Crosshair Image Path",
       "Path to an image to use as a crosshair/cursor.", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0.0f},
      {SettingInfo::Type::Float, "CrosshairScale", "Crosshair Image Scale", "Scale of crosshair image on screen.",
       "1.0", "0.0001", "100.0", "0.10", "%.0f%%", nullptr, 100.0f},
      {SettingInfo::Type::String, "CrosshairColor", "Cursor Color",
       "Applies a color to the chosen crosshair images, can be used for multiple players. Specify in HTML/CSS format "
       "(e.g. #aabbcc)",
       "#ffffff", nullptr, nullptr, nullptr, nullptr, nullptr, 0.0f},
      {SettingInfo::Type::Float, "XScale", "X Scale", "Scales X coordinates relative to the center of the screen.",
       "1.0", "0.01", "2.0", "0.01", "%.0f%%", nullptr, 100.0f},
  }};

  explicit GunCon(u32 index);
  ~GunCon() override;

  static std::unique_ptr<GunCon> Create(u32 index);

  // "#rrggbb" or "rrggbb"; 0xFFFFFF when the text holds no colour.
  static u32 ParseCrosshairColor(std::string_view text);

  // A beam tick of a video clock of crtc_hz as a count of the gun's 8 MHz clock.
  static u16 BeamTicksToX(u32 ticks, u32 crtc_hz);

  ControllerType GetType() const override;

  void Reset() override;
  bool DoState(StateWrapper& sw, bool apply_input_state) override;

  float GetBindState(u32 index) const override;
  void SetBindState(u32 index, float value) override;

  void ResetTransferState() override;
  bool Transfer(const u8 data_in, u8* data_out) override;

  void LoadSettings(const SettingsInterface& si, const char* section, bool initial) override;

  const Sight& GetSight() const { return m_sight; }
  u32 GetSoftwarePointerIndex() const { return m_sight.GetSoftwarePointerIndex(); }
  bool CanUseSoftwareCursor() const { return m_sight.CanUseSoftwareCursor(); }
  void UpdateSoftwarePointerPosition() { m_sight.UpdateSoftwarePointerPosition(); }

  u16 GetButtonState() const { return m_button_state; }
  u16 GetPositionX() const { return m_position_x; }
  u16 GetPositionY() const { return m_position_y; }

private:
  void UpdatePosition();

  Sight m_sight;
  u16 m_button_state = UINT16_C(0xFFFF);
  u16 m_position_x = 0;
  u16 m_position_y = 0;
  bool m_shoot_offscreen = false;
  // The last value each button bind was given.
  u8 m_binds_pressed = 0;
  u8 m_transfer_step = 0;
};
