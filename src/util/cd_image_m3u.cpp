#include "common/error.h"

#include "util/cd_image.h"

// STAND-IN(cd_image_m3u): refuses every file / the M3U playlist image replaces it.
std::unique_ptr<CDImage> CDImage::OpenM3uImage(const char* path, bool allow_patches, Error* error)
{
  Error::SetStringView(error, "M3U playlist images are not supported yet.");
  return {};
}
