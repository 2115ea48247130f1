/*
 * Streams CPU data into GL buffers through Map(), a write, then Unmap(), which returns the byte
 * offset of the data. Create() prefers a persistently mapped ring, split into blocks that fences
 * guard so that the CPU doesn't overwrite data the GPU may still read. If buffer storage is
 * unavailable or fails, it falls back to a CPU-side copy uploaded by glBufferData on each
 * non-empty Unmap().
 */
#include "util/gpu_device/opengl/opengl_stream_buffer.h"

#include "common/assert.h"

#include <cstdlib>
#include <cstring>

namespace
{

constexpr u32 NUM_SYNC_POINTS = 16;

class SyncingStreamBuffer : public OpenGLStreamBuffer
{
public:
  ~SyncingStreamBuffer() override
  {
    for (GLsync& sync : m_sync_objects)
    {
      if (sync)
        glDeleteSync(sync);
      sync = nullptr;
    }
  }

  u32 GetChunkSize() const override { return m_size / NUM_SYNC_POINTS; }

protected:
  SyncingStreamBuffer(GLenum target, GLuint buffer_id, u32 size)
      : OpenGLStreamBuffer(target, buffer_id, size), m_bytes_per_block((size + (NUM_SYNC_POINTS - 1)) / NUM_SYNC_POINTS)
  {
  }

  u32 GetSyncIndexForOffset(u32 offset) const { return offset / m_bytes_per_block; }

  // Fences only blocks the write position has fully passed. With 64-byte blocks and offset 200,
  // end is 3, so blocks 0 to 2 get fences while block 3, still being filled, waits for a later
  // call.
  void AddSyncsForOffset(u32 offset)
  {
    const u32 end = GetSyncIndexForOffset(offset);
    for (; m_used_block_index < end && m_used_block_index < NUM_SYNC_POINTS; m_used_block_index++)
    {
      DebugAssert(!m_sync_objects[m_used_block_index]);
      m_sync_objects[m_used_block_index] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    }
  }

  void WaitForSync(GLsync& sync)
  {
    if (!sync)
      return;
    // The flush bit submits the fence to the GPU; without it, a fence still sitting in the command
    // queue could keep this wait from ever ending.
    glClientWaitSync(sync, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
    glDeleteSync(sync);
    sync = nullptr;
  }

  void EnsureSyncsWaitedForOffset(u32 offset)
  {
    // The block containing the end offset is included, hence the + 1; the clamp covers an offset
    // at the buffer's end.
    const u32 end = std::min<u32>(GetSyncIndexForOffset(offset) + 1, NUM_SYNC_POINTS);
    for (; m_available_block_index < end; m_available_block_index++)
      WaitForSync(m_sync_objects[m_available_block_index]);
  }

  // Fences are added here rather than in Unmap(), because the draws that read the data are issued
  // after Unmap() and a fence must follow them. The size must not exceed m_size, since wrapping
  // can't make more room than that.
  void AllocateSpace(u32 size)
  {
    // Blocks written since the last map get their fences now.
    AddSyncsForOffset(m_position);

    // Wait for the blocks the new data will occupy.
    EnsureSyncsWaitedForOffset(m_position + size);

    // The wait above has already cleared the old fences up to the end of the buffer, so the slots
    // are empty when the tail is fenced. Both indices then restart at zero, and the blocks at the
    // front are waited on using the fences from the pass just finished.
    if ((m_position + size) > m_size)
    {
      // Fence the rest of the buffer and start again at the beginning.
      AddSyncsForOffset(m_size);
      m_position = 0;
      m_used_block_index = 0;
      m_available_block_index = 0;
      EnsureSyncsWaitedForOffset(size);
    }
  }

  u32 m_position = 0;
  u32 m_used_block_index = 0;
  // Starts at the block count because nothing has been submitted yet, so the first pass through
  // the buffer needs no waits.
  u32 m_available_block_index = NUM_SYNC_POINTS;
  u32 m_bytes_per_block;
  std::array<GLsync, NUM_SYNC_POINTS> m_sync_objects{};
};

class BufferStorageStreamBuffer final : public SyncingStreamBuffer
{
public:
  BufferStorageStreamBuffer(GLenum target, GLuint buffer_id, u32 size, u8* mapped_ptr, bool coherent)
      : SyncingStreamBuffer(target, buffer_id, size), m_mapped_ptr(mapped_ptr), m_coherent(coherent)
  {
  }

  // Runs before the base destructors, so the buffer is unmapped before its fences and then its GL
  // name are deleted.
  ~BufferStorageStreamBuffer() override
  {
    glBindBuffer(m_target, m_buffer_id);
    glUnmapBuffer(m_target);
    glBindBuffer(m_target, 0);
  }

  MappingResult Map(u32 alignment, u32 min_size) override
  {
    // Rounds up by division, so alignment needn't be a power of two: position 100 with alignment
    // 12 becomes 108, which is element index 9.
    if (m_position > 0)
      m_position = ((m_position + alignment - 1) / alignment) * alignment;

    AllocateSpace(min_size);
    DebugAssert((m_position + min_size) <= (m_available_block_index * m_bytes_per_block));

    // Offers everything up to the end of the waited blocks, which can exceed min_size. In a
    // 1024-byte buffer, wrapping with min_size 100 waits for blocks 0 and 1, giving 128 bytes.
    const u32 free_space_in_block = ((m_available_block_index * m_bytes_per_block) - m_position);
    return MappingResult{static_cast<void*>(m_mapped_ptr + m_position), m_position, m_position / alignment,
                         free_space_in_block / alignment};
  }

  // The persistent mapping stays in place; only the position moves, by the bytes really used, so
  // unused mapped space is offered again by the next Map().
  u32 Unmap(u32 used_size) override
  {
    DebugAssert((m_position + used_size) <= m_size);
    if (!m_coherent && used_size > 0)
    {
      if (GLAD_GL_VERSION_4_5 || GLAD_GL_ARB_direct_state_access)
      {
        glFlushMappedNamedBufferRange(m_buffer_id, m_position, used_size);
      }
      else
      {
        Bind();
        glFlushMappedBufferRange(m_target, m_position, used_size);
      }
    }

    const u32 prev_position = m_position;
    m_position += used_size;
    return prev_position;
  }

private:
  u8* m_mapped_ptr;
  bool m_coherent;
};

class BufferDataStreamBuffer final : public OpenGLStreamBuffer
{
public:
  BufferDataStreamBuffer(GLenum target, GLuint buffer_id, u32 size) : OpenGLStreamBuffer(target, buffer_id, size)
  {
    // aligned_alloc expects a size that is a multiple of the alignment, so 100 bytes are rounded
    // up to 128.
    m_cpu_buffer = static_cast<u8*>(std::aligned_alloc(32, (size + 31) & ~31u));
    if (!m_cpu_buffer)
      Panic("Failed to allocate CPU storage for GL buffer");
  }

  ~BufferDataStreamBuffer() override { std::free(m_cpu_buffer); }

  MappingResult Map(u32 alignment, u32 min_size) override
  {
    // Every mapping starts at offset 0 of the CPU copy, so earlier contents may be overwritten at
    // once; GL took its own copy in Unmap().
    return MappingResult{static_cast<void*>(m_cpu_buffer), 0, 0, m_size / alignment};
  }

  u32 Unmap(u32 used_size) override
  {
    if (used_size == 0)
      return 0;

    glBindBuffer(m_target, m_buffer_id);
    // Respecifying the whole store lets the driver keep the old one for pending draws, which is
    // why this class needs no fences. The buffer stays bound to m_target afterwards.
    glBufferData(m_target, used_size, m_cpu_buffer, GL_STREAM_DRAW);
    return 0;
  }

  u32 GetChunkSize() const override { return m_size; }

private:
  u8* m_cpu_buffer = nullptr;
};

} // namespace

OpenGLStreamBuffer::OpenGLStreamBuffer(GLenum target, GLuint buffer_id, u32 size)
    : m_target(target), m_buffer_id(buffer_id), m_size(size)
{
}

OpenGLStreamBuffer::~OpenGLStreamBuffer()
{
  glDeleteBuffers(1, &m_buffer_id);
}

void OpenGLStreamBuffer::Bind()
{
  glBindBuffer(m_target, m_buffer_id);
}

void OpenGLStreamBuffer::Unbind()
{
  glBindBuffer(m_target, 0);
}

void OpenGLStreamBuffer::SetDebugName(std::string_view name) {}

std::unique_ptr<OpenGLStreamBuffer> OpenGLStreamBuffer::Create(GLenum target, u32 size)
{
  if (GLAD_GL_VERSION_4_4 || GLAD_GL_ARB_buffer_storage || GLAD_GL_EXT_buffer_storage)
  {
    // Clears a stale error so that the check below reflects this allocation.
    glGetError();

    GLuint buffer_id;
    glGenBuffers(1, &buffer_id);
    glBindBuffer(target, buffer_id);

    // Shared by allocation and mapping, as a persistent or coherent mapping is only allowed if the
    // storage was created with the same bits. Coherent writes reach the GPU without an explicit
    // flush.
    constexpr GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    if (GLAD_GL_VERSION_4_4 || GLAD_GL_ARB_buffer_storage)
      glBufferStorage(target, size, nullptr, flags);
    else
      glBufferStorageEXT(target, size, nullptr, flags);

    if (glGetError() == GL_NO_ERROR)
    {
      u8* mapped_ptr = static_cast<u8*>(glMapBufferRange(target, 0, size, flags));
      AssertMsg(mapped_ptr, "Persistent buffer was mapped");
      return std::make_unique<BufferStorageStreamBuffer>(target, buffer_id, size, mapped_ptr, true);
    }

    glBindBuffer(target, 0);
    glDeleteBuffers(1, &buffer_id);
  }

  glGetError();

  GLuint buffer_id;
  glGenBuffers(1, &buffer_id);
  glBindBuffer(target, buffer_id);
  glBufferData(target, size, nullptr, GL_STREAM_DRAW);
  if (glGetError() != GL_NO_ERROR)
  {
    glBindBuffer(target, 0);
    glDeleteBuffers(1, &buffer_id);
    // Callers must handle a null result, returned when the fallback allocation fails too.
    return {};
  }

  return std::make_unique<BufferDataStreamBuffer>(target, buffer_id, size);
}
