// Device creation and teardown, the shader and pipeline cache files, and CreateShader over the shader cache.

#include "common/file_system.h"
#include "common/log.h"

#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/shadergen.h"

#include "support/fake_gpu_device.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{

// The shader version the tests normally run with. The stale cache test writes its files as version
// 17 to get a mismatch.
constexpr u32 VERSION = 18;

// Compares whole entries, so a call recorded with arguments must be given with them, as in
// "ReadPipelineCache(vulkan_pipelines.bin)".
size_t Count(const std::vector<std::string>& calls, std::string_view call)
{
  return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

// Runs devices against a cache directory that is new for each test. Several devices in one test
// can share it, which is how a restart of the program is played through: create, destroy, create
// again.
class DeviceLifetimeTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Several expected messages are below the warning level, so the level is set to DEV before
    // anything is recorded. It is global, so the old one is kept for TearDown.
    m_log_level = Log::GetLogLevel();
    Log::SetLogLevel(LOGLEVEL_DEV);
  }
  void TearDown() override { Log::SetLogLevel(m_log_level); }

  // A device with both cache capabilities, as the Vulkan device has them.
  static std::unique_ptr<FakeGPUDevice> MakeDevice(RenderAPI api = RenderAPI::Vulkan)
  {
    // The features have to be set before Create, which decides from them whether to open the cache
    // files.
    auto device = std::make_unique<FakeGPUDevice>(api);
    device->MutableFeatures().shader_cache = true;
    device->MutableFeatures().pipeline_cache = true;
    return device;
  }

  bool Create(FakeGPUDevice& device, std::string_view cache_path, bool debug = false, Error* error = nullptr)
  {
    return device.Create("", cache_path, VERSION, debug, GPUVSyncMode::FIFO, false, false, std::nullopt, 0, error);
  }

  std::string Path(std::string_view name) const { return m_dir.Join(name); }
  bool Exists(std::string_view name) const { return FileSystem::FileExists(Path(name).c_str()); }

  TempDir m_dir;
  LOGLEVEL m_log_level;
};

TEST_F(DeviceLifetimeTest, CreateAcquiresTheWindowAndLogsTheDriver)
{
  // Must exist before Create, since the messages checked below are logged during it.
  ScopedLogRecorder log;
  auto device = MakeDevice();
  Error error;
  ASSERT_TRUE(Create(*device, m_dir.path(), false, &error)) << error.GetDescription();
  EXPECT_TRUE(log.Contains("Render window is 640x480."));
  EXPECT_TRUE(log.Contains("Graphics Driver Info:\nFake GPU device\nNo driver"));
  EXPECT_EQ(device->GetWindowInfo().width, 640u);
  EXPECT_EQ(device->GetWindowInfo().height, 480u);
  EXPECT_TRUE(device->GetWindowInfo().IsSurfaceless());
  EXPECT_EQ(device->GetVSyncMode(), GPUVSyncMode::FIFO);

  // Base resources: the two samplers and the UI pipeline.
  ASSERT_NE(device->GetNearestSampler(), nullptr);
  EXPECT_EQ(static_cast<FakeGPUSampler*>(device->GetNearestSampler())->config.key, 0xA8u);
  EXPECT_EQ(static_cast<FakeGPUSampler*>(device->GetLinearSampler())->config.key, 0xABu);
  const auto* pipeline = static_cast<FakeGPUPipeline*>(device->GetImGuiPipeline());
  ASSERT_NE(pipeline, nullptr);
  EXPECT_EQ(pipeline->config.blend.key, 0x07000E2Du);
  EXPECT_EQ(pipeline->config.layout, GPUPipeline::Layout::SingleTextureAndPushConstants);
  // The layout has to match ImDrawVert: position at 0, texture coordinates at 8 and a four-byte
  // colour at 16, 20 bytes in all.
  EXPECT_EQ(pipeline->config.input_layout.vertex_stride, 20u);
  ASSERT_EQ(pipeline->attributes.size(), 3u);
  EXPECT_EQ(pipeline->attributes[2].GetType(), GPUPipeline::VertexAttribute::Type::UNorm8);
  EXPECT_EQ(pipeline->attributes[2].GetOffset(), 16u);
  EXPECT_EQ(pipeline->config.color_formats[0], GPUTexture::Format::RGBA8); // no surface
  EXPECT_EQ(pipeline->config.depth, GPUPipeline::DepthState::GetNoTestsState());

  // Destroy releases the base resources too, so the pipeline pointer taken above must not be used
  // after this.
  device->Destroy();
  EXPECT_EQ(device->GetNearestSampler(), nullptr);
  EXPECT_EQ(device->GetImGuiPipeline(), nullptr);
}

TEST_F(DeviceLifetimeTest, CacheFilesAreNamedAfterTheAPIAndFlavour)
{
  struct Case
  {
    RenderAPI api;
    bool debug;
    const char* shaders;
    const char* pipelines;
  };
  // The last row shows that RenderAPI::None ends up with the same file names as Vulkan.
  static constexpr Case cases[] = {
      {RenderAPI::Vulkan, false, "vulkan_shaders", "vulkan_pipelines.bin"},
      {RenderAPI::Vulkan, true, "vulkan_shaders_debug", "vulkan_pipelines_debug.bin"},
      {RenderAPI::Metal, false, "metal_shaders", "metal_pipelines.bin"},
      {RenderAPI::None, false, "vulkan_shaders", "vulkan_pipelines.bin"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.shaders);
    // A directory for each case, because the first and last cases share their names and would
    // otherwise find each other's files.
    TempDir dir;
    auto device = MakeDevice(c.api);
    // Without data there would be nothing for Destroy to write, and the pipeline file checked
    // below would not appear.
    device->pipeline_cache_data = std::vector<u8>{1, 2, 3};
    ASSERT_TRUE(
        device->Create("", dir.path(), VERSION, c.debug, GPUVSyncMode::FIFO, false, false, std::nullopt, 0, nullptr));
    EXPECT_EQ(Count(device->calls, fmt::format("ReadPipelineCache({})", c.pipelines)), 1u);
    // The pipeline file is written on destruction, so the files are looked for only afterwards.
    device->Destroy();
    EXPECT_TRUE(FileSystem::FileExists(dir.Join(std::string(c.shaders) + ".idx").c_str()));
    EXPECT_TRUE(FileSystem::FileExists(dir.Join(std::string(c.shaders) + ".bin").c_str()));
    EXPECT_TRUE(FileSystem::FileExists(dir.Join(c.pipelines).c_str()));
  }

  // OpenGL names its files, though its device keeps no shader cache of this kind.
  ShaderGen::GLCapabilities caps;
  caps.shading_language_version = "3.30";
  ShaderGen::SetGLCapabilities(caps);
  FakeGPUDevice gl(RenderAPI::OpenGLES);
  EXPECT_EQ(gl.GetShaderCacheBaseName("pipelines"), "opengles_pipelines");
  // The capabilities are global; empty ones are put back so that later tests don't inherit them.
  ShaderGen::SetGLCapabilities({});
}

// A first start has no shader cache yet: it is created without a warning, which would read as a fault.
TEST_F(DeviceLifetimeTest, AFirstStartCreatesTheShaderCacheWithoutAWarning)
{
  ScopedLogRecorder log;
  auto device = MakeDevice();
  ASSERT_TRUE(Create(*device, m_dir.path()));
  EXPECT_TRUE(device->GetShaderCache().IsOpen());
  EXPECT_TRUE(Exists("vulkan_shaders.idx"));
  EXPECT_TRUE(log.Contains("Creating a new shader cache."));
  // Larger level values are less severe, so each message has to lie strictly above
  // LOGLEVEL_WARNING.
  for (const ScopedLogRecorder::Message& message : log.GetMessages())
    EXPECT_GT(message.level, LOGLEVEL_WARNING) << message.text;
  device->Destroy();
}

TEST_F(DeviceLifetimeTest, AStaleShaderCacheTakesThePipelineCacheWithIt)
{
  // Version 17 files from an older build.
  {
    auto old_device = MakeDevice();
    // Written to vulkan_pipelines.bin by Destroy, which gives the next device an old file to
    // remove.
    old_device->pipeline_cache_data = std::vector<u8>{9, 9, 9};
    ASSERT_TRUE(
        old_device->Create("", m_dir.path(), 17, false, GPUVSyncMode::FIFO, false, false, std::nullopt, 0, nullptr));
    old_device->Destroy();
  }
  ASSERT_TRUE(Exists("vulkan_pipelines.bin"));

  ScopedLogRecorder log;
  auto device = MakeDevice();
  // Reading would succeed if it were tried on the file, so its removal can only come from the
  // shader cache mismatch.
  device->read_pipeline_cache_result = true;
  ASSERT_TRUE(Create(*device, m_dir.path()));
  EXPECT_TRUE(log.Contains("Failed to open shader cache. Creating new cache."));
  EXPECT_TRUE(log.Contains("Removing old pipeline cache 'vulkan_pipelines.bin'"));
  EXPECT_FALSE(Exists("vulkan_pipelines.bin")); // gone before the back end reads it
  EXPECT_TRUE(device->GetShaderCache().IsOpen());
  device->Destroy();
}

TEST_F(DeviceLifetimeTest, NoCachePathTouchesNoFiles)
{
  auto device = MakeDevice();
  // There is data to save, so it is the empty path alone that keeps Destroy from writing.
  device->pipeline_cache_data = std::vector<u8>{1};
  ASSERT_TRUE(Create(*device, ""));
  EXPECT_FALSE(device->GetShaderCache().IsOpen());
  // The version is remembered even when no cache is opened.
  EXPECT_EQ(device->GetShaderCache().GetVersion(), VERSION);
  // The recorded call includes the file name, so the prefix is matched to catch a read of any
  // file.
  EXPECT_EQ(std::count_if(device->calls.begin(), device->calls.end(),
                          [](const std::string& c) { return c.rfind("ReadPipelineCache", 0) == 0; }),
            0);
  device->Destroy();
  EXPECT_TRUE(std::filesystem::is_empty(m_dir.path()));
}

TEST_F(DeviceLifetimeTest, WithoutTheShaderCacheCapabilityThePipelineCacheIsStillRead)
{
  auto device = MakeDevice(RenderAPI::Vulkan);
  // The two capabilities are independent: turning this one off leaves the shader cache closed, but
  // the pipeline cache is still read.
  device->MutableFeatures().shader_cache = false;
  ASSERT_TRUE(Create(*device, m_dir.path()));
  EXPECT_FALSE(device->GetShaderCache().IsOpen());
  EXPECT_EQ(Count(device->calls, "ReadPipelineCache(vulkan_pipelines.bin)"), 1u);
  device->Destroy(); // no data to write
  EXPECT_FALSE(Exists("vulkan_pipelines.bin"));
}

TEST_F(DeviceLifetimeTest, AnUnreadablePipelineCacheIsRemovedForTheNextRun)
{
  ASSERT_TRUE(FileSystem::WriteBinaryFile(Path("vulkan_pipelines.bin").c_str(), "junk", 4));
  {
    auto device = MakeDevice();
    device->read_pipeline_cache_result = false;
    // The device has data to write, so the missing file after Destroy shows that a failed read
    // turns pipeline caching off for the rest of the run.
    device->pipeline_cache_data = std::vector<u8>{1, 2};
    ScopedLogRecorder log;
    ASSERT_TRUE(Create(*device, m_dir.path()));
    EXPECT_TRUE(log.Contains("Failed to read pipeline cache."));
    EXPECT_TRUE(log.Contains("Removing old pipeline cache 'vulkan_pipelines.bin'"));
    EXPECT_FALSE(Exists("vulkan_pipelines.bin"));
    device->Destroy(); // none in use this run: nothing written
    EXPECT_FALSE(Exists("vulkan_pipelines.bin"));
  }

  // The next run starts a new one.
  auto device = MakeDevice();
  device->pipeline_cache_data = std::vector<u8>{1, 2};
  ASSERT_TRUE(Create(*device, m_dir.path()));
  device->Destroy();
  // With the bad file gone, this run could write its own data, and the file holds exactly those
  // bytes.
  EXPECT_EQ(FileSystem::ReadBinaryFile(Path("vulkan_pipelines.bin").c_str()), (std::vector<u8>{1, 2}));
}

TEST_F(DeviceLifetimeTest, DestroyWritesChangedPipelineCachesOnly)
{
  // One full device lifetime in the shared directory. The file that a run leaves behind is what
  // the next run compares its data with, so the order of the calls below matters. The recorder is
  // local, which keeps the messages of each run apart.
  const auto run = [this](std::vector<u8> data)
  {
    ScopedLogRecorder log;
    auto device = MakeDevice();
    device->pipeline_cache_data = std::move(data);
    EXPECT_TRUE(Create(*device, m_dir.path()));
    device->Destroy();
    return log.GetMessages();
  };
  const auto contains = [](const std::vector<ScopedLogRecorder::Message>& messages, std::string_view text)
  { return std::any_of(messages.begin(), messages.end(), [text](const auto& m) { return m.text == text; }); };

  EXPECT_TRUE(contains(run({1, 2, 3, 4, 5}), "Writing 5 bytes to 'vulkan_pipelines.bin'"));
  EXPECT_EQ(FileSystem::ReadBinaryFile(Path("vulkan_pipelines.bin").c_str()), (std::vector<u8>{1, 2, 3, 4, 5}));

  // The second run has the same five bytes as the file, so nothing is written.
  EXPECT_TRUE(
      contains(run({1, 2, 3, 4, 5}), "Skipping updating pipeline cache 'vulkan_pipelines.bin' due to no changes."));

  // Same size, other bytes: written.
  EXPECT_TRUE(contains(run({5, 4, 3, 2, 1}), "Writing 5 bytes to 'vulkan_pipelines.bin'"));
  EXPECT_EQ(FileSystem::ReadBinaryFile(Path("vulkan_pipelines.bin").c_str()), (std::vector<u8>{5, 4, 3, 2, 1}));
  // No temporary file may be left beside the finished one.
  EXPECT_FALSE(Exists("vulkan_pipelines.bin.tmp"));
}

TEST_F(DeviceLifetimeTest, FailuresReportWhatFailed)
{
  struct Case
  {
    const char* what;
    // Switches on one failure in the fake device before Create runs.
    std::function<void(FakeGPUDevice&)> setup;
    const char* message;
  };
  // The messages are compared in full. A device failure is passed on as it is, while failures in
  // the base resources get a prefix that is joined to the detail without a space.
  const Case cases[] = {
      {"device", [](FakeGPUDevice& d) { d.fail_create_device = true; }, "The fake device refused."},
      {"samplers", [](FakeGPUDevice& d) { d.fail_create_sampler = true; },
       "Failed to create base resources.Failed to create samplers"},
      {"shaders", [](FakeGPUDevice& d) { d.fail_compile = true; },
       "Failed to create base resources.Failed to compile ImGui shaders: The fake device refused the source."},
      {"pipeline", [](FakeGPUDevice& d) { d.fail_create_pipeline = true; },
       "Failed to create base resources.Failed to compile ImGui pipeline: The fake device refused the pipeline."},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    auto device = MakeDevice();
    c.setup(*device);
    Error error;
    EXPECT_FALSE(Create(*device, "", false, &error));
    EXPECT_EQ(error.GetDescription(), c.message);
    // Destroy has to cope with a device whose creation stopped halfway, at a different point in
    // each case.
    device->Destroy();
  }
}

// ---------------------------------------------------------------------------------------------------------------
// CreateShader over the shader cache

TEST_F(DeviceLifetimeTest, ASecondDeviceTakesShadersFromTheCache)
{
  {
    auto first = MakeDevice();
    ASSERT_TRUE(Create(*first, m_dir.path()));
    EXPECT_EQ(Count(first->calls, "CreateShaderFromSource"), 2u); // the UI shaders
    EXPECT_EQ(Count(first->calls, "CreateShaderFromBinary"), 0u);
    // The second device opens the same files, so the first must be finished with them before it
    // starts.
    first->Destroy();
  }

  auto second = MakeDevice();
  ASSERT_TRUE(Create(*second, m_dir.path()));
  // Both UI shaders were stored by the first device, so the second compiles nothing and builds
  // them from their binaries.
  EXPECT_EQ(Count(second->calls, "CreateShaderFromSource"), 0u);
  EXPECT_EQ(Count(second->calls, "CreateShaderFromBinary"), 2u);
  second->Destroy();
}

TEST_F(DeviceLifetimeTest, ARejectedBinaryClearsTheCacheAndRecompiles)
{
  {
    auto first = MakeDevice();
    ASSERT_TRUE(Create(*first, m_dir.path()));
    first->Destroy();
  }

  ScopedLogRecorder log;
  auto device = MakeDevice();
  // The stored binaries are intact, but the fake device refuses them, as a driver may after an
  // update.
  device->reject_binaries = true;
  ASSERT_TRUE(Create(*device, m_dir.path()));
  EXPECT_TRUE(log.Contains("Failed to create shader from binary (driver changed?). Clearing cache."));
  // The first rejection clears the cache, so the second shader is a miss and never asks for a binary.
  EXPECT_EQ(Count(device->calls, "CreateShaderFromBinary"), 1u);
  EXPECT_EQ(Count(device->calls, "CreateShaderFromSource"), 2u);
  device->Destroy();

  // Both were stored again, the first at offset 0 of the new blob.
  const std::vector<u8> index = FileSystem::ReadBinaryFile(Path("vulkan_shaders.idx").c_str()).value();
  // Four leading bytes and two records: the cleared index holds just the two recompiled shaders.
  // Had the old entries been kept, it would be longer.
  ASSERT_EQ(index.size(), 4u + 2 * GPUShaderCache::INDEX_RECORD_SIZE);
  u32 offset;
  // The blob offset is at byte 40 of a record, and the first record starts after the four leading
  // bytes. Zero means the blob file was emptied too and not appended to.
  std::memcpy(&offset, &index[4 + 40], sizeof(offset));
  EXPECT_EQ(offset, 0u);
}

TEST_F(DeviceLifetimeTest, WithoutACacheNoBinaryIsAskedFor)
{
  auto device = MakeDevice();
  ASSERT_TRUE(Create(*device, ""));
  // Create has already compiled the UI shaders; clearing the list leaves only the call made below.
  device->calls.clear();
  std::unique_ptr<GPUShader> shader =
      device->CreateShader(GPUShaderStage::Fragment, GPUShaderLanguage::GLSLVK, "void main() {}", nullptr, "main");
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(shader->GetStage(), GPUShaderStage::Fragment);
  EXPECT_EQ(device->calls, (std::vector<std::string>{"CreateShaderFromSource"}));
  device->Destroy();
}

TEST_F(DeviceLifetimeTest, EntryPointsCacheApart)
{
  auto device = MakeDevice();
  ASSERT_TRUE(Create(*device, m_dir.path()));
  device->calls.clear();
  // Stage, language and source are the same throughout, so only the entry point can separate the
  // keys. "main" misses, "main2" misses as well, and the second "main" hits. The returned shaders
  // are dropped at once, so the hit comes from the stored binary and not from a shader still in
  // use.
  device->CreateShader(GPUShaderStage::Fragment, GPUShaderLanguage::GLSLVK, "same", nullptr, "main");
  device->CreateShader(GPUShaderStage::Fragment, GPUShaderLanguage::GLSLVK, "same", nullptr, "main2");
  device->CreateShader(GPUShaderStage::Fragment, GPUShaderLanguage::GLSLVK, "same", nullptr, "main");
  EXPECT_EQ(device->calls,
            (std::vector<std::string>{"CreateShaderFromSource", "CreateShaderFromSource", "CreateShaderFromBinary"}));
  device->Destroy();
}

} // namespace
