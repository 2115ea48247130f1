#include "common/error.h"

#include "util/cd_image.h"

// STAND-IN(cd_image_mds): refuses every file / the MDS image replaces it.
std::unique_ptr<CDImage> CDImage::OpenMdsImage(const char* path, Error* error)
{
  Error::SetStringView(error, "MDS images are not supported yet.");
  return {};
}
