/*
 * Copies, clears and generates input configuration by reading and writing keys of a settings
 * store. The pad's type names the controller description, and the rows of that description say
 * which keys exist in the pad's section, so a pad whose type is unknown has nothing to walk.
 * Copying goes through one small helper per value type, while automatic mapping looks up each
 * row's generic control in a device layout. That layout comes from the built-in keyboard table or
 * from a registered input source, and is passed to MapController() by the caller.
 */
#include "util/input/input_configuration.h"

#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/settings_interface.h"
#include "common/small_string.h"

#include "util/input/input_source.h"

#include "core/input/controller.h"
#include "core/system/emu_folders.h"
#include "core/system/setting_info.h"
#include "core/system/settings.h"

#include <fmt/format.h>

#include <array>
#include <utility>

LOG_CHANNEL(InputManager);

namespace
{
// A copied value keeps its type; one the source lacks is deleted from the destination.
void CopyStringValue(SettingsInterface* dest, const SettingsInterface& src, const char* section, const char* key)
{
  std::string value;
  if (src.GetStringValue(section, key, &value))
    dest->SetStringValue(section, key, value.c_str());
  else
    dest->DeleteValue(section, key);
}

// The list getter cannot report a missing key, so an empty list stands for one and deletes the
// destination's key. Otherwise all bindings of the key are replaced together.
void CopyStringListValue(SettingsInterface* dest, const SettingsInterface& src, const char* section, const char* key)
{
  const std::vector<std::string> values = src.GetStringList(section, key);
  if (!values.empty())
    dest->SetStringList(section, key, values);
  else
    dest->DeleteValue(section, key);
}

void CopyBoolValue(SettingsInterface* dest, const SettingsInterface& src, const char* section, const char* key)
{
  // Left uninitialised on purpose of the getter's contract: it is read only after the getter
  // returned true. The integer and float helpers below follow the same pattern.
  bool value;
  if (src.GetBoolValue(section, key, &value))
    dest->SetBoolValue(section, key, value);
  else
    dest->DeleteValue(section, key);
}

void CopyIntValue(SettingsInterface* dest, const SettingsInterface& src, const char* section, const char* key)
{
  s32 value;
  if (src.GetIntValue(section, key, &value))
    dest->SetIntValue(section, key, value);
  else
    dest->DeleteValue(section, key);
}

void CopyUIntValue(SettingsInterface* dest, const SettingsInterface& src, const char* section, const char* key)
{
  u32 value;
  if (src.GetUIntValue(section, key, &value))
    dest->SetUIntValue(section, key, value);
  else
    dest->DeleteValue(section, key);
}

void CopyFloatValue(SettingsInterface* dest, const SettingsInterface& src, const char* section, const char* key)
{
  float value;
  if (src.GetFloatValue(section, key, &value))
    dest->SetFloatValue(section, key, value);
  else
    dest->DeleteValue(section, key);
}

// The pad's "Type", or the pad's default type when the store has none.
std::string GetPadTypeName(const SettingsInterface& si, const char* section, u32 pad)
{
  // The default depends on the pad number, so the same empty section can give different types for
  // different pads.
  std::string type;
  if (!si.GetStringValue(section, "Type", &type))
    type = Controller::GetDefaultPadType(pad);
  return type;
}

// Ports count from 0. With Port2Only, port 0 gives false and port 1 gives true; with BothPorts
// either gives true.
bool IsMultitapEnabledOnPort(u32 port)
{
  const MultitapMode mode = g_settings.multitap_mode;
  return (mode == MultitapMode::BothPorts) ||
         (port == 0 ? (mode == MultitapMode::Port1Only) : (mode == MultitapMode::Port2Only));
}

// The first binding the layout has for the control becomes the key's only binding; without one the key goes, so
// that controls the device lacks keep no stale bindings.
bool TryMapGenericMapping(SettingsInterface& si, const char* section, const GenericInputBindingMapping& mapping,
                          GenericInputBinding generic, const char* key)
{
  // The layout is an unordered list of pairs that may name a control twice; the search stops at
  // the first match, so later duplicates have no effect.
  for (const auto& [control, binding] : mapping)
  {
    if (control != generic)
      continue;

    si.SetStringValue(section, key, binding.c_str());
    INFO_LOG("Map {}/{} to '{}'", section, key, binding);
    return true;
  }

  // Deleting on failure matters to callers that try two controls for one key: a failed second try
  // would wipe what the first one wrote.
  si.DeleteValue(section, key);
  return false;
}

// The keyboard's layout of a generic pad.
const std::array<std::pair<GenericInputBinding, const char*>, 24> s_keyboard_mapping = {{
    {GenericInputBinding::DPadUp, "Keyboard/Up"},
    {GenericInputBinding::DPadRight, "Keyboard/Right"},
    {GenericInputBinding::DPadDown, "Keyboard/Down"},
    {GenericInputBinding::DPadLeft, "Keyboard/Left"},
    {GenericInputBinding::LeftStickUp, "Keyboard/W"},
    {GenericInputBinding::LeftStickRight, "Keyboard/D"},
    {GenericInputBinding::LeftStickDown, "Keyboard/S"},
    {GenericInputBinding::LeftStickLeft, "Keyboard/A"},
    {GenericInputBinding::RightStickUp, "Keyboard/T"},
    {GenericInputBinding::RightStickRight, "Keyboard/H"},
    {GenericInputBinding::RightStickDown, "Keyboard/G"},
    {GenericInputBinding::RightStickLeft, "Keyboard/F"},
    {GenericInputBinding::Start, "Keyboard/Return"},
    {GenericInputBinding::Select, "Keyboard/Backspace"},
    {GenericInputBinding::Triangle, "Keyboard/I"},
    {GenericInputBinding::Circle, "Keyboard/L"},
    {GenericInputBinding::Cross, "Keyboard/K"},
    {GenericInputBinding::Square, "Keyboard/J"},
    {GenericInputBinding::L1, "Keyboard/Q"},
    {GenericInputBinding::L2, "Keyboard/1"},
    {GenericInputBinding::L3, "Keyboard/2"},
    {GenericInputBinding::R1, "Keyboard/E"},
    {GenericInputBinding::R2, "Keyboard/3"},
    {GenericInputBinding::R3, "Keyboard/4"},
}};
} // namespace

void InputManager::CopyConfiguration(SettingsInterface* dest, const SettingsInterface& src, bool copy_pad_config,
                                     bool copy_pad_bindings, bool copy_hotkey_bindings)
{
  // Only the text of the mode is copied. Which multitap pads the loop below visits still follows
  // g_settings, not the mode found in either store.
  if (copy_pad_config)
    CopyStringValue(dest, src, "ControllerPorts", "MultitapMode");

  // The flags are part of the loop condition, so a copy of hotkeys alone skips the pads entirely.
  for (u32 pad = 0; pad < NUM_CONTROLLER_AND_CARD_PORTS && (copy_pad_config || copy_pad_bindings); pad++)
  {
    if (Controller::PadIsMultitapSlot(pad) && !IsMultitapEnabledOnPort(Controller::ConvertPadToPortAndSlot(pad).first))
      continue;

    const TinyString section = Controller::GetSettingsSection(pad);
    // Resolved from the source, and the default fills a gap, so the destination receives an
    // explicit type even when the source had none. The rows copied below belong to this type,
    // whatever type the destination had before.
    const std::string type = GetPadTypeName(src, section.c_str(), pad);
    if (copy_pad_config)
      dest->SetStringValue(section.c_str(), "Type", type.c_str());

    // An unknown type has no rows to copy, but the pads after it and the hotkeys still are.
    const Controller::ControllerInfo* cinfo = Controller::GetControllerInfo(type);
    if (!cinfo)
    {
      WARNING_LOG("Pad {} has the unknown controller type '{}': only its type is copied.", pad + 1, type);
      continue;
    }

    if (copy_pad_bindings)
    {
      for (u32 row = 0; row < cinfo->num_bindings; row++)
        CopyStringListValue(dest, src, section.c_str(), cinfo->bindings[row].name);

      // Macro keys count from 1, as "Macro1", matching the names that AddPadBindings() and
      // LoadMacroButtonConfig() build from their zero-based index plus one.
      for (u32 macro = 1; macro <= NUM_MACRO_BUTTONS_PER_CONTROLLER; macro++)
      {
        CopyStringListValue(dest, src, section.c_str(), fmt::format("Macro{}", macro).c_str());
        // The bound controls are one string joined with '&', not a list of values, so this key is
        // copied as a string while the triggers above are copied as a list.
        CopyStringValue(dest, src, section.c_str(), fmt::format("Macro{}Binds", macro).c_str());
        CopyUIntValue(dest, src, section.c_str(), fmt::format("Macro{}Frequency", macro).c_str());
        CopyBoolValue(dest, src, section.c_str(), fmt::format("Macro{}Toggle", macro).c_str());
      }
    }

    if (copy_pad_config)
    {
      // Copying by declared type means a value that cannot be read as that type counts as missing
      // and is deleted from the destination.
      for (u32 i = 0; i < cinfo->num_settings; i++)
      {
        const SettingInfo& setting = cinfo->settings[i];
        switch (setting.type)
        {
        case SettingInfo::Type::Boolean:
          CopyBoolValue(dest, src, section.c_str(), setting.name);
          break;
        case SettingInfo::Type::Float:
          CopyFloatValue(dest, src, section.c_str(), setting.name);
          break;
        case SettingInfo::Type::String:
        case SettingInfo::Type::Path:
          CopyStringValue(dest, src, section.c_str(), setting.name);
          break;
        case SettingInfo::Type::Integer:
        // An integer list setting stores a single integer, so it shares the integer copy.
        case SettingInfo::Type::IntegerList:
          CopyIntValue(dest, src, section.c_str(), setting.name);
          break;
        default:
          break;
        }
      }
    }
  }

  if (copy_hotkey_bindings)
  {
    for (const HotkeyInfo* hk : GetHotkeyList())
      CopyStringListValue(dest, src, "Hotkeys", hk->name);
  }
}

void InputManager::ClearPortBindings(SettingsInterface& si, u32 pad)
{
  const TinyString section = Controller::GetSettingsSection(pad);
  const Controller::ControllerInfo* cinfo = Controller::GetControllerInfo(GetPadTypeName(si, section.c_str(), pad));
  // Without a known controller there are no row names, so nothing can be deleted and the section
  // stays as it is.
  if (!cinfo)
    return;

  for (u32 row = 0; row < cinfo->num_bindings; row++)
    si.DeleteValue(section.c_str(), cinfo->bindings[row].name);
}

bool InputManager::MapController(SettingsInterface& si, u32 pad, const GenericInputBindingMapping& mapping)
{
  const TinyString section = Controller::GetSettingsSection(pad);
  const Controller::ControllerInfo* cinfo = Controller::GetControllerInfo(GetPadTypeName(si, section.c_str(), pad));
  if (!cinfo)
    return false;

  // Collects the results with |=, which evaluates its right side even when the flag is already
  // true. A short-circuiting || would stop mapping after the first success.
  bool written = false;
  for (u32 row = 0; row < cinfo->num_bindings; row++)
  {
    const Controller::BindingRow& bi = cinfo->bindings[row];
    // Rows with no generic counterpart are passed over, so their existing bindings survive the
    // mapping.
    if (bi.generic_mapping != GenericInputBinding::Unknown)
      written |= TryMapGenericMapping(si, section.c_str(), mapping, bi.generic_mapping, bi.name);
  }

  // Value 1 means separate small and large motors with a key each; value 2 means one motor under
  // "Motor". With other values the motor keys are left alone.
  if (cinfo->vibration_caps == 1)
  {
    written |= TryMapGenericMapping(si, section.c_str(), mapping, GenericInputBinding::SmallMotor, "SmallMotor");
    written |= TryMapGenericMapping(si, section.c_str(), mapping, GenericInputBinding::LargeMotor, "LargeMotor");
  }
  else if (cinfo->vibration_caps == 2)
  {
    // The large motor is preferred. The small one is tried only after that failed, because a
    // failing call deletes "Motor" and would undo the successful one.
    if (TryMapGenericMapping(si, section.c_str(), mapping, GenericInputBinding::LargeMotor, "Motor"))
      written = true;
    else
      written |= TryMapGenericMapping(si, section.c_str(), mapping, GenericInputBinding::SmallMotor, "Motor");
  }

  return written;
}

GenericInputBindingMapping InputManager::GetGenericBindingMapping(std::string_view device)
{
  GenericInputBindingMapping mapping;
  if (device == "Keyboard")
  {
    for (const auto& [control, binding] : s_keyboard_mapping)
      mapping.emplace_back(control, binding);
    return mapping;
  }

  // The order decides who answers when both sources know the device: the sensor source is asked
  // before SDL.
  for (InputSourceType type : {InputSourceType::Sensor, InputSourceType::SDL})
  {
    // Null when no source of this type is registered, which is why the pointer is tested before
    // the call.
    InputSource* source = GetInputSourceInterface(type);
    if (source && source->GetGenericBindingMapping(device, &mapping))
      return mapping;

    // A source that declined leaves nothing behind for the next one.
    mapping.clear();
  }

  // The mapping was cleared after the last refusal, so this is the empty result.
  return mapping;
}

std::vector<std::string> InputManager::GetInputProfileNames()
{
  // Stays empty when nothing matches, which gives an empty list of names.
  FileSystem::FindResultsArray files;
  FileSystem::FindFiles(EmuFolders::InputProfiles.c_str(), "*.ini",
                        FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_HIDDEN_FILES | FILESYSTEM_FIND_RELATIVE_PATHS |
                            FILESYSTEM_FIND_SORT_BY_NAME,
                        &files);

  std::vector<std::string> names;
  names.reserve(files.size());
  // The title drops the extension: "arcade.ini" becomes "arcade".
  for (const FILESYSTEM_FIND_DATA& fd : files)
    names.emplace_back(Path::GetFileTitle(fd.FileName));
  return names;
}
