/*
 * Presents several settings stores as one SettingsInterface, so that code written for a single
 * store can read layered settings unchanged. The slots are filled through SetLayer. The scalar and
 * string getters share one shape, a bool result plus an output pointer, which lets GetFirstValue
 * take any of them as a member pointer. A store must stay alive for as long as its slot points to
 * it.
 */
#pragma once

#include "common/settings_interface.h"

#include <array>

// Read-only view over a stack of settings stores. Slot 0 has the highest priority, the last slot the lowest. The
// slots do not own their stores. Writes always go to one particular layer, so every writer here stops the program.
class LayeredSettingsInterface final : public SettingsInterface
{
public:
  static constexpr u32 NUM_LAYERS = 5;

  LayeredSettingsInterface();
  ~LayeredSettingsInterface() override;

  // The index must be below NUM_LAYERS, as operator[] of std::array makes no range check. The
  // pointer is non-const even from a const view, which gives callers a way to write to one chosen
  // layer.
  SettingsInterface* GetLayer(u32 index) const { return m_layers[index]; }
  void SetLayer(u32 index, SettingsInterface* sif) { m_layers[index] = sif; }

  bool Save(Error* error = nullptr) override;
  void Clear() override;
  bool IsEmpty() override;

  bool GetIntValue(const char* section, const char* key, s32* value) const override;
  bool GetUIntValue(const char* section, const char* key, u32* value) const override;
  bool GetFloatValue(const char* section, const char* key, float* value) const override;
  bool GetDoubleValue(const char* section, const char* key, double* value) const override;
  bool GetBoolValue(const char* section, const char* key, bool* value) const override;
  bool GetStringValue(const char* section, const char* key, std::string* value) const override;
  bool GetStringValue(const char* section, const char* key, SmallStringBase* value) const override;

  void SetIntValue(const char* section, const char* key, s32 value) override;
  void SetUIntValue(const char* section, const char* key, u32 value) override;
  void SetFloatValue(const char* section, const char* key, float value) override;
  void SetDoubleValue(const char* section, const char* key, double value) override;
  void SetBoolValue(const char* section, const char* key, bool value) override;
  void SetStringValue(const char* section, const char* key, const char* value) override;

  // Returns the list itself with no found flag, so it does not fit the Getter shape below.
  std::vector<std::string> GetStringList(const char* section, const char* key) const override;
  void SetStringList(const char* section, const char* key, const std::vector<std::string>& items) override;
  bool RemoveFromStringList(const char* section, const char* key, const char* item) override;
  bool AddToStringList(const char* section, const char* key, const char* item) override;

  KeyValueList GetKeyValueList(const char* section) const override;
  void SetKeyValueList(const char* section, const KeyValueList& items) override;

  bool ContainsValue(const char* section, const char* key) const override;
  void DeleteValue(const char* section, const char* key) override;
  void ClearSection(const char* section) override;
  void RemoveSection(const char* section) override;
  void RemoveEmptySections() override;

private:
  // T selects the overload, e.g. std::string or SmallStringBase for GetStringValue. A call through
  // the pointer still dispatches virtually to the store's own override.
  template<typename T>
  using Getter = bool (SettingsInterface::*)(const char*, const char*, T*) const;

  template<typename T>
  bool GetFirstValue(Getter<T> getter, const char* section, const char* key, T* value) const;

  // The braces start the slots as null, so GetLayer returns null until SetLayer has filled that
  // slot.
  std::array<SettingsInterface*, NUM_LAYERS> m_layers{};
};
