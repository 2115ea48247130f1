#pragma once

#include "common/types.h"

// Disc changes for multi-disc content through the frontend's extended disk control interface.
namespace LibretroDiskControl
{
// Hands the extended disk control interface to the frontend.
void Register();

// The image the next boot starts with, as the frontend chose it before loading.
u32 GetInitialDiscIndex();
} // namespace LibretroDiskControl
