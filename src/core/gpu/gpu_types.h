#pragma once

#include "common/types.h"

// Register layouts shared by the GPU, its command records and the renderers. The bit-fields are allocated from bit
// 0 upwards (the x86-64 ABI), so each union reads and writes the register's raw value through `bits`.

static constexpr u32 VRAM_WIDTH = 1024;
static constexpr u32 VRAM_HEIGHT = 512;
static constexpr u32 VRAM_SIZE = VRAM_WIDTH * VRAM_HEIGHT * sizeof(u16);
static constexpr u32 VRAM_WIDTH_MASK = VRAM_WIDTH - 1;
static constexpr u32 VRAM_HEIGHT_MASK = VRAM_HEIGHT - 1;
static constexpr u32 GPU_CLUT_SIZE = 256;

enum class GPUPrimitive : u8
{
  Reserved = 0,
  Polygon = 1,
  Line = 2,
  Rectangle = 3,
};

enum class GPUDrawRectangleSize : u8
{
  Variable = 0,
  R1x1 = 1,
  R8x8 = 2,
  R16x16 = 3,
};

enum class GPUTransparencyMode : u8
{
  HalfBackgroundPlusHalfForeground = 0,
  BackgroundPlusForeground = 1,
  BackgroundMinusForeground = 2,
  BackgroundPlusQuarterForeground = 3,
  // Opaque drawing: no blend equation applies.
  Disabled = 4,
};

enum class GPUTextureMode : u8
{
  Palette4Bit = 0,
  Palette8Bit = 1,
  Direct16Bit = 2,
  Reserved_Direct16Bit = 3,
};

// How the hardware renderer draws a batch: its blending pass, and how its texels are read.
enum class GPUBatchRenderMode : u8
{
  NoTransparency,
  TransparentSinglePass,
  OpaquePass,
  TransparentPass,
  ShaderBlend,
  MaxCount,
};

enum class GPUBatchTextureMode : u8
{
  Palette4Bit,
  Palette8Bit,
  Direct16Bit,
  Disabled,
  SpritePalette4Bit,
  SpritePalette8Bit,
  SpriteDirect16Bit,
  MaxCount,
};

// One batch pipeline of the hardware renderer: its slot in the pipeline table and what its shaders are made for.
struct GPUBatchKey
{
  static constexpr u32 NUM_TRANSPARENCY_MODES = 5;
  static constexpr u32 NUM_RENDER_MODES = static_cast<u32>(GPUBatchRenderMode::MaxCount);
  static constexpr u32 NUM_TEXTURE_MODES = static_cast<u32>(GPUBatchTextureMode::MaxCount);
  // [depth test 2][transparency 5][render mode 5][texture mode 7][dithering 2][interlacing 2][check mask 2]
  static constexpr u32 COUNT = 2 * NUM_TRANSPARENCY_MODES * NUM_RENDER_MODES * NUM_TEXTURE_MODES * 8;

  // The PGXP depth test; the shader tests it only where depth is an image beside the colour.
  bool depth_test : 1 = false;
  GPUTransparencyMode transparency : 3 = GPUTransparencyMode::Disabled;
  GPUBatchRenderMode render_mode : 3 = GPUBatchRenderMode::NoTransparency;
  // A sprite mode samples as its plain mode, with the sprite texture filter.
  GPUBatchTextureMode texture_mode : 3 = GPUBatchTextureMode::Disabled;
  bool dithering : 1 = false;
  bool interlacing : 1 = false;
  bool check_mask : 1 = false;

  constexpr bool IsTextured() const { return (texture_mode != GPUBatchTextureMode::Disabled); }
  constexpr bool IsSprite() const { return (texture_mode >= GPUBatchTextureMode::SpritePalette4Bit); }
  constexpr GPUBatchTextureMode GetSampledTextureMode() const
  {
    return IsSprite() ? static_cast<GPUBatchTextureMode>(static_cast<u32>(texture_mode) -
                                                         static_cast<u32>(GPUBatchTextureMode::SpritePalette4Bit))
                      : texture_mode;
  }
  constexpr bool IsPalette() const
  {
    const GPUBatchTextureMode mode = GetSampledTextureMode();
    return (mode == GPUBatchTextureMode::Palette4Bit || mode == GPUBatchTextureMode::Palette8Bit);
  }

  constexpr u32 Index() const
  {
    u32 index = depth_test ? 1u : 0u;
    index = index * NUM_TRANSPARENCY_MODES + static_cast<u32>(transparency);
    index = index * NUM_RENDER_MODES + static_cast<u32>(render_mode);
    index = index * NUM_TEXTURE_MODES + static_cast<u32>(texture_mode);
    index = index * 2 + (dithering ? 1u : 0u);
    index = index * 2 + (interlacing ? 1u : 0u);
    return index * 2 + (check_mask ? 1u : 0u);
  }

  static constexpr GPUBatchKey FromIndex(u32 index)
  {
    GPUBatchKey key;
    key.check_mask = ((index & 1u) != 0);
    key.interlacing = ((index & 2u) != 0);
    key.dithering = ((index & 4u) != 0);
    index >>= 3;
    key.texture_mode = static_cast<GPUBatchTextureMode>(index % NUM_TEXTURE_MODES);
    index /= NUM_TEXTURE_MODES;
    key.render_mode = static_cast<GPUBatchRenderMode>(index % NUM_RENDER_MODES);
    index /= NUM_RENDER_MODES;
    key.transparency = static_cast<GPUTransparencyMode>(index % NUM_TRANSPARENCY_MODES);
    key.depth_test = (index >= NUM_TRANSPARENCY_MODES);
    return key;
  }
};
static_assert(sizeof(GPUBatchKey) == 2);
static_assert(GPUBatchKey::FromIndex(GPUBatchKey::COUNT - 1).Index() == GPUBatchKey::COUNT - 1);

// GP0 render command word: what kind of primitive and how it is shaded.
union GPURenderCommand
{
  u32 bits;

  struct
  {
    u32 color_for_first_vertex : 24;
    u32 raw_texture_enable : 1;
    u32 transparency_enable : 1;
    u32 texture_enable : 1;
    u32 quad_polygon : 1;   // polygons; the poly-line flag of lines, the low size bit of rectangles
    u32 shading_enable : 1; // polygons and lines; the high size bit of rectangles
    u32 primitive : 3;
  };
  struct
  {
    u32 : 27;
    u32 polyline : 1;
    u32 : 4;
  };
  struct
  {
    u32 : 27;
    u32 rectangle_size : 2;
    u32 : 3;
  };

  ALWAYS_INLINE GPUPrimitive GetPrimitive() const { return static_cast<GPUPrimitive>(primitive); }
  ALWAYS_INLINE GPUDrawRectangleSize GetRectangleSize() const
  {
    return static_cast<GPUDrawRectangleSize>(rectangle_size);
  }
};
static_assert(sizeof(GPURenderCommand) == sizeof(u32));

// GP0 E1 draw mode; 14 bits are used.
union GPUDrawModeReg
{
  static constexpr u16 MASK = 0x3FFF;
  static constexpr u16 TEXTURE_PAGE_MASK = 0x1F;
  static constexpr u16 TEXTURE_PAGE_AND_MODE_MASK = 0x19F;
  static constexpr u16 TEXTURE_DISABLE_BIT = 0x800;

  u16 bits;

  struct
  {
    u16 texture_page_x_base : 4;
    u16 texture_page_y_base : 1;
    u16 transparency_mode : 2;
    u16 texture_mode : 2;
    u16 dither_enable : 1;
    u16 draw_to_displayed_field : 1;
    u16 texture_page_y_base_2 : 1; // the upper bank
    u16 texture_x_flip : 1;
    u16 texture_y_flip : 1;
    u16 : 2;
  };

  ALWAYS_INLINE GPUTransparencyMode GetTransparencyMode() const
  {
    return static_cast<GPUTransparencyMode>(transparency_mode);
  }
  ALWAYS_INLINE GPUTextureMode GetTextureMode() const { return static_cast<GPUTextureMode>(texture_mode); }

  // The page's top-left corner in VRAM pixels.
  ALWAYS_INLINE u32 GetTexturePageBaseX() const { return static_cast<u32>(texture_page_x_base) * 64; }
  ALWAYS_INLINE u32 GetTexturePageBaseY() const { return static_cast<u32>(texture_page_y_base) * 256; }
};
static_assert(sizeof(GPUDrawModeReg) == sizeof(u16));

// Where a palette lives in VRAM: x in units of 16 pixels, y in lines.
union GPUTexturePaletteReg
{
  static constexpr u16 MASK = 0x7FFF;

  // Entries of a palette for the 4-bit and 8-bit texture modes.
  static constexpr u32 palette_widths[2] = {16, 256};

  u16 bits;

  struct
  {
    u16 x : 6;
    u16 y : 9;
    u16 : 1;
  };

  ALWAYS_INLINE u32 GetXBase() const { return static_cast<u32>(x) * 16; }
  ALWAYS_INLINE u32 GetYBase() const { return static_cast<u32>(y); }
};
static_assert(sizeof(GPUTexturePaletteReg) == sizeof(u16));

// The texture window as the rasteriser applies it: u' = (u AND and_x) OR or_x, v likewise.
struct GPUTextureWindow
{
  u8 and_x;
  u8 and_y;
  u8 or_x;
  u8 or_y;
};
static_assert(sizeof(GPUTextureWindow) == 4);
