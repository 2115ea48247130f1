#pragma once

#include <string>
#include <string_view>

// Translation of user-visible texts, looked up by context and source text.
// Returned texts stay valid for the life of the process.
namespace Host
{
std::string_view TranslateToStringView(std::string_view context, std::string_view msg);
const char* TranslateToCString(std::string_view context, std::string_view msg);
std::string TranslateToString(std::string_view context, std::string_view msg);
} // namespace Host
