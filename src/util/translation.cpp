#include "util/translation.h"

#include <mutex>
#include <string>
#include <unordered_set>

// No translations are available yet: every text translates to itself. The texts are kept in a
// node-based set so that the NUL-terminated copies handed out never move.

namespace Host
{
static std::mutex s_translation_mutex;
static std::unordered_set<std::string> s_translation_strings;
} // namespace Host

std::string_view Host::TranslateToStringView(std::string_view context, std::string_view msg)
{
  return TranslateToCString(context, msg);
}

const char* Host::TranslateToCString([[maybe_unused]] std::string_view context, std::string_view msg)
{
  if (msg.empty())
    return "";

  std::unique_lock lock(s_translation_mutex);
  return s_translation_strings.emplace(msg).first->c_str();
}

std::string Host::TranslateToString([[maybe_unused]] std::string_view context, std::string_view msg)
{
  return std::string(msg);
}
