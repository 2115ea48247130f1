#pragma once

#include "common/types.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

// The part of every back end's texture that all of them share: shape, format and the clear recorded for it.
class GPUTexture
{
public:
  static constexpr u32 MAX_WIDTH = 65535;
  static constexpr u32 MAX_HEIGHT = 65535;
  static constexpr u32 MAX_LAYERS = 255;
  static constexpr u32 MAX_LEVELS = 255;
  static constexpr u32 MAX_SAMPLES = 255;

  enum class Type : u8
  {
    Unknown,
    RenderTarget,
    DepthStencil,
    Texture,
    DynamicTexture,
    RWTexture,
  };

  enum class Format : u8
  {
    Unknown,
    RGBA8,
    BGRA8,
    RGB565,
    RGB5551,
    R8,
    D16,
    D24S8,
    D32F,
    D32FS8S,
    R16,
    R16I,
    R16U,
    R16F,
    R32I,
    R32U,
    R32F,
    RG8,
    RG16,
    RG16F,
    RG32F,
    RGBA16,
    RGBA16F,
    RGBA32F,
    RGB10A2,
    MaxCount,
  };

  enum class ContentState : u8
  {
    Valid,
    ClearPending,
    Invalidated,
  };

  // Copies would upset the VRAM count.
  GPUTexture(const GPUTexture&) = delete;
  GPUTexture& operator=(const GPUTexture&) = delete;
  virtual ~GPUTexture();

  static const char* GetFormatName(Format format);
  static u32 GetPixelSize(Format format);
  static u32 GetCompressedBytesPerBlock(Format format);
  static u32 GetCompressedBlockSize(Format format);
  static bool IsCompressedFormat(Format format);
  static bool IsDepthFormat(Format format);
  static bool IsDepthStencilFormat(Format format);

  static u32 CalcUploadPitch(Format format, u32 width);
  static u32 CalcUploadRowLengthFromPitch(Format format, u32 pitch);
  static u32 CalcUploadSize(Format format, u32 height, u32 pitch);

  // Checks a shape against the format limits and the device's; logs the first rule it breaks.
  static bool ValidateConfig(u32 width, u32 height, u32 layers, u32 levels, u32 samples, Type type, Format format);

  // Turns read-back pixels into RGBA8; 16-bit formats get a new, tightly packed buffer and stride.
  static bool ConvertTextureDataToRGBA8(u32 width, u32 height, std::vector<u32>& texture_data, u32& texture_data_stride,
                                        Format format);

  // Reverses the row order in place.
  static void FlipTextureDataRGBA8(u32 width, u32 height, u8* texture_data, u32 texture_data_stride);

  ALWAYS_INLINE u32 GetWidth() const { return m_width; }
  ALWAYS_INLINE u32 GetHeight() const { return m_height; }
  ALWAYS_INLINE u32 GetLayers() const { return m_layers; }
  ALWAYS_INLINE u32 GetLevels() const { return m_levels; }
  ALWAYS_INLINE u32 GetSamples() const { return m_samples; }
  ALWAYS_INLINE Type GetType() const { return m_type; }
  ALWAYS_INLINE Format GetFormat() const { return m_format; }
  ALWAYS_INLINE ContentState GetState() const { return m_state; }
  ALWAYS_INLINE u32 GetClearValue() const { return m_clear_value; }
  ALWAYS_INLINE u32 GetClearColor() const { return m_clear_value; }
  float GetClearDepth() const;
  std::array<float, 4> GetUNormClearColor() const;

  ALWAYS_INLINE u32 GetMipWidth(u32 level) const { return std::max<u32>(m_width >> level, 1u); }
  ALWAYS_INLINE u32 GetMipHeight(u32 level) const { return std::max<u32>(m_height >> level, 1u); }

  ALWAYS_INLINE bool IsTextureArray() const { return (m_layers > 1); }
  ALWAYS_INLINE bool IsMultisampled() const { return (m_samples > 1); }
  ALWAYS_INLINE bool IsRenderTarget() const { return (m_type == Type::RenderTarget); }
  ALWAYS_INLINE bool IsDepthStencil() const { return (m_type == Type::DepthStencil); }
  ALWAYS_INLINE bool IsRenderTargetOrDepthStencil() const
  {
    return (m_type == Type::RenderTarget || m_type == Type::DepthStencil);
  }
  ALWAYS_INLINE bool IsRWTexture() const { return (m_type == Type::RWTexture); }

  ALWAYS_INLINE void SetState(ContentState state) { m_state = state; }
  ALWAYS_INLINE void SetClearValue(u32 value) { m_clear_value = value; }
  ALWAYS_INLINE void SetClearColor(u32 rgba8)
  {
    m_state = ContentState::ClearPending;
    m_clear_value = rgba8;
  }
  void SetClearDepth(float depth);

  u32 CalcUploadPitch(u32 width) const { return CalcUploadPitch(m_format, width); }
  u32 CalcUploadRowLengthFromPitch(u32 pitch) const { return CalcUploadRowLengthFromPitch(m_format, pitch); }
  u32 CalcUploadSize(u32 height, u32 pitch) const { return CalcUploadSize(m_format, height, pitch); }

  // Bytes of every level, layer and sample.
  size_t GetVRAMUsage() const;

  virtual bool Update(u32 x, u32 y, u32 width, u32 height, const void* data, u32 pitch, u32 layer = 0,
                      u32 level = 0) = 0;
  virtual bool Map(void** map, u32* map_stride, u32 x, u32 y, u32 width, u32 height, u32 layer = 0, u32 level = 0) = 0;
  virtual void Unmap() = 0;

  // Makes contents drawn or copied into the texture visible to shaders that sample it.
  virtual void MakeReadyForSampling();

  virtual void SetDebugName(std::string_view name) = 0;

protected:
  GPUTexture(u16 width, u16 height, u8 layers, u8 levels, u8 samples, Type type, Format format);

  u16 m_width;
  u16 m_height;
  u8 m_layers;
  u8 m_levels;
  u8 m_samples;
  Type m_type;
  Format m_format;
  ContentState m_state = ContentState::Valid;
  u32 m_clear_value = 0;
};

// A buffer the device copies texture rectangles into, so that the CPU can read them.
class GPUDownloadTexture
{
public:
  virtual ~GPUDownloadTexture();

  // Bytes for height rows of width pixels, each row padded to pitch_align (a power of two).
  static u32 GetBufferSize(u32 width, u32 height, GPUTexture::Format format, u32 pitch_align = 1);

  u32 GetTransferPitch(u32 width, u32 pitch_align) const;
  void GetTransferSize(u32 x, u32 y, u32 width, u32 height, u32 pitch, u32* copy_offset, u32* copy_size,
                       u32* copy_rows) const;

  // Waits for outstanding copies and copies the rectangle out at out_stride bytes per row.
  bool ReadTexels(u32 x, u32 y, u32 width, u32 height, void* out_ptr, u32 out_stride);

  ALWAYS_INLINE u32 GetWidth() const { return m_width; }
  ALWAYS_INLINE u32 GetHeight() const { return m_height; }
  ALWAYS_INLINE GPUTexture::Format GetFormat() const { return m_format; }
  ALWAYS_INLINE bool NeedsFlush() const { return m_needs_flush; }
  ALWAYS_INLINE bool IsMapped() const { return (m_map_pointer != nullptr); }
  ALWAYS_INLINE bool IsImported() const { return m_is_imported; }
  ALWAYS_INLINE const u8* GetMapPointer() const { return m_map_pointer; }
  ALWAYS_INLINE u32 GetMapPitch() const { return m_current_pitch; }

  virtual void CopyFromTexture(u32 dst_x, u32 dst_y, GPUTexture* src, u32 src_x, u32 src_y, u32 width, u32 height,
                               u32 src_layer, u32 src_level, bool use_transfer_pitch = true) = 0;
  virtual bool Map(u32 x, u32 y, u32 width, u32 height) = 0;
  virtual void Unmap() = 0;
  virtual void Flush() = 0;
  virtual void SetDebugName(std::string_view name) = 0;

protected:
  GPUDownloadTexture(u32 width, u32 height, GPUTexture::Format format, bool is_imported);

  u32 m_width;
  u32 m_height;
  GPUTexture::Format m_format;
  const u8* m_map_pointer = nullptr;
  u32 m_current_pitch = 0;
  bool m_is_imported;
  bool m_needs_flush = false;
};
