#include "util/postprocessing.h"

// Stand-in: there is no GPU device to run shaders on yet, so there are no chains to load or drop.

void PostProcessing::Initialize() {}

void PostProcessing::Shutdown() {}

void PostProcessing::UpdateSettings() {}
