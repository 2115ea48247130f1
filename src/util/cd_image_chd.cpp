#include "common/error.h"

#include "util/cd_image.h"

// STAND-IN(cd_image_chd): refuses every file / the CHD image replaces it.
std::unique_ptr<CDImage> CDImage::OpenCHDImage(const char* path, Error* error)
{
  Error::SetStringView(error, "CHD images are not supported yet.");
  return {};
}
