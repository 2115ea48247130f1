#pragma once

#include <string>

class Error;

namespace PSFLoader
{

// Puts a PSF or MiniPSF file and its libraries into guest memory and sets the start registers.
bool Load(const std::string& path, Error* error);

} // namespace PSFLoader
