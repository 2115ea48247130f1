#pragma once

// Post-processing shader chains applied to the display.
namespace PostProcessing
{
void Initialize();
void Shutdown();

// Re-reads the chains from the settings.
void UpdateSettings();
} // namespace PostProcessing
