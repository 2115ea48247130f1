#include "util/postprocessing.h"

// STAND-IN(postprocessing): there is no GPU device to run shaders on, so there are no chains to load or drop.

void PostProcessing::Initialize() {}

void PostProcessing::Shutdown() {}

void PostProcessing::UpdateSettings() {}
