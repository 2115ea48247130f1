/*
 * Checks on a headless OpenGL context where a stream buffer places its data and when it waits for
 * the GPU. Each test creates its own buffer, maps and unmaps it in pairs, and compares the
 * returned offsets and sizes, along with the number of GL calls made meanwhile. Those counts run
 * from GLCallCounter::Install() in SetUp(), so the context has to exist and the counter has to be
 * installed before a buffer is created.
 */
#include "util/gpu_device/opengl/opengl_stream_buffer.h"

#include "common/error.h"

#include "util/gpu_device/opengl/opengl_context.h"

#include "support/opengl_test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

class OpenGLStreamBufferTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(HasLlvmpipeThroughEGL());
    Error error;
    m_context = OpenGLContext::Create(WindowInfo(), &error);
    ASSERT_NE(m_context, nullptr) << error.GetDescription();
    ASSERT_TRUE(GLAD_GL_VERSION_4_4 || GLAD_GL_ARB_buffer_storage);
    GLCallCounter::Install();
  }

  // The tests hold their buffers in local variables, which are gone by now, so the context
  // outlives them.
  void TearDown() override { m_context.reset(); }

  std::unique_ptr<OpenGLContext> m_context;
};

TEST_F(OpenGLStreamBufferTest, MapsRoundUpToAnyAlignmentAndTheFirstNeverWaits)
{
  std::unique_ptr<OpenGLStreamBuffer> sb = OpenGLStreamBuffer::Create(GL_ARRAY_BUFFER, 16384);
  ASSERT_NE(sb, nullptr);
  EXPECT_EQ(sb->GetChunkSize(), 1024u);

  OpenGLStreamBuffer::MappingResult res = sb->Map(4, 100);
  EXPECT_EQ(res.buffer_offset, 0u);
  EXPECT_EQ(res.space_aligned, 16384u / 4);
  EXPECT_EQ(sb->Unmap(100), 0u);
  EXPECT_EQ(GLCallCounter::Count("glClientWaitSync"), 0u);

  // The write position is 100 after the first unmap, and the next multiple of 28 is 112, which is
  // element 4.
  res = sb->Map(28, 16);
  EXPECT_EQ(res.buffer_offset, 112u);
  EXPECT_EQ(res.index_aligned, 4u);
  EXPECT_EQ(res.space_aligned, (16384u - 112u) / 28u);
  EXPECT_EQ(sb->Unmap(16), 112u);
  EXPECT_EQ(GLCallCounter::Count("glClientWaitSync"), 0u);
}

TEST_F(OpenGLStreamBufferTest, AMapCrossingTheEndRestartsAndWaitsOnlyForTheBlocksItNeeds)
{
  std::unique_ptr<OpenGLStreamBuffer> sb = OpenGLStreamBuffer::Create(GL_ARRAY_BUFFER, 16384);
  ASSERT_NE(sb, nullptr);

  sb->Map(1, 15000);
  sb->Unmap(15000);
  EXPECT_EQ(GLCallCounter::Count("glClientWaitSync"), 0u);

  // 2000 bytes from 15000 do not fit: back to 0, waiting for blocks 0 and 1 of 1024 bytes each.
  const OpenGLStreamBuffer::MappingResult res = sb->Map(1, 2000);
  EXPECT_EQ(res.buffer_offset, 0u);
  EXPECT_EQ(res.space_aligned, 2048u);
  EXPECT_EQ(GLCallCounter::Count("glClientWaitSync"), 2u);
  sb->Unmap(2000);
}

TEST_F(OpenGLStreamBufferTest, APlainBufferAlwaysMapsAtZeroAndAnEmptyUnmapCallsNothing)
{
  // Hide buffer storage, as on a driver without it.
  const int v44 = GLAD_GL_VERSION_4_4, arb = GLAD_GL_ARB_buffer_storage, ext = GLAD_GL_EXT_buffer_storage;
  // The flags are global, so they are put back right after Create() and ahead of the assertion: a
  // failed ASSERT returns from the test at once and would skip the restoring.
  GLAD_GL_VERSION_4_4 = GLAD_GL_ARB_buffer_storage = GLAD_GL_EXT_buffer_storage = 0;
  std::unique_ptr<OpenGLStreamBuffer> sb = OpenGLStreamBuffer::Create(GL_ARRAY_BUFFER, 4096);
  GLAD_GL_VERSION_4_4 = v44;
  GLAD_GL_ARB_buffer_storage = arb;
  GLAD_GL_EXT_buffer_storage = ext;
  ASSERT_NE(sb, nullptr);
  EXPECT_EQ(sb->GetChunkSize(), 4096u);

  for (u32 i = 0; i < 2; i++)
  {
    const OpenGLStreamBuffer::MappingResult res = sb->Map(16, 256);
    EXPECT_EQ(res.buffer_offset, 0u);
    EXPECT_EQ(res.space_aligned, 4096u / 16u);
    EXPECT_EQ(sb->Unmap(256), 0u);
  }
  const u32 uploads = GLCallCounter::Count("glBufferData");
  EXPECT_EQ(uploads, 3u); // creation, then one per unmap

  sb->Map(16, 256);
  // Unmapping zero bytes uploads nothing, so the count stays at 3.
  EXPECT_EQ(sb->Unmap(0), 0u);
  EXPECT_EQ(GLCallCounter::Count("glBufferData"), uploads);
}

} // namespace
