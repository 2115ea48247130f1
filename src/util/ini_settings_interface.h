/*
 * Declares a settings store that answers typed reads and writes from one INI document tied to a
 * single path. A getter reports success through its return value and hands the value over through
 * an output pointer. The path comes with the constructor, while loading is a separate step whose
 * result the caller can check.
 */
#pragma once

#include "common/settings_interface.h"

// Only the narrow-character document is used, which needs no conversion library.
#define SI_NO_CONVERSION
#include <SimpleIni.h>

#include <string>

// Settings kept in an INI file. The whole file is held as a document in memory; Save() replaces the file
// atomically. Section and key names are compared without regard to ASCII case; a key may hold several values.
class INISettingsInterface final : public SettingsInterface
{
public:
  explicit INISettingsInterface(std::string path);
  ~INISettingsInterface() override;

  // The reference points into this object, so it must not be kept longer than the object lives.
  const std::string& GetPath() const { return m_path; }

  // Not an override: code that holds only a SettingsInterface cannot load, it needs this concrete
  // type.
  bool Load();

  bool Save(Error* error = nullptr) override;
  void Clear() override;
  bool IsEmpty() override;

  bool GetIntValue(const char* section, const char* key, s32* value) const override;
  bool GetUIntValue(const char* section, const char* key, u32* value) const override;
  // The input code presets the output and ignores the result, so it depends on a failed read
  // leaving the output as it was: a missing scale then stays at the preset 1.0.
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

  // There is no success flag, so callers take an empty vector as a missing key.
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
  // Has no body here, so it can be instantiated only where its definition is visible.
  template<typename T>
  bool GetParsedValue(const char* section, const char* key, T* value) const;
  void SetValueText(const char* section, const char* key, const char* value);

  std::string m_path;
  CSimpleIniA m_ini;
  bool m_dirty = false;
};
