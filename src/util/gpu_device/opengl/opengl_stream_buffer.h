#pragma once

#include "common/types.h"

#include "util/gpu_device/opengl/opengl_loader.h"

#include <array>
#include <memory>
#include <string_view>

// A ring buffer for data the CPU writes once per use. With buffer storage it is one persistently mapped buffer
// fenced in blocks; otherwise a plain buffer respecified from a CPU copy at every unmap.
class OpenGLStreamBuffer
{
public:
  struct MappingResult
  {
    void* pointer;
    u32 buffer_offset;
    // buffer_offset / alignment.
    u32 index_aligned;
    // Units of the alignment that may be written from pointer.
    u32 space_aligned;
  };

  virtual ~OpenGLStreamBuffer();

  ALWAYS_INLINE GLuint GetGLBufferId() const { return m_buffer_id; }
  ALWAYS_INLINE GLenum GetGLTarget() const { return m_target; }
  ALWAYS_INLINE u32 GetSize() const { return m_size; }

  void Bind();
  void Unbind();
  void SetDebugName(std::string_view name);

  virtual MappingResult Map(u32 alignment, u32 min_size) = 0;
  // Commits used_size bytes; returns where they start in the buffer.
  virtual u32 Unmap(u32 used_size) = 0;
  // The most one map may ask for.
  virtual u32 GetChunkSize() const = 0;

  // The new buffer stays bound to its target.
  static std::unique_ptr<OpenGLStreamBuffer> Create(GLenum target, u32 size);

protected:
  OpenGLStreamBuffer(GLenum target, GLuint buffer_id, u32 size);

  GLenum m_target;
  GLuint m_buffer_id;
  u32 m_size;
};
