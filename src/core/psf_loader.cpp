#include "core/psf_loader.h"

#include "common/error.h"

// Stand-in until the PSF loader lands.
bool PSFLoader::Load(const std::string& path, Error* error)
{
  Error::SetStringView(error, "PSF files cannot be loaded yet.");
  return false;
}
