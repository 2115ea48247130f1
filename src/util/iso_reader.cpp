/*
 * Answers each call with failure: Open and ReadFile put a message in the error and leave their
 * other arguments untouched, while FileExists just returns false.
 */
#include "util/iso_reader.h"

#include "common/error.h"

IsoReader::IsoReader() = default;

IsoReader::~IsoReader() = default;

bool IsoReader::Open(CDImage* image, u32 track_number, Error* error)
{
  Error::SetStringView(error, "The ISO 9660 reader is not available yet.");
  return false;
}

bool IsoReader::ReadFile(std::string_view path, std::vector<u8>* data, Error* error)
{
  Error::SetStringView(error, "The ISO 9660 reader is not available yet.");
  return false;
}

bool IsoReader::FileExists(std::string_view path, Error* error)
{
  return false;
}
