/*
 * Puts the device's textures, samplers, texel buffers and readback targets on OpenGL objects, with
 * each class holding the GL names it works with. Textures and download textures are made through
 * static Create functions that return a unique_ptr, while a texture buffer is constructed first
 * and then set up by CreateBuffer, which can report failure. Map and Unmap work in pairs, and a
 * texture keeps the mapped region in its own fields because Unmap takes no arguments.
 */
#pragma once

#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/gpu_texture.h"
#include "util/gpu_device/opengl/opengl_loader.h"

#include <memory>

/* An incomplete type is enough for the unique_ptr below only because the constructor and
   destructor of OpenGLTextureBuffer are defined out of line; an inline destructor would need the
   full class here. */
class OpenGLStreamBuffer;

class OpenGLTexture final : public GPUTexture
{
public:
  struct FormatMapping
  {
    GLenum gl_internal_format;
    GLenum gl_format;
    GLenum gl_type;
  };

  OpenGLTexture(u32 width, u32 height, u32 layers, u32 levels, u32 samples, Type type, Format format, GLuint id);
  ~OpenGLTexture() override;

  static const FormatMapping& GetPixelFormatMapping(Format format, bool gles);
  /* Takes the flag as an argument so that it can be asked before a texture exists; the member
     overload passes the object's own state. */
  static bool UseTextureStorage(bool multisampled);

  static std::unique_ptr<OpenGLTexture> Create(u32 width, u32 height, u32 layers, u32 levels, u32 samples, Type type,
                                               Format format, const void* data, u32 data_pitch);

  ALWAYS_INLINE GLuint GetGLId() const { return m_id; }
  bool UseTextureStorage() const { return UseTextureStorage(IsMultisampled()); }
  /* Multisampling is tested first, so a multisampled texture gets the multisample target even if
     it also has layers. */
  GLenum GetGLTarget() const
  {
    return (IsMultisampled() ? GL_TEXTURE_2D_MULTISAMPLE : (IsTextureArray() ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D));
  }

  bool Update(u32 x, u32 y, u32 width, u32 height, const void* data, u32 pitch, u32 layer = 0, u32 level = 0) override;
  bool Map(void** map, u32* map_stride, u32 x, u32 y, u32 width, u32 height, u32 layer = 0, u32 level = 0) override;
  void Unmap() override;
  void SetDebugName(std::string_view name) override;

  void CommitClear();

private:
  GLuint m_id = 0;

  u32 m_map_offset = 0;
  /* The narrow types limit a mapped region to coordinates and sizes of 65535, and to layer and
     level 255. */
  u16 m_map_x = 0;
  u16 m_map_y = 0;
  u16 m_map_width = 0;
  u16 m_map_height = 0;
  u8 m_map_layer = 0;
  u8 m_map_level = 0;
};

class OpenGLSampler final : public GPUSampler
{
public:
  explicit OpenGLSampler(GLuint id);
  ~OpenGLSampler() override;

  ALWAYS_INLINE GLuint GetID() const { return m_id; }

  void SetDebugName(std::string_view name) override;

private:
  GLuint m_id;
};

class OpenGLTextureBuffer final : public GPUTextureBuffer
{
public:
  OpenGLTextureBuffer(Format format, u32 size_in_elements);
  ~OpenGLTextureBuffer() override;

  ALWAYS_INLINE OpenGLStreamBuffer* GetBuffer() const { return m_buffer.get(); }
  ALWAYS_INLINE GLuint GetTextureId() const { return m_texture_id; }

  bool CreateBuffer();

  void* Map(u32 required_elements) override;
  void Unmap(u32 used_elements) override;
  void SetDebugName(std::string_view name) override;

private:
  std::unique_ptr<OpenGLStreamBuffer> m_buffer;
  GLuint m_texture_id = 0;
};

class OpenGLDownloadTexture final : public GPUDownloadTexture
{
public:
  ~OpenGLDownloadTexture() override;

  static std::unique_ptr<OpenGLDownloadTexture> Create(u32 width, u32 height, GPUTexture::Format format, void* memory,
                                                       u32 memory_size, u32 memory_pitch);

  /* Zero is never the name of a GL buffer object, so it marks the case without one. */
  ALWAYS_INLINE bool UsesPixelPackBuffer() const { return (m_buffer_id != 0); }

  void CopyFromTexture(u32 dst_x, u32 dst_y, GPUTexture* src, u32 src_x, u32 src_y, u32 width, u32 height,
                       u32 src_layer, u32 src_level, bool use_transfer_pitch) override;
  bool Map(u32 x, u32 y, u32 width, u32 height) override;
  void Unmap() override;
  void Flush() override;
  void SetDebugName(std::string_view name) override;

private:
  OpenGLDownloadTexture(u32 width, u32 height, GPUTexture::Format format, bool imported, GLuint buffer_id,
                        u8* cpu_buffer, u32 buffer_size, const u8* map_ptr, u32 map_pitch);

  GLuint m_buffer_id = 0;
  u32 m_buffer_size = 0;
  GLsync m_sync = nullptr;
  u8* m_cpu_buffer = nullptr;
};
