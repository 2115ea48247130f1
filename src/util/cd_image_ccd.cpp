#include "common/error.h"

#include "util/cd_image.h"

// STAND-IN(cd_image_ccd): refuses every file / the CloneCD image replaces it.
std::unique_ptr<CDImage> CDImage::OpenCCDImage(const char* path, Error* error)
{
  Error::SetStringView(error, "CloneCD images are not supported yet.");
  return {};
}
