#include "common/error.h"

#include "util/cd_image.h"

// STAND-IN(cd_image_pbp): refuses every file / the PBP image replaces it.
std::unique_ptr<CDImage> CDImage::OpenPBPImage(const char* path, Error* error)
{
  Error::SetStringView(error, "PBP images are not supported yet.");
  return {};
}
