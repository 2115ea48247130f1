/*
 * Runs the OpenGL device on the software renderer llvmpipe, once with a desktop context and once
 * with an ES one. The bool parameter picks both the API that is asked for and the
 * PREFER_GLES_CONTEXT variable, which has to be set before the device is created. CreateDevice()
 * puts the device in the global pointer and empties it again on failure, so TearDown() can run in
 * either case. The test then follows one device through its start-up log, driver text, presenting
 * without a surface and vsync mode.
 */
#include "util/opengl_device.h"

#include "common/error.h"

#include "util/shadergen.h"

#include "support/log_recorder.h"
#include "support/opengl_test_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{

// A device made the way the host makes it, on llvmpipe, with debug output on.
class OpenGLDeviceTest : public ::testing::TestWithParam<bool>
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(HasLlvmpipeThroughEGL());
    if (GetParam())
      setenv("PREFER_GLES_CONTEXT", "1", 1);
    else
      unsetenv("PREFER_GLES_CONTEXT");
  }

  void TearDown() override
  {
    DestroyDevice();
    unsetenv("PREFER_GLES_CONTEXT");
  }

  // A caller that expects a failure passes error_out and gets the reason. Without it, the failure
  // counts against the test.
  bool CreateDevice(std::string_view cache_path = {}, Error* error_out = nullptr)
  {
    g_gpu_device = GPUDevice::CreateDeviceForAPI(GetParam() ? RenderAPI::OpenGLES : RenderAPI::OpenGL);
    if (!g_gpu_device)
      return false;
    Error error;
    if (!g_gpu_device->Create({}, cache_path, 18, true, GPUVSyncMode::FIFO, false, false, std::nullopt, 0, &error))
    {
      if (error_out)
        *error_out = error;
      else
        ADD_FAILURE() << error.GetDescription();
      g_gpu_device->Destroy();
      g_gpu_device.reset();
      return false;
    }
    return true;
  }

  void DestroyDevice()
  {
    if (!g_gpu_device)
      return;
    g_gpu_device->Destroy();
    g_gpu_device.reset();
  }

  static OpenGLDevice& Dev() { return OpenGLDevice::GetInstance(); }

  // As a member it outlives the device, which TearDown() destroys, so messages from the
  // destruction are still watched.
  ScopedGLDebugWatcher m_watcher;
};

std::string GLName(const ::testing::TestParamInfo<bool>& info)
{
  return info.param ? "ES" : "Desktop";
}

TEST_P(OpenGLDeviceTest, ComesUpOnLlvmpipeAndPresentsNothingWithoutASurface)
{
  ScopedLogRecorder log;
  ASSERT_TRUE(CreateDevice());

  EXPECT_EQ(Dev().GetRenderAPI(), GetParam() ? RenderAPI::OpenGLES : RenderAPI::OpenGL);
  EXPECT_TRUE(log.Contains(GetParam() ? "Created an OpenGL ES context" : "Created an OpenGL context"));
  bool renderer = false, vendor = false, version = false, glsl = false;
  for (const ScopedLogRecorder::Message& msg : log.GetMessages())
  {
    renderer |= msg.text.starts_with("GL_RENDERER: llvmpipe");
    vendor |= msg.text.starts_with("GL_VENDOR: ");
    version |= msg.text.starts_with("GL_VERSION: ");
    glsl |= msg.text.starts_with("GL_SHADING_LANGUAGE_VERSION: ");
  }
  EXPECT_TRUE(renderer && vendor && version && glsl);

  const auto str = [](GLenum name) { return std::string(reinterpret_cast<const char*>(glGetString(name))); };
  EXPECT_EQ(Dev().GetDriverInfo(), "OpenGL Context:\n" + str(GL_VERSION) + "\n" + str(GL_VENDOR) + " " +
                                       str(GL_RENDERER) + "\nGLSL: " + str(GL_SHADING_LANGUAGE_VERSION));
  EXPECT_FALSE(Dev().HasSurface());

  // Without a surface nothing is presented, but every present trims the pool: an unused texture ages out.
  std::unique_ptr<GPUTexture> tex =
      Dev().FetchTexture(8, 8, 1, 1, 1, GPUTexture::Type::Texture, GPUTexture::Format::RGBA8);
  ASSERT_NE(tex, nullptr);
  const size_t vram_with_texture = GPUDevice::s_total_vram_usage;
  Dev().RecycleTexture(std::move(tex));
  // A recycled texture waits in the pool for reuse, so its memory still counts.
  EXPECT_EQ(GPUDevice::s_total_vram_usage, vram_with_texture);
  // Runs one time more than the maximum age, as the texture has to grow older than that to be
  // freed. It then gives back 8 * 8 * 4 = 256 bytes.
  for (u32 i = 0; i <= GPUDevice::MAX_TEXTURE_POOL_AGE; i++)
    EXPECT_FALSE(Dev().BeginPresent(false));
  EXPECT_EQ(GPUDevice::s_total_vram_usage, vram_with_texture - 8 * 8 * 4);

  // Mailbox is FIFO here, so asking for it after FIFO changes nothing.
  Dev().SetVSyncMode(GPUVSyncMode::Mailbox, false);
  EXPECT_EQ(Dev().GetVSyncMode(), GPUVSyncMode::FIFO);
}

INSTANTIATE_TEST_SUITE_P(Contexts, OpenGLDeviceTest, ::testing::Values(false, true), GLName);

} // namespace
