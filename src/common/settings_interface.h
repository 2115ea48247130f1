#pragma once

#include "common/types.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Error;
class SmallStringBase;

namespace detail
{

// Hash and equality over text that accept any string-like argument, so that hash maps keyed by owned strings can be
// searched with a caller's view without building a copy.
struct transparent_string_hash
{
  using is_transparent = void;

  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  std::size_t operator()(const std::string& text) const { return std::hash<std::string_view>{}(text); }
  std::size_t operator()(const char* text) const { return std::hash<std::string_view>{}(text); }
};

struct transparent_string_equal
{
  using is_transparent = void;

  bool operator()(std::string_view lhs, std::string_view rhs) const { return lhs == rhs; }
};

} // namespace detail

// Abstract store of settings, addressed by section and key. Getters return true and write the out-value only when
// the value exists and converts to the requested type; otherwise the out-value is left as it was.
class SettingsInterface
{
public:
  using KeyValueList = std::vector<std::pair<std::string, std::string>>;

  virtual ~SettingsInterface() = default;

  virtual bool Save(Error* error = nullptr) = 0;
  virtual void Clear() = 0;
  virtual bool IsEmpty() = 0;

  virtual bool GetIntValue(const char* section, const char* key, s32* value) const = 0;
  virtual bool GetUIntValue(const char* section, const char* key, u32* value) const = 0;
  virtual bool GetFloatValue(const char* section, const char* key, float* value) const = 0;
  virtual bool GetDoubleValue(const char* section, const char* key, double* value) const = 0;
  virtual bool GetBoolValue(const char* section, const char* key, bool* value) const = 0;
  virtual bool GetStringValue(const char* section, const char* key, std::string* value) const = 0;
  virtual bool GetStringValue(const char* section, const char* key, SmallStringBase* value) const = 0;

  virtual void SetIntValue(const char* section, const char* key, s32 value) = 0;
  virtual void SetUIntValue(const char* section, const char* key, u32 value) = 0;
  virtual void SetFloatValue(const char* section, const char* key, float value) = 0;
  virtual void SetDoubleValue(const char* section, const char* key, double value) = 0;
  virtual void SetBoolValue(const char* section, const char* key, bool value) = 0;
  virtual void SetStringValue(const char* section, const char* key, const char* value) = 0;

  virtual std::vector<std::string> GetStringList(const char* section, const char* key) const = 0;
  virtual void SetStringList(const char* section, const char* key, const std::vector<std::string>& items) = 0;
  virtual bool RemoveFromStringList(const char* section, const char* key, const char* item) = 0;
  virtual bool AddToStringList(const char* section, const char* key, const char* item) = 0;

  virtual KeyValueList GetKeyValueList(const char* section) const = 0;
  virtual void SetKeyValueList(const char* section, const KeyValueList& items) = 0;

  virtual bool ContainsValue(const char* section, const char* key) const = 0;
  virtual void DeleteValue(const char* section, const char* key) = 0;
  virtual void ClearSection(const char* section) = 0;
  virtual void RemoveSection(const char* section) = 0;
  virtual void RemoveEmptySections() = 0;
};
