// Warnings about peers for the program's log. Kept apart from platform.h, whose trace Log would clash with the
// program's Log namespace.
#pragma once

#include <string_view>

void GGPOWarning(std::string_view text);
