#pragma once

#include "common/small_string.h"

#include "core/types.h"

#include <memory>
#include <string_view>
#include <utility>

class SettingsInterface;
struct SettingInfo;

class Controller
{
public:
  virtual ~Controller();

  // Null for type None.
  static std::unique_ptr<Controller> Create(ControllerType type, u32 index);

  virtual ControllerType GetType() const = 0;
  u32 GetIndex() const { return m_index; }

  virtual void Reset();

  // Reads the controller's options from the store's section.
  virtual void LoadSettings(const SettingsInterface& si, const char* section, bool initial);

  // Constant descriptor of one controller type.
  struct ControllerInfo
  {
    ControllerType type;
    const char* name;
    const char* display_name;
    const SettingInfo* settings;
    u32 num_settings;

    // Translated in the context "ControllerType".
    const char* GetDisplayName() const;
  };

  // Null for a value beyond the last type.
  static const ControllerInfo* GetControllerInfo(ControllerType type);

  // Looks the type up by its stored name, which must match exactly.
  static const ControllerInfo* GetControllerInfo(std::string_view name);

  static const char* GetDefaultPadType(u32 pad);

  // "Pad1" to "Pad8".
  static TinyString GetSettingsSection(u32 pad);

  // Pads 0 and 1 are the direct slots of ports 0 and 1; pads 2-4 and 5-7 hang off the multitaps.
  static std::pair<u32, u32> ConvertPadToPortAndSlot(u32 pad);
  static bool PadIsMultitapSlot(u32 pad);

protected:
  explicit Controller(u32 index);

  u32 m_index;
};
