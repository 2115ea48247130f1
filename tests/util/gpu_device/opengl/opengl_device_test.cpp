/*
 * Runs the OpenGL device on llvmpipe, once with desktop GL and once with ES, and checks startup,
 * presenting without a surface, pipeline sharing, shader errors and the program cache on disk. The
 * fixture builds the device in the global g_gpu_device, and the tests reach it through the
 * device's own singleton accessor. Objects made from a device are released before it is destroyed,
 * and the cache file is inspected after that. Two further groups need no fixture: one feeds
 * invented driver descriptions to the feature decision, the other gives the device a context that
 * reports too old a version.
 */
#include "util/gpu_device/opengl/opengl_device.h"

#include "common/error.h"

#include "util/gpu_device/opengl/opengl_context_egl.h"
#include "util/gpu_device/shadergen.h"

#include "core/system/emu_folders.h"

#include "support/log_recorder.h"
#include "support/opengl_device_access.h"
#include "support/opengl_test_support.h"
#include "support/screen_quad_pipeline.h"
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
  // The parameter picks the API twice: here for the context, through the environment, and in
  // CreateDevice for the device. The two have to agree.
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
    // Runs after a failed ASSERT as well, and does nothing if the test has already destroyed its
    // device.
    DestroyDevice();
    unsetenv("PREFER_GLES_CONTEXT");
  }

  // Creates the global device and returns whether that worked. On failure the half-made device is
  // destroyed first, so g_gpu_device is null again. The reason goes to error_out when the caller
  // passes one; otherwise it is recorded as a test failure.
  bool CreateDevice(std::string_view cache_path = {}, Error* error_out = nullptr)
  {
    g_gpu_device = GPUDevice::CreateDeviceForAPI(GetParam() ? RenderAPI::OpenGLES : RenderAPI::OpenGL);
    if (!g_gpu_device)
      return false;
    Error error;
    // The 18 is the version that the cache test later reads back from the file's footer. An empty
    // cache_path is what the tests without a cache file pass.
    if (!g_gpu_device->Create({}, cache_path, 18, true, GPUVSyncMode::FIFO, false, false, std::nullopt, 0, &error))
    {
      if (error_out)
        *error_out = error;
      else
        ADD_FAILURE() << error.GetDescription();
      // Destroy comes before the reset even though Create failed, the same order as in
      // DestroyDevice.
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

  // Usable only between a successful CreateDevice and DestroyDevice.
  static OpenGLDevice& Dev() { return OpenGLDevice::GetInstance(); }

  // As a fixture member it is built before SetUp and outlives TearDown, so it covers the device's
  // whole life. The shader failure test clears it after provoking errors on purpose.
  ScopedGLDebugWatcher m_watcher;
};

// Gives the two runs readable suffixes, ES and Desktop, where gtest would otherwise number them.
std::string GLName(const ::testing::TestParamInfo<bool>& info)
{
  return info.param ? "ES" : "Desktop";
}

TEST_P(OpenGLDeviceTest, ComesUpOnLlvmpipeAndPresentsNothingWithoutASurface)
{
  // Started before the device, because the context and driver strings are logged during creation.
  ScopedLogRecorder log;
  ASSERT_TRUE(CreateDevice());

  EXPECT_EQ(Dev().GetRenderAPI(), GetParam() ? RenderAPI::OpenGLES : RenderAPI::OpenGL);
  EXPECT_TRUE(log.Contains(GetParam() ? "Created an OpenGL ES context" : "Created an OpenGL context"));
  // One flag per driver string, gathered over the whole log, so the order of the lines does not
  // matter.
  bool renderer = false, vendor = false, version = false, glsl = false;
  for (const ScopedLogRecorder::Message& msg : log.GetMessages())
  {
    renderer |= msg.text.starts_with("GL_RENDERER: llvmpipe");
    vendor |= msg.text.starts_with("GL_VENDOR: ");
    version |= msg.text.starts_with("GL_VERSION: ");
    glsl |= msg.text.starts_with("GL_SHADING_LANGUAGE_VERSION: ");
  }
  EXPECT_TRUE(renderer && vendor && version && glsl);

  // Reads the strings from the live context, so the comparison below holds for whatever driver
  // version is installed.
  const auto str = [](GLenum name) { return std::string(reinterpret_cast<const char*>(glGetString(name))); };
  EXPECT_EQ(Dev().GetDriverInfo(), "OpenGL Context:\n" + str(GL_VERSION) + "\n" + str(GL_VENDOR) + " " +
                                       str(GL_RENDERER) + "\nGLSL: " + str(GL_SHADING_LANGUAGE_VERSION));
  EXPECT_FALSE(Dev().HasSurface());

  // Without a surface nothing is presented, but every present trims the pool: an unused texture ages out.
  std::unique_ptr<GPUTexture> tex =
      Dev().FetchTexture(8, 8, 1, 1, 1, GPUTexture::Type::Texture, GPUTexture::Format::RGBA8);
  ASSERT_NE(tex, nullptr);
  // Measured while the texture is alive. Recycling moves it to the pool without freeing it, so the
  // figure must not change yet.
  const size_t vram_with_texture = GPUDevice::s_total_vram_usage;
  Dev().RecycleTexture(std::move(tex));
  EXPECT_EQ(GPUDevice::s_total_vram_usage, vram_with_texture);
  // The <= gives one present more than the maximum age, which is enough to push the pooled texture
  // past the limit. BeginPresent returns false each time, yet the trimming still has to happen.
  for (u32 i = 0; i <= GPUDevice::MAX_TEXTURE_POOL_AGE; i++)
    EXPECT_FALSE(Dev().BeginPresent(false));
  // 8 by 8 pixels at 4 bytes for RGBA8 is 256 bytes, and exactly that much has to be given back.
  EXPECT_EQ(GPUDevice::s_total_vram_usage, vram_with_texture - 8 * 8 * 4);

  // Mailbox is FIFO here, so asking for it after FIFO changes nothing.
  Dev().SetVSyncMode(GPUVSyncMode::Mailbox, false);
  EXPECT_EQ(Dev().GetVSyncMode(), GPUVSyncMode::FIFO);
}

// The screen-quad and copy shaders of the generator, and pipelines of them.
struct CopyShaders
{
  // Config takes these as raw pointers, so the struct must still be alive when CreatePipeline is
  // called.
  std::unique_ptr<GPUShader> vs, fs;

  // Needs g_gpu_device, whose API decides the shader language. Success means that both shader
  // objects exist, not that the driver accepted their source: compile errors appear when a
  // pipeline is made.
  bool Make(Error* error)
  {
    const RenderAPI api = g_gpu_device->GetRenderAPI();
    ShaderGen sg(api, ShaderGen::GetShaderLanguageForAPI(api), false, false);
    vs = g_gpu_device->CreateShader(GPUShaderStage::Vertex, sg.GetLanguage(), sg.GenerateScreenQuadVertexShader(),
                                    error);
    fs = g_gpu_device->CreateShader(GPUShaderStage::Fragment, sg.GetLanguage(), sg.GenerateCopyFragmentShader(), error);
    return (vs && fs);
  }

  static GPUPipeline::GraphicsConfig
  Config(GPUShader* vs, GPUShader* fs, GPUPipeline::BlendState blend = GPUPipeline::BlendState::GetNoBlendingState())
  {
    // Everything but the blend state is the same from call to call, so two configs over the same
    // shaders can differ in blending alone.
    GPUPipeline::GraphicsConfig config = ScreenQuadPipelineConfig(vs, fs);
    config.blend = blend;
    return config;
  }
};

TEST_P(OpenGLDeviceTest, PipelinesShareProgramsAndVertexArraysByKey)
{
  ASSERT_TRUE(CreateDevice());
  Error error;
  CopyShaders shaders;
  ASSERT_TRUE(shaders.Make(&error)) << error.GetDescription();

  // The counts are compared with these starting values because the device may already hold
  // programs and vertex arrays of its own.
  const size_t programs = Dev().GetProgramCacheSize();
  const size_t vaos = Dev().GetVAOCacheSize();
  std::unique_ptr<GPUPipeline> unblended =
      Dev().CreatePipeline(CopyShaders::Config(shaders.vs.get(), shaders.fs.get()), &error);
  std::unique_ptr<GPUPipeline> blended = Dev().CreatePipeline(
      CopyShaders::Config(shaders.vs.get(), shaders.fs.get(), GPUPipeline::BlendState::GetAlphaBlendingState()),
      &error);
  ASSERT_TRUE(unblended && blended) << error.GetDescription();
  // Two pipelines add one program and one vertex array: blending is part of neither key.
  EXPECT_EQ(Dev().GetProgramCacheSize(), programs + 1);
  EXPECT_EQ(Dev().GetVAOCacheSize(), vaos + 1);
  const GLuint program = static_cast<OpenGLPipeline*>(unblended.get())->GetProgram();
  EXPECT_EQ(static_cast<OpenGLPipeline*>(blended.get())->GetProgram(), program);

  // Destroying the current pipeline and binding another over the same program makes that program current again.
  Dev().SetPipeline(blended.get());
  EXPECT_EQ(Dev().GetLastProgram(), program);
  blended.reset();
  // The remembered program falls back to 0 although the unblended pipeline still keeps the program
  // in the cache, as the next two checks show. If the old name were remembered, the next
  // SetPipeline could take the program for current and skip glUseProgram.
  EXPECT_EQ(Dev().GetLastProgram(), 0u);
  EXPECT_EQ(Dev().GetProgramCacheSize(), programs + 1);
  EXPECT_EQ(Dev().GetVAOCacheSize(), vaos + 1);
  // Installed just before the bind, so the one expected glUseProgram belongs to that SetPipeline.
  GLCallCounter::Install();
  Dev().SetPipeline(unblended.get());
  EXPECT_EQ(Dev().GetLastProgram(), program);
  EXPECT_EQ(GLCallCounter::Count("glUseProgram"), 1u);
  GLint current = 0;
  // Asks GL itself, since GetLastProgram only tells what the device believes.
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(static_cast<GLuint>(current), program);

  // This was the last pipeline using the shared entries, so both caches must return to their
  // starting sizes.
  unblended.reset();
  EXPECT_EQ(Dev().GetProgramCacheSize(), programs);
  EXPECT_EQ(Dev().GetVAOCacheSize(), vaos);
}

TEST_P(OpenGLDeviceTest, ShaderAndLinkFailures)
{
  TempDir dumps;
  // The dump folder is a global setting. It is pointed at a temporary directory before the device
  // is made and put back at the end of the test.
  const std::string old_dumps = EmuFolders::Dumps;
  EmuFolders::Dumps = dumps.path();
  ASSERT_TRUE(CreateDevice());
  // Drops what was gathered during startup.
  m_watcher.Clear();

  const GPUShaderLanguage language = GetParam() ? GPUShaderLanguage::GLSLES : GPUShaderLanguage::GLSL;
  const std::string header = GetParam() ? "#version 310 es\nprecision highp float;\n" : "#version 330 core\n";

  // Only "main" is an entry point in GL's own language.
  Error error;
  // Refused when the shader is created, before the driver sees the source, so the message is the
  // device's own.
  EXPECT_EQ(Dev().CreateShader(GPUShaderStage::Vertex, language, header + "void main2() {}\n", &error, "main2"),
            nullptr);
  EXPECT_EQ(error.GetDescription(), "Entry point must be 'main', but got 'main2' instead.");

  CopyShaders good;
  ASSERT_TRUE(good.Make(&error)) << error.GetDescription();

  // A vertex shader that fails once fails every later program without being compiled again.
  std::unique_ptr<GPUShader> broken =
      Dev().CreateShader(GPUShaderStage::Vertex, language, header + "void main() { this is not glsl }\n", &error);
  // Creation succeeds even for source that is not GLSL, because compiling waits until a pipeline
  // needs the shader.
  ASSERT_NE(broken, nullptr);
  {
    ScopedLogRecorder log;
    EXPECT_EQ(Dev().CreatePipeline(CopyShaders::Config(broken.get(), good.fs.get()), &error), nullptr);
    EXPECT_TRUE(error.GetDescription().starts_with("Shader failed to compile:\n")) << error.GetDescription();
  }
  // Counting begins after the first failed compile, so the zero below speaks for the second
  // attempt alone.
  GLCallCounter::Install();
  EXPECT_EQ(Dev().CreatePipeline(CopyShaders::Config(broken.get(), good.fs.get()), &error), nullptr);
  EXPECT_EQ(error.GetDescription(), "Shader previously failed to compile.");
  EXPECT_EQ(GLCallCounter::Count("glCompileShader"), 0u);

  // Shaders that compile but do not link dump both sources.
  const std::string vs_src =
      header + "out vec3 v_thing;\nvoid main() { v_thing = vec3(1.0); gl_Position = vec4(0.0); }\n";
  // The vertex shader writes v_thing as vec3 and this one reads it as vec2. Each stage is valid by
  // itself, so the mismatch comes to light at link time.
  const std::string fs_src = header + "precision highp float;\nin vec2 v_thing;\nout vec4 o_col0;\n"
                                      "void main() { o_col0 = vec4(v_thing, 0.0, 1.0); }\n";
  std::unique_ptr<GPUShader> vs = Dev().CreateShader(GPUShaderStage::Vertex, language, vs_src, &error);
  std::unique_ptr<GPUShader> fs = Dev().CreateShader(GPUShaderStage::Fragment, language, fs_src, &error);
  ASSERT_TRUE(vs && fs);
  {
    ScopedLogRecorder log;
    EXPECT_EQ(Dev().CreatePipeline(CopyShaders::Config(vs.get(), fs.get()), &error), nullptr);
    EXPECT_TRUE(error.GetDescription().starts_with("Program failed to link:\n")) << error.GetDescription();
  }

  // The test does not rely on the dump's file name, so it reads every file in the folder and looks
  // for one with the right contents.
  bool found_dump = false;
  for (const auto& entry : std::filesystem::directory_iterator(dumps.path()))
  {
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Compares the beginning of the file only; what follows the closing line, such as driver text,
    // may vary.
    if (text.starts_with("########## VERTEX SHADER ##########\n" + vs_src +
                         "\n########## FRAGMENT SHADER ##########\n" + fs_src +
                         "\n#####################################\n"))
      found_dump = true;
  }
  EXPECT_TRUE(found_dump);

  // The compile and link errors above were intended and must not count against the test at
  // teardown.
  m_watcher.Clear();
  broken.reset();
  EmuFolders::Dumps = old_dumps;
}

TEST_P(OpenGLDeviceTest, TheProgramBinaryCacheFileRoundTrips)
{
  TempDir cache;
  // The name depends on the API and on debug mode, which CreateDevice turns on, so the two runs
  // use different files.
  const std::string path = cache.Join(GetParam() ? "opengles_pipelines_debug.bin" : "opengl_pipelines_debug.bin");

  ScopedLogRecorder first_log;
  ASSERT_TRUE(CreateDevice(cache.path()));
  // Whether binaries are kept is up to the driver, so both outcomes are accepted and the round
  // trip runs only where there is something to store.
  if (!Dev().GetFeatures().pipeline_cache)
  {
    // The driver keeps no binaries: the warning, and no file.
    EXPECT_TRUE(first_log.Contains("Your GL driver does not support program binaries. Hopefully it has a built-in "
                                   "cache, otherwise startup will be slow due to compiling shaders."));
    DestroyDevice();
    EXPECT_FALSE(std::filesystem::exists(path));
    return;
  }

  Error error;
  {
    // The inner scope releases the pipeline and shaders while the device still exists.
    CopyShaders shaders;
    ASSERT_TRUE(shaders.Make(&error));
    std::unique_ptr<GPUPipeline> pl =
        Dev().CreatePipeline(CopyShaders::Config(shaders.vs.get(), shaders.fs.get()), &error);
    ASSERT_NE(pl, nullptr) << error.GetDescription();
  }
  // Has to be read before the device goes away; the footer's entry count is compared with it.
  const size_t num_programs = Dev().GetProgramCacheSize();
  // The file is read only after this, once the device has finished with it.
  DestroyDevice();

  // zstd frames from 0, one 112-byte entry per program, then the 392-byte footer.
  std::ifstream in(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Smallest possible size, with no blob data: for 3 programs it is 392 + 3 * 112 = 728 bytes. It
  // also keeps the reads from the end of the file within the buffer.
  ASSERT_GE(data.size(), 392u + 112u * num_programs);
  u32 version, count;
  // The version fills footer bytes 0 to 3 and the entry count bytes 4 to 7, which is why the
  // second read starts 388 bytes before the end.
  std::memcpy(&version, data.data() + data.size() - 392, 4);
  std::memcpy(&count, data.data() + data.size() - 388, 4);
  EXPECT_EQ(version, 18u);
  EXPECT_EQ(count, num_programs);
  // A zstd frame begins with the bytes 28 B5 2F FD; the first two are enough to show that blobs
  // start at offset 0.
  EXPECT_EQ(static_cast<u8>(data[0]), 0x28);
  EXPECT_EQ(static_cast<u8>(data[1]), 0xB5);
  // The renderer name starts at byte 136 of the footer and ends at its first NUL, where this
  // constructor stops reading.
  const std::string renderer(data.data() + data.size() - 392 + 136);
  EXPECT_TRUE(renderer.starts_with("llvmpipe")) << renderer;

  // A second device makes the same pipelines without compiling anything.
  ASSERT_TRUE(CreateDevice(cache.path()));
  {
    // Counting starts once the second device is up, so the zeros below cover making the shaders
    // and the pipeline from the cached binary.
    GLCallCounter::Install();
    CopyShaders shaders;
    ASSERT_TRUE(shaders.Make(&error));
    std::unique_ptr<GPUPipeline> pl =
        Dev().CreatePipeline(CopyShaders::Config(shaders.vs.get(), shaders.fs.get()), &error);
    ASSERT_NE(pl, nullptr) << error.GetDescription();
    EXPECT_EQ(GLCallCounter::Count("glCompileShader"), 0u);
    EXPECT_EQ(GLCallCounter::Count("glLinkProgram"), 0u);
  }
  DestroyDevice();

  // Replaces the whole file. The cases below start from the good bytes in data or from fresh
  // contents, so none depends on what the one before left on disk.
  const auto write_file = [&path](const std::string& contents)
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << contents; };

  // Another renderer in the footer: the file is emptied.
  {
    std::string other = data;
    // One byte is enough: "llvmpipe" becomes "Xlvmpipe", while the version, the entries and the
    // blobs stay intact.
    other[other.size() - 392 + 136] = 'X';
    write_file(other);
    ScopedLogRecorder log;
    ASSERT_TRUE(CreateDevice(cache.path()));
    EXPECT_TRUE(log.Contains("Disk cache does not match expected driver/version."));
    // Checked while the device is still alive, so the file is emptied when it is opened, not when
    // the device shuts down.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    DestroyDevice();
  }

  // Too short for a footer: replaced.
  {
    // One byte short of the 392-byte footer, the largest size that cannot hold one.
    write_file(std::string(391, '\0'));
    ASSERT_TRUE(CreateDevice(cache.path()));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    DestroyDevice();
  }

  // An entry whose blob reaches the end of the file discards every entry.
  {
    std::string damaged = data;
    // The entries sit directly before the footer. With 2 programs the first one starts 392 + 224 =
    // 616 bytes before the end of the file.
    const size_t first_entry = damaged.size() - 392 - 112 * num_programs;
    const u32 offset = static_cast<u32>(damaged.size());
    // Byte 100 of an entry holds its blob's offset. Setting it to the file size puts the start of
    // the blob just past the last byte, while the footer still matches this driver.
    std::memcpy(damaged.data() + first_entry + 100, &offset, 4);
    write_file(damaged);
    ScopedLogRecorder log;
    ASSERT_TRUE(CreateDevice(cache.path()));
    EXPECT_TRUE(log.Contains("Failed to read disk cache entry."));
    // One bad entry costs the whole cache: the other entries are dropped with it and the file
    // starts again from nothing.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    DestroyDevice();
  }

  // An entry claiming a binary larger than any program is damage too, and never reaches an allocation.
  {
    std::string damaged = data;
    const size_t first_entry = damaged.size() - 392 - 112 * num_programs;
    // 67108865, one byte more than 64 MiB, so the case sits right at the edge of that size.
    const u32 huge = 64 * 1024 * 1024 + 1;
    // The offset at byte 100 stays valid here, so the size at byte 104 is the only thing that can
    // cause the rejection.
    std::memcpy(damaged.data() + first_entry + 104, &huge, 4);
    write_file(damaged);
    ScopedLogRecorder log;
    ASSERT_TRUE(CreateDevice(cache.path()));
    EXPECT_TRUE(log.Contains("Failed to read disk cache entry."));
    DestroyDevice();
  }
}

TEST(OpenGLDeviceFeatureTest, DecisionsFromVendorLimitsAndExtensions)
{
  // Describes a capable desktop driver. Fields not set below stay zero or false, and each row
  // changes only what it is about.
  OpenGLDevice::DriverInfo base = {};
  base.vendor = "Mesa";
  base.renderer = "llvmpipe";
  base.gl_3_2 = base.gl_3_3 = base.gl_4_0 = base.gl_4_3 = base.gl_4_4 = true;
  base.max_texture_size = 16384;
  base.max_samples = 8;
  base.max_dual_source_draw_buffers = 1;
  base.max_fragment_shader_storage_blocks = 8;
  base.max_shader_storage_block_size = 1 << 27;
  base.num_program_binary_formats = 1;
  base.arb_get_program_binary = true;

  // A row edits the base description, checks the decision made from it and may name a log line.
  // The lambdas capture nothing, which is what lets them be stored as plain function pointers.
  struct Case
  {
    const char* name;
    void (*edit)(OpenGLDevice::DriverInfo&);
    void (*check)(const OpenGLDevice::FeatureDecision&);
    const char* message; // logged, or nullptr
  };
  static const Case cases[] = {
      {"llvmpipe", [](OpenGLDevice::DriverInfo&) {},
       [](const OpenGLDevice::FeatureDecision& d)
       {
         // The unedited base: it shows that the features switched off in later rows are on to
         // begin with, so those rows prove the effect of their edit.
         EXPECT_TRUE(d.features.per_sample_shading);
         EXPECT_TRUE(d.features.texture_copy_to_self);
         EXPECT_TRUE(d.features.supports_texture_buffers);
         EXPECT_FALSE(d.disable_pbo_uploads);
         EXPECT_FALSE(d.features.prefer_unused_textures);
         EXPECT_TRUE(d.features.pipeline_cache);
       },
       "Using shader storage buffers for VRAM writes."},
      {"ATI is AMD", [](OpenGLDevice::DriverInfo& i) { i.vendor = "ATI Technologies Inc."; },
       [](const OpenGLDevice::FeatureDecision& d) { EXPECT_FALSE(d.features.per_sample_shading); },
       "AMD GPU detected."},
      {"ARM", [](OpenGLDevice::DriverInfo& i) { i.vendor = "ARM"; },
       [](const OpenGLDevice::FeatureDecision& d)
       {
         // Changing the vendor alone turns off copying within a texture and PBO uploads; the
         // limits and extensions are still those of the base.
         EXPECT_FALSE(d.features.texture_copy_to_self);
         EXPECT_TRUE(d.disable_pbo_uploads);
         EXPECT_TRUE(d.features.prefer_unused_textures);
       },
       "ARM GPU detected."},
      {"storage blocks too small", [](OpenGLDevice::DriverInfo& i) { i.max_shader_storage_block_size = 1048575; },
       [](const OpenGLDevice::FeatureDecision& d)
       {
         // 1048575 is one byte below 1 MiB, whereas the base has 1 << 27, or 134217728. With
         // blocks this small the SSBO emulation is not chosen either, so both flags are false.
         EXPECT_FALSE(d.features.supports_texture_buffers);
         EXPECT_FALSE(d.features.texture_buffers_emulated_with_ssbo);
       },
       "Both texture buffers and SSBOs are not supported. Performance will suffer."},
      {"Intel", [](OpenGLDevice::DriverInfo& i) { i.vendor = "Intel Open Source Technology Center"; },
       [](const OpenGLDevice::FeatureDecision& d)
       {
         // The vendor string is a longer name that contains Intel, so the detection cannot depend
         // on an exact match.
         EXPECT_TRUE(d.disable_async_download);
         EXPECT_FALSE(d.features.per_sample_shading);
       },
       "Disabling async downloads with PBOs due to it being broken on Intel drivers."},
      {"no samples", [](OpenGLDevice::DriverInfo& i) { i.max_samples = 0; },
       [](const OpenGLDevice::FeatureDecision& d) { EXPECT_EQ(d.max_multisamples, 1u); }, nullptr},
      {"small textures as reported", [](OpenGLDevice::DriverInfo& i) { i.max_texture_size = 512; },
       [](const OpenGLDevice::FeatureDecision& d) { EXPECT_EQ(d.max_texture_size, 512u); }, nullptr},
      {"no buffer storage", [](OpenGLDevice::DriverInfo& i) { i.gl_4_4 = false; },
       [](const OpenGLDevice::FeatureDecision& d) { EXPECT_TRUE(d.disable_pbo_uploads); },
       "Not using PBOs for texture uploads because buffer_storage is unavailable."},
      {"no program binaries", [](OpenGLDevice::DriverInfo& i) { i.num_program_binary_formats = 0; },
       [](const OpenGLDevice::FeatureDecision& d) { EXPECT_FALSE(d.features.pipeline_cache); },
       "Your GL driver does not support program binaries. Hopefully it has a built-in cache, otherwise startup will be "
       "slow due to compiling shaders."},
      {"ES without the timer extension",
       [](OpenGLDevice::DriverInfo& i)
       {
         // The desktop version flags from the base remain set, so the results below have to follow
         // from gles taking precedence over them.
         i.gles = true;
         i.gles_3_1 = true;
       },
       [](const OpenGLDevice::FeatureDecision& d)
       {
         EXPECT_FALSE(d.features.gpu_timing);
         EXPECT_FALSE(d.features.noperspective_interpolation);
         EXPECT_TRUE(d.features.prefer_unused_textures);
       },
       nullptr},
  };

  for (const Case& tc : cases)
  {
    SCOPED_TRACE(tc.name);
    // A fresh copy for each row keeps one row's edit from reaching the next.
    OpenGLDevice::DriverInfo info = base;
    tc.edit(info);
    ScopedLogRecorder log;
    const OpenGLDevice::FeatureDecision d = OpenGLDevice::DecideFeatures(info, 0);
    tc.check(d);
    // A null message means that the log is not checked for that row, not that it has to be empty.
    if (tc.message)
    {
      EXPECT_TRUE(log.Contains(tc.message));
    }
  }
}

// An ES context whose driver claims only ES 3.0, as a frontend's context could.
class ES30Context final : public WrappedGLContext
{
public:
  explicit ES30Context(std::unique_ptr<OpenGLContext> inner) : WrappedGLContext(std::move(inner))
  {
    // Fetched in the constructor so that it is ready before the loader receives the replacement
    // and calls it.
    s_real_get_string = reinterpret_cast<PFNGLGETSTRINGPROC>(m_inner->GetProcAddress("glGetString"));
  }

  void* GetProcAddress(const char* name) override
  {
    // Compares the text, not the pointer, and replaces this one function; all other names resolve
    // as usual.
    if (std::string_view(name) == "glGetString")
      return reinterpret_cast<void*>(&GetString);
    return m_inner->GetProcAddress(name);
  }

private:
  // GL calls this as a plain function with no object, so it is static, uses GL's calling
  // convention and finds the real function through a static member.
  static const GLubyte* GLAPIENTRY GetString(GLenum name)
  {
    // Only the version is replaced. Vendor, renderer and the other strings still come from
    // llvmpipe.
    if (name == GL_VERSION)
      return reinterpret_cast<const GLubyte*>("OpenGL ES 3.0 Mesa");
    return s_real_get_string(name);
  }

  // Shared by all instances, since the static GetString has no object to read it from.
  static inline PFNGLGETSTRINGPROC s_real_get_string = nullptr;
};

TEST(OpenGLDeviceVersionTest, AnES30ContextIsRefusedWithTheMessage)
{
  // There is no fixture here, so the test checks for llvmpipe itself and has to undo its own
  // changes at the end.
  ASSERT_TRUE(HasLlvmpipeThroughEGL());
  OpenGLContext::SetHostContextFactory(
      [](const WindowInfo& wi, Error* error) -> std::unique_ptr<OpenGLContext>
      {
        // EGL may answer a request for ES 3.0 with a newer compatible version, so asking for it is
        // not enough and the wrapper also fakes the version string.
        static constexpr OpenGLContext::Version versions[] = {{OpenGLContext::Version::ES, 3, 0}};
        std::unique_ptr<OpenGLContext> inner = OpenGLContextEGL::Create(wi, versions, error);
        return inner ? std::make_unique<ES30Context>(std::move(inner)) : nullptr;
      });

  ScopedLogRecorder log;
  g_gpu_device = GPUDevice::CreateDeviceForAPI(RenderAPI::OpenGLES);
  Error error;
  // The context itself is created without trouble; the refusal comes from the version check that
  // follows.
  EXPECT_FALSE(g_gpu_device->Create({}, {}, 18, false, GPUVSyncMode::FIFO, false, false, std::nullopt, 0, &error));
  EXPECT_TRUE(log.Contains("Error: OpenGL renderer unavailable, your driver or hardware is not recent enough. OpenGL "
                           "3.1 or OpenGL ES 3.1 is required."));
  // Compares the end of the text only, leaving room for whatever is put in front of it.
  EXPECT_TRUE(error.GetDescription().ends_with("OpenGL 3.1 or OpenGL ES 3.1 is required."));
  // Create failed, but the device object still exists and is taken down in the usual order.
  g_gpu_device->Destroy();
  g_gpu_device.reset();
  // Without this, later tests in the process would get their contexts from this factory and be
  // refused as well.
  OpenGLContext::SetHostContextFactory({});
}

// Runs every TEST_P above twice: false gives the Desktop run and true the ES run.
INSTANTIATE_TEST_SUITE_P(Contexts, OpenGLDeviceTest, ::testing::Values(false, true), GLName);

} // namespace
