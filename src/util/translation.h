#pragma once

#include "common/types.h"

#include <cstddef>
#include <string>
#include <string_view>

// Translation of user-visible texts, looked up by a context and the source text itself. Every translation is kept in
// one process-wide cache, so callers can hold the returned texts without owning them: a handed-out text stays valid
// for the life of the process, also after the cache is cleared or runs full.
namespace Host
{
std::string_view TranslateToStringView(std::string_view context, std::string_view msg);
// NUL-terminated.
const char* TranslateToCString(std::string_view context, std::string_view msg);
std::string TranslateToString(std::string_view context, std::string_view msg);

// Implemented by the frontend: the message with every "%n" replaced by the count.
std::string TranslatePluralToString(const char* context, const char* msg, const char* disambiguation, int count);

// Forgets every cached translation; the next lookups ask the frontend again.
void ClearTranslationCache();

namespace Internal
{
// Implemented by the frontend: writes the translation of msg into the buffer (no terminator, at most buffer_size
// bytes) and returns its length, or a negative number when it does not fit.
s32 GetTranslatedStringImpl(std::string_view context, std::string_view msg, char* buffer, size_t buffer_size);
} // namespace Internal
} // namespace Host
