#include "util/translation.h"

#include "common/assert.h"
#include "common/log.h"
#include "common/settings_interface.h"
#include "common/string_util.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

LOG_CHANNEL(Host);

namespace Host
{
// Offset of the translation in the cache buffer and its length, without the NUL that follows it.
using TranslationStringMap = std::unordered_map<std::string, std::pair<u32, u32>, detail::transparent_string_hash,
                                                detail::transparent_string_equal>;
using TranslationStringContextMap =
    std::unordered_map<std::string, TranslationStringMap, detail::transparent_string_hash,
                       detail::transparent_string_equal>;

static constexpr u32 TRANSLATION_STRING_CACHE_SIZE = 4 * 1024 * 1024;

static std::shared_mutex s_translation_string_mutex;
static TranslationStringContextMap s_translation_string_map;
// Allocated at the first miss.
static std::unique_ptr<char[]> s_translation_string_cache;
static u32 s_translation_string_cache_pos = 0;

// Buffers that were in use when the cache was cleared. Callers may still hold texts in them, so they are never
// written again nor freed: a clear starts a fresh buffer instead of overwriting the old one.
static std::vector<std::unique_ptr<char[]>> s_retired_translation_string_caches;

// With the lock held (either way).
static std::optional<std::string_view> FindCachedTranslation(std::string_view context, std::string_view msg)
{
  const auto cit = s_translation_string_map.find(context);
  if (cit == s_translation_string_map.end())
    return std::nullopt;

  const auto it = cit->second.find(msg);
  if (it == cit->second.end())
    return std::nullopt;

  return std::string_view(s_translation_string_cache.get() + it->second.first, it->second.second);
}

// With the exclusive lock held.
static void ClearTranslationCacheLocked()
{
  s_translation_string_map.clear();
  if (s_translation_string_cache_pos > 0)
    s_retired_translation_string_caches.push_back(std::move(s_translation_string_cache));
  s_translation_string_cache_pos = 0;
}

// With the exclusive lock held. Returns the length written at the write position, or a negative value when the
// translation does not fit into what is left.
static s32 GetTranslationIntoCache(std::string_view context, std::string_view msg)
{
  if (!s_translation_string_cache)
  {
    s_translation_string_cache = std::make_unique_for_overwrite<char[]>(TRANSLATION_STRING_CACHE_SIZE);
    s_translation_string_cache[0] = '\0';
    s_translation_string_cache_pos = 0;
  }

  // One byte is kept for the NUL.
  const u32 remaining = TRANSLATION_STRING_CACHE_SIZE - s_translation_string_cache_pos;
  const u32 space = (remaining > 0) ? (remaining - 1) : 0;
  const s32 len = Internal::GetTranslatedStringImpl(
      context, msg, s_translation_string_cache.get() + s_translation_string_cache_pos, space);
  return (len >= 0 && static_cast<u32>(len) <= space) ? len : -1;
}

static std::string_view GetTranslatedStringView(std::string_view context, std::string_view msg)
{
  {
    const std::shared_lock lock(s_translation_string_mutex);
    if (const std::optional<std::string_view> cached = FindCachedTranslation(context, msg))
      return *cached;
  }

  const std::unique_lock lock(s_translation_string_mutex);

  // Another thread may have added it while no lock was held.
  if (const std::optional<std::string_view> cached = FindCachedTranslation(context, msg))
    return *cached;

  s32 len = GetTranslationIntoCache(context, msg);
  if (len < 0)
  {
    ERROR_LOG("WARNING: Clearing translation string cache, it might need to be larger.");
    ClearTranslationCacheLocked();
    len = GetTranslationIntoCache(context, msg);
    if (len < 0)
      Panic("Failed to get translated string after clearing cache.");
  }

  auto cit = s_translation_string_map.find(context);
  if (cit == s_translation_string_map.end())
    cit = s_translation_string_map.emplace(std::string(context), TranslationStringMap()).first;

  const u32 pos = s_translation_string_cache_pos;
  const u32 length = static_cast<u32>(len);
  cit->second.emplace(std::string(msg), std::make_pair(pos, length));

  char* const text = s_translation_string_cache.get() + pos;
  text[length] = '\0';
  s_translation_string_cache_pos = pos + length + 1;
  return std::string_view(text, length);
}
} // namespace Host

std::string_view Host::TranslateToStringView(std::string_view context, std::string_view msg)
{
  return msg.empty() ? std::string_view() : GetTranslatedStringView(context, msg);
}

const char* Host::TranslateToCString(std::string_view context, std::string_view msg)
{
  // Every cached translation is followed by its NUL.
  return msg.empty() ? "" : GetTranslatedStringView(context, msg).data();
}

std::string Host::TranslateToString(std::string_view context, std::string_view msg)
{
  return msg.empty() ? std::string() : std::string(GetTranslatedStringView(context, msg));
}

void Host::ClearTranslationCache()
{
  const std::unique_lock lock(s_translation_string_mutex);
  ClearTranslationCacheLocked();
}
