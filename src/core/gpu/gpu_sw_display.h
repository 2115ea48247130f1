// The software renderer's display picture made on the CPU, for a host that has no GPU device: the display path's
// steps (copy-out of the 15- or 24-bit area, chroma smoothing, deinterlacing with its field history) with the pixels
// the core's own device (Vulkan) gives for them, as XRGB8888 rows.
#pragma once

#include "common/types.h"

#include "core/gpu/gpu_field_ring.h"
#include "core/types.h"

#include <array>
#include <vector>

class GPUSWDisplay
{
public:
  // A picture of XRGB8888 words (top byte 0), rows packed.
  struct Image
  {
    std::vector<u32> pixels;
    u32 width = 0;
    u32 height = 0;

    bool IsEmpty() const { return width == 0 || height == 0; }
  };

  // The picture to present; empty when nothing is displayed.
  const Image& GetPicture() const { return m_picture; }

  // Nothing is displayed.
  void Clear();
  // Forgets the fields and the woven picture that deinterlacing keeps between frames.
  void DropHistory();

  // How CopyOut converts its rows, all to the same pixels: one pixel at a time, or in SSE2 or AVX2 vectors.
  enum class CopyForm : u8
  {
    Scalar,
    SSE2,
    AVX2,
  };
  // Chooses the form (AVX2 only where the host has it, SSE2 in its place); returns the form now used. The widest the
  // host has is the default.
  static CopyForm SetCopyForm(CopyForm form);

  // Takes the VRAM rectangle as the picture. Rows step by 2^line_skip; columns and rows wrap.
  void CopyOut(u32 src_x, u32 src_y, u32 skip_x, u32 width, u32 height, u32 line_skip, bool is_24bit);
  // Turns the picture, one field, the one of that frame number, into the mode's output.
  void Deinterlace(DisplayDeinterlacingMode mode, u32 field, u32 frame);
  // Gives each pixel of a 24-bit picture the colour of the 2x2 blocks around it and keeps its brightness.
  void SmoothChroma();

private:
  // The picture as a device pass reads it: 15-bit VRAM pixels of a 16-bit texture become each channel's nearest
  // eight-bit value, which differs in places from the widening of a direct read.
  void ExtractField(Image* out) const;

  // Where the field of the frame goes among the slots kept fields take.
  u32 StoreField(u32 frame, u32 slots);
  void Weave(u32 field);
  void Blend(u32 frame);
  void Adaptive(u32 field, u32 frame);

  Image m_picture;
  // The VRAM pixels of a 15-bit picture not yet through a pass; empty otherwise.
  std::vector<u16> m_picture15;

  std::array<Image, 4> m_fields;
  GPUFieldRing m_field_ring;
  Image m_woven;
  Image m_output;
  // Chroma smoothing's block averages, three channels each.
  std::vector<float> m_blocks;
};
