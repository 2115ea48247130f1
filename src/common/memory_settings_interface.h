#pragma once

#include "common/settings_interface.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Settings kept only in memory: the frontend's base layer, generated input profiles, settings received from a
// netplay host. Every value is held as text; a key may hold several values (a string list) in the order they were
// added. Names are compared byte for byte.
class MemorySettingsInterface : public SettingsInterface
{
public:
  MemorySettingsInterface();
  ~MemorySettingsInterface() override;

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
  // The values of one key, in the order they were added; a key never holds an empty list.
  using KeyMap = std::unordered_map<std::string, std::vector<std::string>, detail::transparent_string_hash,
                                    detail::transparent_string_equal>;
  using SectionMap =
      std::unordered_map<std::string, KeyMap, detail::transparent_string_hash, detail::transparent_string_equal>;

  const std::string* FindFirstValue(const char* section, const char* key) const;
  KeyMap& GetOrCreateSection(const char* section);
  void SetValue(const char* section, const char* key, std::string value);

  template<typename T>
  bool GetParsedValue(const char* section, const char* key, T* value) const;

  SectionMap m_sections;
};
