#pragma once

#include "common/types.h"

#include <string>

// Disc changes for multi-disc content through the frontend's extended disk control interface.
namespace LibretroDiskControl
{
// Hands the extended disk control interface to the frontend.
void Register();

// The image a boot of content_path starts with: the one the frontend chose before loading when it named this
// content and the image exists, else the first (with a warning).
u32 GetInitialDiscIndex(const std::string& content_path);

// Forgets the tray, the chosen image and the initial image at unload, so that they do not reach the next content.
void Reset();
} // namespace LibretroDiskControl
