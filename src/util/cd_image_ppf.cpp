#include "util/cd_image.h"

// STAND-IN(cd_image_ppf): hands the image back unpatched / the PPF patch overlay replaces it.
std::unique_ptr<CDImage> CDImage::OverlayPPFPatch(const char* path, std::unique_ptr<CDImage> parent,
                                                  ProgressCallback* progress)
{
  return parent;
}
