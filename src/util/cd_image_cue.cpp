#include "common/error.h"

#include "util/cd_image.h"

// STAND-IN(cd_image_cue): refuses every file / the cue sheet image replaces it.
std::unique_ptr<CDImage> CDImage::OpenCueSheetImage(const char* path, Error* error)
{
  Error::SetStringView(error, "Cue sheet images are not supported yet.");
  return {};
}
