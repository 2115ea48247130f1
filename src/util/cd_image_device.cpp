#include "common/error.h"

#include "util/cd_image.h"

// STAND-IN(cd_image_device): knows no optical drive / the physical drive image replaces it.
bool CDImage::IsDeviceName(const char* path)
{
  return false;
}

std::vector<std::pair<std::string, std::string>> CDImage::GetDeviceList()
{
  return {};
}

std::unique_ptr<CDImage> CDImage::OpenDeviceImage(const char* path, Error* error)
{
  Error::SetStringView(error, "Physical drive images are not supported yet.");
  return {};
}
