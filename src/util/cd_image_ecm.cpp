#include "common/error.h"

#include "util/cd_image.h"

// STAND-IN(cd_image_ecm): refuses every file / the ECM image replaces it.
std::unique_ptr<CDImage> CDImage::OpenEcmImage(const char* path, Error* error)
{
  Error::SetStringView(error, "ECM images are not supported yet.");
  return {};
}
