#pragma once

#include "common/types.h"

#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

// An RGBA8 picture: rows top to bottom without padding, each pixel one u32 whose bytes in memory are R, G, B, A.
// PNG, JPEG and WebP are loaded and saved, the format chosen by the file name's extension.
class RGBA8Image
{
public:
  static constexpr u32 PIXEL_SIZE = 4;

  // Loaders refuse larger images before allocating anything for them.
  static constexpr u32 MAX_PIXELS = 16384 * 8192;

  RGBA8Image();
  RGBA8Image(u32 width, u32 height);
  RGBA8Image(u32 width, u32 height, const u32* pixels);
  RGBA8Image(u32 width, u32 height, std::vector<u32> pixels);

  // Moves copy as well: the source keeps its pixels.
  RGBA8Image(const RGBA8Image& copy);
  RGBA8Image& operator=(const RGBA8Image& copy);

  ALWAYS_INLINE u32 GetWidth() const { return m_width; }
  ALWAYS_INLINE u32 GetHeight() const { return m_height; }
  ALWAYS_INLINE const u32* GetPixels() const { return m_pixels.data(); }
  ALWAYS_INLINE u32* GetPixels() { return m_pixels.data(); }
  ALWAYS_INLINE u32 GetPitch() const { return m_width * PIXEL_SIZE; }
  ALWAYS_INLINE bool IsValid() const { return (m_width > 0 && m_height > 0); }

  // Replaces the image; pixels must hold width * height entries.
  void SetPixels(u32 width, u32 height, std::vector<u32> pixels);

  bool LoadFromFile(const char* path);
  bool LoadFromFile(std::string_view filename, std::FILE* fp);
  bool LoadFromBuffer(std::string_view filename, const void* data, size_t size);

  // quality is a percentage, 0 to 100.
  bool SaveToFile(const char* path, u8 quality) const;
  bool SaveToFile(std::string_view filename, std::FILE* fp, u8 quality) const;
  std::optional<std::vector<u8>> SaveToBuffer(std::string_view filename, u8 quality) const;

private:
  u32 m_width = 0;
  u32 m_height = 0;
  std::vector<u32> m_pixels;
};
