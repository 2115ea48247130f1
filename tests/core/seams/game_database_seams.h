#pragma once

#include "common/types.h"

// Calls of the game database that its tests count; each is passed on to the real function.
namespace GameDatabaseSeams
{
extern u32 yaml_parse_calls;
} // namespace GameDatabaseSeams
