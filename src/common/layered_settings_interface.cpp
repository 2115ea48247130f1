/*
 * Presents a stack of settings sources as one read-only source. Each lookup walks m_layers from
 * the front, skips null entries and stops at the first layer that answers, so earlier layers
 * override later ones. Key-value lists are the exception, being merged across layers key by key.
 * Calls that would change settings panic, so changes have to be made on an individual layer.
 */
#include "common/layered_settings_interface.h"

#include "common/assert.h"

#include <unordered_set>

LayeredSettingsInterface::LayeredSettingsInterface() = default;

LayeredSettingsInterface::~LayeredSettingsInterface() = default;

bool LayeredSettingsInterface::Save(Error* error)
{
  // No return follows, here or in the other bool methods that panic, so they depend on Panic() not
  // returning.
  Panic("Attempting to save layered settings interface");
}

void LayeredSettingsInterface::Clear()
{
  Panic("Attempting to clear layered settings interface");
}

bool LayeredSettingsInterface::IsEmpty()
{
  // A fixed answer: the layers are not consulted, so false does not prove that any setting exists.
  return false;
}

// Shared walk behind the scalar and string getters. The getter is a member pointer called on each
// layer in turn. If the first layer lacks a key and the second holds 5, the caller receives 5 and
// true. If no layer answers, the result is false and callers must not count on value having been
// set.
template<typename T>
bool LayeredSettingsInterface::GetFirstValue(Getter<T> getter, const char* section, const char* key, T* value) const
{
  // A layer whose text does not convert to T answers false, so a lower layer may still supply the value.
  for (const SettingsInterface* layer : m_layers)
  {
    // The null test must come first, since a slot in the stack may be unused.
    if (layer && (layer->*getter)(section, key, value))
      return true;
  }

  return false;
}

bool LayeredSettingsInterface::GetIntValue(const char* section, const char* key, s32* value) const
{
  return GetFirstValue(&SettingsInterface::GetIntValue, section, key, value);
}

bool LayeredSettingsInterface::GetUIntValue(const char* section, const char* key, u32* value) const
{
  return GetFirstValue(&SettingsInterface::GetUIntValue, section, key, value);
}

bool LayeredSettingsInterface::GetFloatValue(const char* section, const char* key, float* value) const
{
  return GetFirstValue(&SettingsInterface::GetFloatValue, section, key, value);
}

bool LayeredSettingsInterface::GetDoubleValue(const char* section, const char* key, double* value) const
{
  return GetFirstValue(&SettingsInterface::GetDoubleValue, section, key, value);
}

bool LayeredSettingsInterface::GetBoolValue(const char* section, const char* key, bool* value) const
{
  return GetFirstValue(&SettingsInterface::GetBoolValue, section, key, value);
}

bool LayeredSettingsInterface::GetStringValue(const char* section, const char* key, std::string* value) const
{
  // GetStringValue is overloaded; the type of value fixes T, and through it which overload the
  // member pointer refers to.
  return GetFirstValue(&SettingsInterface::GetStringValue, section, key, value);
}

bool LayeredSettingsInterface::GetStringValue(const char* section, const char* key, SmallStringBase* value) const
{
  return GetFirstValue(&SettingsInterface::GetStringValue, section, key, value);
}

// A write has no defined target layer, so every setter panics instead of choosing one.
void LayeredSettingsInterface::SetIntValue(const char* section, const char* key, s32 value)
{
  Panic("Attempt to call SetIntValue() on layered settings interface");
}

void LayeredSettingsInterface::SetUIntValue(const char* section, const char* key, u32 value)
{
  Panic("Attempt to call SetUIntValue() on layered settings interface");
}

void LayeredSettingsInterface::SetFloatValue(const char* section, const char* key, float value)
{
  Panic("Attempt to call SetFloatValue() on layered settings interface");
}

void LayeredSettingsInterface::SetDoubleValue(const char* section, const char* key, double value)
{
  Panic("Attempt to call SetDoubleValue() on layered settings interface");
}

void LayeredSettingsInterface::SetBoolValue(const char* section, const char* key, bool value)
{
  Panic("Attempt to call SetBoolValue() on layered settings interface");
}

void LayeredSettingsInterface::SetStringValue(const char* section, const char* key, const char* value)
{
  Panic("Attempt to call SetStringValue() on layered settings interface");
}

std::vector<std::string> LayeredSettingsInterface::GetStringList(const char* section, const char* key) const
{
  // The first layer with a non-empty list supplies all of it; lists are never merged.
  for (const SettingsInterface* layer : m_layers)
  {
    if (layer)
    {
      // An empty list looks the same as a missing one, so a higher layer cannot hide a lower
      // layer's list by supplying an empty one.
      std::vector<std::string> list = layer->GetStringList(section, key);
      if (!list.empty())
        return list;
    }
  }

  return {};
}

void LayeredSettingsInterface::SetStringList(const char* section, const char* key,
                                             const std::vector<std::string>& items)
{
  Panic("Attempt to call SetStringList() on layered settings interface");
}

bool LayeredSettingsInterface::RemoveFromStringList(const char* section, const char* key, const char* item)
{
  Panic("Attempt to call RemoveFromStringList() on layered settings interface");
}

bool LayeredSettingsInterface::AddToStringList(const char* section, const char* key, const char* item)
{
  Panic("Attempt to call AddToStringList() on layered settings interface");
}

SettingsInterface::KeyValueList LayeredSettingsInterface::GetKeyValueList(const char* section) const
{
  KeyValueList result;
  // Holds the keys already supplied by earlier layers.
  std::unordered_set<std::string, detail::transparent_string_hash, detail::transparent_string_equal> seen;
  for (const SettingsInterface* layer : m_layers)
  {
    if (!layer)
      continue;

    // Keys are marked as seen only after the whole layer, so a key listed several times by one layer keeps all of
    // its pairs, while every pair of a key that a higher layer supplied is dropped.
    const size_t first_new = result.size();
    // The list is a temporary owned by this loop, so its strings can be moved out instead of
    // copied.
    for (std::pair<std::string, std::string>& entry : layer->GetKeyValueList(section))
    {
      if (!seen.contains(entry.first))
        result.push_back(std::move(entry));
    }
    // If the first layer gives a=1 and a=2 and the second gives a=3 and b=4, the result is a=1,
    // a=2, b=4. Marking keys inside the loop above would lose a=2.
    for (size_t i = first_new; i < result.size(); i++)
      seen.insert(result[i].first);
  }

  return result;
}

void LayeredSettingsInterface::SetKeyValueList(const char* section, const KeyValueList& items)
{
  Panic("Attempt to call SetKeyValueList() on layered settings interface");
}

bool LayeredSettingsInterface::ContainsValue(const char* section, const char* key) const
{
  for (const SettingsInterface* layer : m_layers)
  {
    // Presence in any layer is enough. A typed getter may still fail for the same key if its text
    // does not convert.
    if (layer && layer->ContainsValue(section, key))
      return true;
  }

  return false;
}

// Deleting a key from one layer could uncover the same key in a lower one, so there is no single
// meaning for it across the stack.
void LayeredSettingsInterface::DeleteValue(const char* section, const char* key)
{
  Panic("Attempt to call DeleteValue() on layered settings interface");
}

void LayeredSettingsInterface::ClearSection(const char* section)
{
  Panic("Attempt to call ClearSection() on layered settings interface");
}

void LayeredSettingsInterface::RemoveSection(const char* section)
{
  Panic("Attempt to call RemoveSection() on layered settings interface");
}

void LayeredSettingsInterface::RemoveEmptySections()
{
  Panic("Attempt to call RemoveEmptySections() on layered settings interface");
}
