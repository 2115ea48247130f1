/*
 * Holds the process-wide layered settings view and the mutex that guards it. Readers come in
 * pairs, one looking through all layers and one at the base layer alone, while the value setters
 * change only the base layer. The layers are installed as plain pointers through the Internal
 * functions and belong to other code. Code that needs several steps in one go takes
 * GetSettingsLock() and works on GetSettingsInterface() directly. The file also builds the HTTP
 * user agent text.
 */
#include "core/system/host.h"

#include "common/assert.h"
#include "common/file_system.h"
#include "common/layered_settings_interface.h"
#include "common/log.h"
#include "common/path.h"
#include "common/scm_version.h"

#include "core/system/emu_folders.h"
#include "core/system/system.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

LOG_CHANNEL(Host);

namespace Host
{
namespace
{
enum SettingsLayer : u32
{
  LAYER_NETPLAY = 0,
  // Layer 1 is never assigned, so the layered view skips it.
  LAYER_GAME = 2,
  LAYER_INPUT = 3,
  LAYER_BASE = 4,
};
// The base layer has to take the last slot (4 + 1 = 5 layers); a different layer count stops the
// build here.
static_assert(LAYER_BASE + 1 == LayeredSettingsInterface::NUM_LAYERS);
} // namespace

// Not recursive: a thread that holds GetSettingsLock() must not call the readers or setters below,
// as they would lock it a second time.
static std::mutex s_settings_mutex;
// Does not own its layers, so each one must be taken out of its slot before its owner destroys it.
static LayeredSettingsInterface s_layered_settings_interface;

// Called with the settings lock held.
static SettingsInterface& GetBaseLayerForAccess()
{
  SettingsInterface* sif = s_layered_settings_interface.GetLayer(LAYER_BASE);
  AssertMsg(sif, "No base settings layer is installed");
  return *sif;
}

template<typename T, typename Getter>
static T GetValue(SettingsInterface& sif, Getter getter, const char* section, const char* key, T value)
{
  // A getter leaves the value alone when the key is missing or does not convert.
  (sif.*getter)(section, key, &value);
  return value;
}

using StdStringGetter = bool (SettingsInterface::*)(const char*, const char*, std::string*) const;
using SmallStringGetter = bool (SettingsInterface::*)(const char*, const char*, SmallStringBase*) const;
// GetStringValue is overloaded, and a template parameter cannot pick an overload by itself; these
// typed pointers do so. The small string one serves both SmallString and TinyString through their
// common base.
static constexpr StdStringGetter s_std_string_getter = &SettingsInterface::GetStringValue;
static constexpr SmallStringGetter s_small_string_getter = &SettingsInterface::GetStringValue;

// One reader over all layers and one over the base layer, each holding the lock for one store call.
#define HOST_SETTINGS_READER(Name, Type, DefaultType, getter)                                                          \
  Type Get##Name##SettingValue(const char* section, const char* key, DefaultType default_value)                        \
  {                                                                                                                    \
    const SettingsLock lock(s_settings_mutex);                                                                         \
    return GetValue<Type>(s_layered_settings_interface, getter, section, key, Type(default_value));                    \
  }                                                                                                                    \
  Type GetBase##Name##SettingValue(const char* section, const char* key, DefaultType default_value)                    \
  {                                                                                                                    \
    const SettingsLock lock(s_settings_mutex);                                                                         \
    return GetValue<Type>(GetBaseLayerForAccess(), getter, section, key, Type(default_value));                         \
  }

// Each line defines two functions, here GetStringSettingValue() and GetBaseStringSettingValue().
// The default is converted to the result type first and returned if the getter writes nothing: an
// Int reader given 5 for a missing key returns 5. The std::string default must not be null.
HOST_SETTINGS_READER(String, std::string, const char*, s_std_string_getter)
HOST_SETTINGS_READER(SmallString, SmallString, const char*, s_small_string_getter)
HOST_SETTINGS_READER(TinyString, TinyString, const char*, s_small_string_getter)
HOST_SETTINGS_READER(Bool, bool, bool, &SettingsInterface::GetBoolValue)
HOST_SETTINGS_READER(Int, s32, s32, &SettingsInterface::GetIntValue)
HOST_SETTINGS_READER(UInt, u32, u32, &SettingsInterface::GetUIntValue)
HOST_SETTINGS_READER(Float, float, float, &SettingsInterface::GetFloatValue)
HOST_SETTINGS_READER(Double, double, double, &SettingsInterface::GetDoubleValue)

#undef HOST_SETTINGS_READER

} // namespace Host

Host::SettingsLock Host::GetSettingsLock()
{
  return SettingsLock(s_settings_mutex);
}

// Takes no lock itself; the caller holds GetSettingsLock() for as long as it uses the view.
SettingsInterface* Host::GetSettingsInterface()
{
  return &s_layered_settings_interface;
}

std::vector<std::string> Host::GetStringListSetting(const char* section, const char* key)
{
  const SettingsLock lock(s_settings_mutex);
  return s_layered_settings_interface.GetStringList(section, key);
}

std::vector<std::string> Host::GetBaseStringListSetting(const char* section, const char* key)
{
  const SettingsLock lock(s_settings_mutex);
  return GetBaseLayerForAccess().GetStringList(section, key);
}

// Like the other base setters, this leaves the game and input layers as they are and asserts if no
// base layer is installed.
void Host::SetBaseBoolSettingValue(const char* section, const char* key, bool value)
{
  const SettingsLock lock(s_settings_mutex);
  GetBaseLayerForAccess().SetBoolValue(section, key, value);
}

void Host::SetBaseIntSettingValue(const char* section, const char* key, s32 value)
{
  const SettingsLock lock(s_settings_mutex);
  GetBaseLayerForAccess().SetIntValue(section, key, value);
}

void Host::SetBaseFloatSettingValue(const char* section, const char* key, float value)
{
  const SettingsLock lock(s_settings_mutex);
  GetBaseLayerForAccess().SetFloatValue(section, key, value);
}

void Host::SetBaseStringSettingValue(const char* section, const char* key, const char* value)
{
  const SettingsLock lock(s_settings_mutex);
  GetBaseLayerForAccess().SetStringValue(section, key, value);
}

void Host::SetBaseStringListSettingValue(const char* section, const char* key, const std::vector<std::string>& values)
{
  const SettingsLock lock(s_settings_mutex);
  GetBaseLayerForAccess().SetStringList(section, key, values);
}

bool Host::AddValueToBaseStringListSetting(const char* section, const char* key, const char* value)
{
  const SettingsLock lock(s_settings_mutex);
  return GetBaseLayerForAccess().AddToStringList(section, key, value);
}

bool Host::RemoveValueFromBaseStringListSetting(const char* section, const char* key, const char* value)
{
  const SettingsLock lock(s_settings_mutex);
  return GetBaseLayerForAccess().RemoveFromStringList(section, key, value);
}

// Looks at the base layer alone, so a key set only in a game or input layer gives false.
bool Host::ContainsBaseSettingValue(const char* section, const char* key)
{
  const SettingsLock lock(s_settings_mutex);
  return GetBaseLayerForAccess().ContainsValue(section, key);
}

void Host::DeleteBaseSettingValue(const char* section, const char* key)
{
  const SettingsLock lock(s_settings_mutex);
  GetBaseLayerForAccess().DeleteValue(section, key);
}

// This getter and the two after it do not lock, so they can be called with the lock held, as
// UpdateGameSettingsLayer() does. They return null while the slot is empty.
SettingsInterface* Host::Internal::GetBaseSettingsLayer()
{
  return s_layered_settings_interface.GetLayer(LAYER_BASE);
}

SettingsInterface* Host::Internal::GetGameSettingsLayer()
{
  return s_layered_settings_interface.GetLayer(LAYER_GAME);
}

SettingsInterface* Host::Internal::GetInputSettingsLayer()
{
  return s_layered_settings_interface.GetLayer(LAYER_INPUT);
}

// Fills an empty slot only; replacing a base layer takes ClearBaseSettingsLayer() first.
void Host::Internal::SetBaseSettingsLayer(SettingsInterface* sif)
{
  AssertMsg(s_layered_settings_interface.GetLayer(LAYER_BASE) == nullptr, "Base layer has not been set");
  s_layered_settings_interface.SetLayer(LAYER_BASE, sif);
}

// Waits for any reader that holds the lock, so the owner may destroy the interface once this
// returns. Base reads and writes then assert until a new layer is set.
void Host::Internal::ClearBaseSettingsLayer()
{
  const SettingsLock lock(s_settings_mutex);
  s_layered_settings_interface.SetLayer(LAYER_BASE, nullptr);
}

void Host::Internal::SetGameSettingsLayer(SettingsInterface* sif, SettingsLock& lock)
{
  // The caller brings the lock so that it can swap the game and input layers in one hold, and no
  // reader sees the new one beside the old other. The check also rejects a lock on some other
  // mutex.
  DebugAssert(lock.owns_lock() && lock.mutex() == &s_settings_mutex);
  s_layered_settings_interface.SetLayer(LAYER_GAME, sif);
}

void Host::Internal::SetInputSettingsLayer(SettingsInterface* sif, SettingsLock& lock)
{
  DebugAssert(lock.owns_lock() && lock.mutex() == &s_settings_mutex);
  s_layered_settings_interface.SetLayer(LAYER_INPUT, sif);
}

void Host::Internal::SetNetplaySettingsLayer(SettingsInterface* sif)
{
  // Locks by itself, unlike the two setters above, so the caller must not hold the lock. Null
  // empties the slot.
  const SettingsLock lock(s_settings_mutex);
  s_layered_settings_interface.SetLayer(LAYER_NETPLAY, sif);
}

std::string Host::GetHTTPUserAgent()
{
  std::string_view version = g_scm_tag_str;
  // Keeps only the part before the first dash: a tag like 1.2-3-gabc is sent as 1.2, and a tag
  // without a dash is sent whole.
  if (const std::string_view::size_type pos = version.find('-'); pos != std::string_view::npos)
    version = version.substr(0, pos);
  return fmt::format("Quellbrook/{} ({} {})", version, "Linux", "x64");
}
