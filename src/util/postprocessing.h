#pragma once

// Post-processing shader chains applied to the display.
namespace PostProcessing
{
void Initialize();
void Shutdown();
} // namespace PostProcessing
