/*
 * Holds the part of a GPU device that does not depend on a back end: picking and creating one,
 * bringing it up on the host's window, caching shaders, drawing Dear ImGui, pacing presents and
 * pooling textures. Create() takes the window, starts the back end, opens the caches and then
 * builds the samplers and the ImGui pipeline; Destroy() ends with the back end, because the steps
 * before it still need a live device. CreateShader() asks the disk cache before it compiles, and a
 * separate path turns Vulkan GLSL into SPIR-V and then into another shading language. Fetching and
 * recycling textures hop to the device thread and work on two pools ordered by age, which shrink
 * with age only when TrimTexturePool() is called.
 */
#include "util/gpu_device/gpu_device.h"

#include "common/assert.h"
#include "common/dynamic_library.h"
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/string_util.h"
#include "common/timer.h"

#include "util/gpu_device/opengl/opengl_device.h"
#include "util/gpu_device/shadergen.h"
#include "util/gpu_device/vulkan/vulkan_device.h"

#include "core/system/emu_folders.h"
#include "core/system/host.h"

#include <fmt/format.h>
#include <imgui.h>
#include <shaderc/shaderc.h>
#include <spirv_cross/spirv_cross_c.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

LOG_CHANNEL(GPUDevice);

// PooledTextureDeleter looks the device up here, so textures that outlive it are deleted outright
// instead of being pooled.
std::unique_ptr<GPUDevice> g_gpu_device;

// None means that nothing has been chosen yet; the first GetPreferredAPI() call then stores the
// default here.
static RenderAPI s_preferred_api = RenderAPI::None;
// Whether the host named the API, rather than it being this platform's default.
static bool s_preferred_api_set = false;
// An empty runner means there is no device thread, and work runs directly on the caller's thread.
static GPUDevice::DeviceThreadRunner s_device_thread_runner;

// Shared by all devices; constructing a device zeroes it, while the VRAM total below is left as it
// is.
GPUDevice::Statistics GPUDevice::s_stats = {};
size_t GPUDevice::s_total_vram_usage = 0;

GPUShader::~GPUShader() = default;

const char* GPUShader::GetStageName(GPUShaderStage stage)
{
  // Indexed by the enum's value, so the order must match GPUShaderStage. A value past the end
  // gives "Unknown" instead of reading beyond the table.
  static constexpr const char* names[] = {"Vertex", "Fragment", "Geometry", "Compute"};
  const size_t index = static_cast<size_t>(stage);
  return (index < std::size(names)) ? names[index] : "Unknown";
}

GPUPipeline::~GPUPipeline() = default;

bool GPUPipeline::InputLayout::operator==(const InputLayout& rhs) const
{
  // The sizes are compared before std::equal, which takes no end for the second range and would
  // run past a shorter one.
  return (vertex_stride == rhs.vertex_stride && vertex_attributes.size() == rhs.vertex_attributes.size() &&
          std::equal(vertex_attributes.begin(), vertex_attributes.end(), rhs.vertex_attributes.begin()));
}

bool GPUPipeline::InputLayout::operator!=(const InputLayout& rhs) const
{
  return !(*this == rhs);
}

size_t GPUPipeline::InputLayoutHash::operator()(const InputLayout& il) const
{
  // Folds in the attribute count, the stride and then each attribute key. Each step mixes in the
  // hash so far, so the order of the attributes matters, as it does for operator==.
  u64 h = 0;
  const auto combine = [&h](u64 v) { h ^= v + 0x9E3779B9ull + (h << 6) + (h >> 2); };
  combine(il.vertex_attributes.size());
  combine(il.vertex_stride);
  for (const VertexAttribute& va : il.vertex_attributes)
    combine(va.key);
  return static_cast<size_t>(h);
}

std::array<float, 4> GPUPipeline::BlendState::GetConstantFloat4() const
{
  // The blend constant is kept as packed RGBA8 and is widened to floats only here.
  return GPUDevice::RGBA8ToFloat(GetConstant());
}

void GPUPipeline::GraphicsConfig::SetTargetFormats(GPUTexture::Format color_format, GPUTexture::Format depth_format_)
{
  // Clears the slots after the first, so that formats left from an earlier use of the config
  // cannot be counted as extra targets.
  color_formats[0] = color_format;
  for (size_t i = 1; i < color_formats.size(); i++)
    color_formats[i] = GPUTexture::Format::Unknown;
  depth_format = depth_format_;
}

u32 GPUPipeline::GraphicsConfig::GetRenderTargetCount() const
{
  // Counts up to the first Unknown slot, so targets must be packed from slot 0: RGBA8, Unknown,
  // RGBA8 counts as one target, not two.
  u32 count = 0;
  while (count < color_formats.size() && color_formats[count] != GPUTexture::Format::Unknown)
    count++;
  return count;
}

GPUSampler::~GPUSampler() = default;

std::array<float, 4> GPUSampler::Config::GetBorderFloatColor() const
{
  return GPUDevice::RGBA8ToFloat(GetBorderColor());
}

GPUTextureBuffer::GPUTextureBuffer(Format format, u32 size_in_elements)
    : m_format(format), m_size_in_elements(size_in_elements)
{
}

GPUTextureBuffer::~GPUTextureBuffer() = default;

u32 GPUTextureBuffer::GetElementSize(Format format)
{
  // Two bytes per element, whatever format is passed.
  return 2;
}

GPUDevice::GPUDevice()
{
  // The counters are static, so a new device would otherwise carry on from the totals of the one
  // before it.
  ResetStatistics();
}

GPUDevice::~GPUDevice() = default;

const char* GPUDevice::RenderAPIToString(RenderAPI api)
{
  // Indexed by the enum's value and therefore in the order of RenderAPI: Vulkan is 3 and picks the
  // fourth name. A new API must be added at the same place in both.
  static constexpr const char* names[] = {"None", "D3D11", "D3D12", "Vulkan", "OpenGL", "OpenGLES", "Metal"};
  const size_t index = static_cast<size_t>(api);
  return (index < std::size(names)) ? names[index] : "Unknown";
}

const char* GPUDevice::ShaderLanguageToString(GPUShaderLanguage language)
{
  switch (language)
  {
  case GPUShaderLanguage::HLSL:
    return "HLSL";
  case GPUShaderLanguage::GLSL:
    return "GLSL";
  case GPUShaderLanguage::GLSLES:
    return "GLSLES";
  case GPUShaderLanguage::MSL:
    return "MSL";
  case GPUShaderLanguage::SPV:
    return "SPV";
  default:
    return "Unknown";
  }
}

bool GPUDevice::IsSameRenderAPI(RenderAPI lhs, RenderAPI rhs)
{
  // OpenGL and OpenGLES compare as the same, in either order, so switching between them does not
  // count as a change of API; OpenGL and Vulkan still differ.
  const auto is_gl = [](RenderAPI api) { return (api == RenderAPI::OpenGL || api == RenderAPI::OpenGLES); };
  return (lhs == rhs || (is_gl(lhs) && is_gl(rhs)));
}

RenderAPI GPUDevice::GetPreferredAPI()
{
  // Metal does not exist here: an unset preference reads as Vulkan.
  if (s_preferred_api == RenderAPI::None)
    s_preferred_api = RenderAPI::Vulkan;
  // The default is stored without touching s_preferred_api_set, so IsPreferredAPISet() keeps
  // telling a host's choice from the fallback.
  return s_preferred_api;
}

void GPUDevice::SetPreferredAPI(RenderAPI api)
{
  s_preferred_api = api;
  // Passing None withdraws the choice: the flag drops, and the next GetPreferredAPI() falls back
  // to Vulkan.
  s_preferred_api_set = (api != RenderAPI::None);
}

bool GPUDevice::IsPreferredAPISet()
{
  return s_preferred_api_set;
}

std::unique_ptr<GPUDevice> GPUDevice::CreateDeviceForAPI(RenderAPI api)
{
  // Only constructs the object; nothing is brought up until Create() is called on it. An API
  // without a back end here gives a null pointer, which the caller has to check.
  if (api == RenderAPI::Vulkan)
    return std::make_unique<VulkanDevice>();
  if (api == RenderAPI::OpenGL || api == RenderAPI::OpenGLES)
    return std::make_unique<OpenGLDevice>();

  // Metal does not exist on this platform.
  return {};
}

GPUDevice::AdapterInfoList GPUDevice::GetAdapterListForAPI(RenderAPI api)
{
  // Metal has no adapters on this platform; every API but Vulkan lists none.
  if (api == RenderAPI::Vulkan)
    return VulkanDevice::GetAdapterList();

  return {};
}

bool GPUDevice::IsSoftwareAdapter(std::string_view name)
{
  // Compares only the start of the name, ignoring case, because drivers add details after it:
  // "llvmpipe (LLVM, 256 bits)" matches. The size test keeps a shorter name from being compared
  // with the whole prefix.
  const auto starts_with_no_case = [&name](std::string_view prefix)
  { return (name.size() >= prefix.size() && StringUtil::EqualNoCase(name.substr(0, prefix.size()), prefix)); };
  return (!name.empty() && (starts_with_no_case("llvmpipe") || starts_with_no_case("SwiftShader")));
}

bool GPUDevice::GetRequestedExclusiveFullscreenMode(u32* width, u32* height, float* refresh_rate)
{
  // Reads the setting in the form that GetFullscreenModeString() writes, "width x height @ rate
  // hz". The string has to stay alive for the whole function, since the view below points into it.
  const std::string mode = Host::GetBaseStringSettingValue("GPU", "FullscreenMode", "");
  const std::string_view view = mode;

  const auto skip_whitespace = [&view](size_t pos)
  {
    while (pos < view.size() && std::isspace(static_cast<unsigned char>(view[pos])))
      pos++;
    return pos;
  };

  // Each part is parsed only if the one before it was, so one missing piece leaves the later ones
  // empty and the single test further down catches every failure.
  std::optional<u32> parsed_width, parsed_height;
  std::optional<float> parsed_rate;
  const size_t x_pos = view.find('x');
  if (!view.empty() && x_pos != std::string_view::npos)
  {
    parsed_width = StringUtil::FromChars<u32>(view.substr(0, x_pos));
    // For "1920 x 1080 @ 60 hz" the x is at 5, the height starts at 7 once the blank is skipped,
    // and the @ is at 12. The pieces handed to the parser are "1920 ", "1080 " and "60 hz".
    const size_t height_pos = skip_whitespace(x_pos + 1);
    const size_t at_pos = view.find('@', height_pos);
    if (parsed_width.has_value() && at_pos != std::string_view::npos)
    {
      parsed_height = StringUtil::FromChars<u32>(view.substr(height_pos, at_pos - height_pos));
      if (parsed_height.has_value())
        parsed_rate = StringUtil::FromChars<float>(view.substr(skip_whitespace(at_pos + 1)));
    }
  }

  // On failure all three outputs are set to zero, so the caller never sees a half-parsed mode or
  // its own old values.
  if (!parsed_width.has_value() || !parsed_height.has_value() || !parsed_rate.has_value())
  {
    *width = 0;
    *height = 0;
    *refresh_rate = 0.0f;
    return false;
  }

  *width = parsed_width.value();
  *height = parsed_height.value();
  *refresh_rate = parsed_rate.value();
  return true;
}

std::string GPUDevice::GetFullscreenModeString(u32 width, u32 height, float refresh_rate)
{
  // GetRequestedExclusiveFullscreenMode() parses this text again, so the "x" and "@" separators
  // must stay the same in both.
  return fmt::format("{} x {} @ {} hz", width, height, refresh_rate);
}

GSVector4i GPUDevice::FlipToLowerLeft(GSVector4i rect, s32 target_height)
{
  // Mirrors the rectangle vertically, so top and bottom trade places and top stays the smaller
  // value. In a target 100 high, rows 10 to 30 become rows 70 to 90.
  const s32 top = rect.S32[1];
  const s32 bottom = rect.S32[3];
  return GSVector4i(rect.S32[0], target_height - bottom, rect.S32[2], target_height - top);
}

std::array<float, 4> GPUDevice::RGBA8ToFloat(u32 rgba)
{
  std::array<float, 4> ret;
  // Red is in the lowest byte and alpha in the highest: 0xFF000080 gives about 0.502, 0, 0 and 1.
  for (u32 i = 0; i < 4; i++)
    ret[i] = static_cast<float>((rgba >> (8 * i)) & 0xFFu) / 255.0f;
  return ret;
}

void GPUDevice::ResetStatistics()
{
  s_stats = {};
}

void GPUDevice::SetDeviceThreadRunner(DeviceThreadRunner runner)
{
  s_device_thread_runner = std::move(runner);
}

bool GPUDevice::HasDeviceThread()
{
  return static_cast<bool>(s_device_thread_runner);
}

void GPUDevice::RunOnDeviceThread(std::function<void()> work)
{
  // Passing true makes the runner wait, so the work may refer to the caller's local variables.
  if (s_device_thread_runner)
    s_device_thread_runner(std::move(work), true);
  else
    work();
}

void GPUDevice::QueueOnDeviceThread(std::function<void()> work)
{
  // With a runner this may return before the work has run, so the work must own what it captures;
  // references to the caller's locals could dangle.
  if (s_device_thread_runner)
    s_device_thread_runner(std::move(work), false);
  else
    work();
}

bool GPUDevice::Create(std::string_view adapter, std::string_view shader_cache_path, u32 shader_cache_version,
                       bool debug_device, GPUVSyncMode vsync, bool allow_present_throttle, bool threaded_presentation,
                       std::optional<bool> exclusive_fullscreen_control, FeatureMask disabled_features, Error* error)
{
  // The back end reads these while it comes up.
  m_vsync_mode = vsync;
  m_allow_present_throttle = allow_present_throttle;
  m_debug_device = debug_device;

  // The window comes first because the back end starts up on m_window_info.
  if (!AcquireWindow(true))
  {
    Error::SetStringView(error, "Failed to acquire window from host.");
    return false;
  }

  // The generic message is used only when the back end left none of its own, so a more exact
  // reason is not overwritten.
  if (!CreateDevice(adapter, threaded_presentation, exclusive_fullscreen_control, disabled_features, error))
  {
    if (error && !error->IsValid())
      error->SetStringView("Failed to create device.");
    return false;
  }

  INFO_LOG("Graphics Driver Info:\n{}", GetDriverInfo());

  // Opened after the back end is up, because the file names depend on its API and the choice of
  // caches on its features, and before CreateResources(), whose shaders can then come from the
  // cache.
  OpenShaderCache(shader_cache_path, shader_cache_version);

  if (!CreateResources(error))
  {
    Error::AddPrefix(error, "Failed to create base resources.");
    return false;
  }

  return true;
}

void GPUDevice::Destroy()
{
  // The order matters: pooled textures, surface and base resources go while the back end is still
  // running, and CloseShaderCache() has to ask it for the pipeline cache data before
  // DestroyDevice().
  PurgeTexturePool();
  if (HasSurface())
    DestroySurface();
  DestroyResources();
  CloseShaderCache();
  DestroyDevice();
}

bool GPUDevice::AcquireWindow(bool recreate_window)
{
  // m_window_info is replaced only on success, so after a refusal by the host the old description
  // stays in place.
  std::optional<WindowInfo> wi = Host::AcquireRenderWindow(recreate_window);
  if (!wi.has_value())
    return false;

  INFO_LOG("Render window is {}x{}.", wi->width, wi->height);
  m_window_info = wi.value();
  return true;
}

std::string GPUDevice::GetShaderCacheBaseName(std::string_view type) const
{
  // Debug devices compile with debug information, so they get files of their own and do not mix
  // with normal ones. On OpenGL, type "shaders" gives "opengl_shaders", or "opengl_shaders_debug"
  // on a debug device.
  const std::string_view debug_suffix = m_debug_device ? "_debug" : "";
  switch (GetRenderAPI())
  {
  case RenderAPI::OpenGL:
    return fmt::format("opengl_{}{}", type, debug_suffix);
  case RenderAPI::OpenGLES:
    return fmt::format("opengles_{}{}", type, debug_suffix);
  case RenderAPI::Metal:
    return fmt::format("metal_{}{}", type, debug_suffix);
  default:
    return fmt::format("vulkan_{}{}", type, debug_suffix);
  }
}

// The pipeline cache file in use; empty while there is none.
static std::string s_pipeline_cache_path;

void GPUDevice::OpenShaderCache(std::string_view base_path, u32 version)
{
  if (m_features.shader_cache && !base_path.empty())
  {
    const std::string filename = Path::Combine(base_path, GetShaderCacheBaseName("shaders"));
    // Open() fails both when the files are missing and when they cannot be used, and a new cache
    // is created in either case. The index file decides only how loudly this is logged. If
    // creating fails too, the device carries on without a cache.
    if (!m_shader_cache.Open(filename, version))
    {
      // On a first start there is no cache yet, which is no fault.
      if (FileSystem::FileExists(fmt::format("{}.idx", filename).c_str()))
        WARNING_LOG("Failed to open shader cache. Creating new cache.");
      else
        INFO_LOG("Creating a new shader cache.");
      if (!m_shader_cache.Create())
        ERROR_LOG("Failed to create new shader cache.");

      // New shaders mean new pipelines: drop the old pipeline cache before the back end reads it.
      if (m_features.pipeline_cache)
      {
        const std::string pc_filename =
            Path::Combine(base_path, fmt::format("{}.bin", GetShaderCacheBaseName("pipelines")));
        if (FileSystem::FileExists(pc_filename.c_str()))
        {
          INFO_LOG("Removing old pipeline cache '{}'", Path::GetFileName(pc_filename));
          FileSystem::DeleteFile(pc_filename.c_str());
        }
      }
    }
  }
  else
  {
    // Records the version and stays without files.
    m_shader_cache.Open(std::string_view(), version);
  }

  // The path is set again only after a successful read. CloseShaderCache() writes only when there
  // is a path, so a pipeline cache that was not taken into use is not written back.
  s_pipeline_cache_path = {};
  if (m_features.pipeline_cache && !base_path.empty())
  {
    const std::string filename = Path::Combine(base_path, fmt::format("{}.bin", GetShaderCacheBaseName("pipelines")));
    if (ReadPipelineCache(filename))
    {
      s_pipeline_cache_path = filename;
    }
    else
    {
      WARNING_LOG("Failed to read pipeline cache.");

      // An unreadable file would be refused again on every run; without it the next run starts a new one.
      if (FileSystem::FileExists(filename.c_str()))
      {
        INFO_LOG("Removing old pipeline cache '{}'", Path::GetFileName(filename));
        FileSystem::DeleteFile(filename.c_str());
      }
    }
  }
}

void GPUDevice::CloseShaderCache()
{
  // The shader cache and the pipeline cache are independent, so the pipeline data below is still
  // saved when no shader cache was open.
  m_shader_cache.Close();

  if (!s_pipeline_cache_path.empty())
  {
    DynamicHeapArray<u8> data;
    // Needs the live back end. If it has no data to give, the file on disk stays as it was.
    if (GetPipelineCacheData(&data))
    {
      const std::string_view filename = Path::GetFileName(s_pipeline_cache_path);

      // Bytes, not only sizes, decide: a cache of the same size may hold other pipelines.
      const std::optional<std::vector<u8>> existing = FileSystem::ReadBinaryFile(s_pipeline_cache_path.c_str());
      // The sizes are compared first, so memcmp cannot read past the shorter buffer, and it is
      // skipped when both are empty.
      if (existing.has_value() && existing->size() == data.size() &&
          (data.empty() || std::memcmp(existing->data(), data.data(), data.size()) == 0))
      {
        INFO_LOG("Skipping updating pipeline cache '{}' due to no changes.", filename);
      }
      else
      {
        INFO_LOG("Writing {} bytes to '{}'", data.size(), filename);
        Error error;
        // The data is written under another name and then renamed, so an interrupted write does
        // not leave half a cache under the real name. A failure is only logged, since the cache
        // can be built again.
        if (!FileSystem::WriteAtomicRenamedFile(s_pipeline_cache_path, data.data(), data.size(), &error))
          ERROR_LOG("Failed to write pipeline cache to '{}'", filename);
      }
    }

    s_pipeline_cache_path = {};
  }
}

u32 GPUDevice::GetSupportedMultisamples(u32 requested) const
{
  // Picks a sample count the device offers, preferring one at or above the request. The count
  // itself is the bit in m_multisample_counts, so 4 samples is bit value 4. A mask of zero means
  // no list is known, and the clamped request is returned as it is.
  const u32 max = std::max(m_max_multisamples, 1u);
  const u32 count = std::clamp(requested, 1u, max);
  if (m_multisample_counts == 0)
    return count;
  // Searches upwards from the next power of two. With a request of 3, a maximum of 8 and the mask
  // 1|2|8, it tries 4, which is missing, and returns 8.
  for (u32 c = std::bit_ceil(count); c <= max; c *= 2)
  {
    if (m_multisample_counts & c)
      return c;
  }
  // Nothing at or above the request fits, so search downwards. With a request of 8, a maximum of 8
  // and the mask 1|2|4, the first loop finds nothing and this one returns 4. One sample is the
  // last resort and needs no bit.
  for (u32 c = std::bit_ceil(count) / 2; c > 1; c /= 2)
  {
    if (m_multisample_counts & c)
      return c;
  }
  return 1;
}

bool GPUDevice::CreateResources(Error* error)
{
  if (!(m_nearest_sampler = CreateSampler(GPUSampler::GetNearestConfig())) ||
      !(m_linear_sampler = CreateSampler(GPUSampler::GetLinearConfig())))
  {
    Error::SetStringView(error, "Failed to create samplers");
    return false;
  }

  const RenderAPI render_api = GetRenderAPI();
  // The generator writes source in the language of the running API and takes the device's features
  // into account, so it can be set up only once the back end has filled them in.
  ShaderGen shadergen(render_api, ShaderGen::GetShaderLanguageForAPI(render_api), m_features.dual_source_blend,
                      m_features.framebuffer_fetch);

  std::unique_ptr<GPUShader> imgui_vs = CreateShader(GPUShaderStage::Vertex, shadergen.GetLanguage(),
                                                     shadergen.GenerateImGuiVertexShader(), error, "main");
  std::unique_ptr<GPUShader> imgui_fs = CreateShader(GPUShaderStage::Fragment, shadergen.GetLanguage(),
                                                     shadergen.GenerateImGuiFragmentShader(), error, "main");
  // Both shaders are created before either is checked, so one test covers both. They are local and
  // only borrowed by the pipeline config, which means they must live until CreatePipeline() has
  // returned.
  if (!imgui_vs || !imgui_fs)
  {
    Error::AddPrefix(error, "Failed to compile ImGui shaders: ");
    return false;
  }

  // The layout of a Dear ImGui vertex.
  using VA = GPUPipeline::VertexAttribute;
  static constexpr VA imgui_attributes[] = {
      VA::Make(0, VA::Semantic::Position, 0, VA::Type::Float, 2, 0),
      VA::Make(1, VA::Semantic::TexCoord, 0, VA::Type::Float, 2, 8),
      VA::Make(2, VA::Semantic::Color, 0, VA::Type::UNorm8, 4, 16),
  };
  // Guards the offsets above: two floats of position at 0, two of texture coordinates at 8 and
  // four colour bytes at 16 make 20 bytes. An ImGui configured with another vertex would stop the
  // build here instead of drawing garbage.
  static_assert(sizeof(ImDrawVert) == 20);

  GPUPipeline::GraphicsConfig plconfig = {};
  plconfig.layout = GPUPipeline::Layout::SingleTextureAndPushConstants;
  plconfig.primitive = GPUPipeline::Topology::Triangles;
  plconfig.input_layout.vertex_attributes = imgui_attributes;
  plconfig.input_layout.vertex_stride = sizeof(ImDrawVert);
  plconfig.rasterization = GPUPipeline::RasterizationState::GetNoCullState();
  plconfig.depth = GPUPipeline::DepthState::GetNoTestsState();
  // Alpha blending that leaves the target's alpha alone.
  plconfig.blend = GPUPipeline::BlendState::GetAlphaBlendingState();
  // The low three bits are red, green and blue; leaving out the fourth keeps alpha from being
  // written.
  plconfig.blend.SetWriteMask(0x7);
  plconfig.vertex_shader = imgui_vs.get();
  plconfig.geometry_shader = nullptr;
  plconfig.fragment_shader = imgui_fs.get();
  // The pipeline has to match the format of the target it draws to. Without a surface there is no
  // window format, so RGBA8 is used.
  plconfig.SetTargetFormats(HasSurface() ? m_window_info.format : GPUTexture::Format::RGBA8);
  plconfig.samples = 1;
  plconfig.per_sample_shading = false;
  plconfig.render_pass_flags = GPUPipeline::NoRenderPassFlags;

  m_imgui_pipeline = CreatePipeline(plconfig, error);
  if (!m_imgui_pipeline)
  {
    Error::AddPrefix(error, "Failed to compile ImGui pipeline: ");
    return false;
  }

  m_imgui_pipeline->SetDebugName("ImGui Pipeline");
  return true;
}

void GPUDevice::DestroyResources()
{
  // Reset directly instead of going through RecycleTexture(): Destroy() has already emptied the
  // pools, and a recycled texture would sit in one past the end of the device.
  m_imgui_font_texture.reset();
  m_imgui_pipeline.reset();
  m_linear_sampler.reset();
  m_nearest_sampler.reset();
  m_shader_cache.Close();
}

bool GPUDevice::UsesLowerLeftOrigin() const
{
  const RenderAPI api = GetRenderAPI();
  return (api == RenderAPI::OpenGL || api == RenderAPI::OpenGLES);
}

void GPUDevice::SetRenderTarget(GPUTexture* rt, GPUTexture* ds, GPUPipeline::RenderPassFlag flags)
{
  // A null target becomes an empty list instead of a list holding a null. The array is the address
  // of the parameter itself, so it is valid only during this call.
  SetRenderTargets(rt ? &rt : nullptr, rt ? 1 : 0, ds, flags);
}

void GPUDevice::SetViewport(s32 x, s32 y, s32 width, s32 height)
{
  // The rectangle holds edges, not sizes: x 10 and width 100 become left 10 and right 110.
  SetViewport(GSVector4i(x, y, x + width, y + height));
}

void GPUDevice::SetScissor(s32 x, s32 y, s32 width, s32 height)
{
  SetScissor(GSVector4i(x, y, x + width, y + height));
}

void GPUDevice::SetViewportAndScissor(s32 x, s32 y, s32 width, s32 height)
{
  SetViewportAndScissor(GSVector4i(x, y, x + width, y + height));
}

void GPUDevice::SetViewportAndScissor(const GSVector4i rect)
{
  SetViewport(rect);
  SetScissor(rect);
}

void GPUDevice::UploadVertexBuffer(const void* vertices, u32 vertex_size, u32 vertex_count, u32* base_vertex)
{
  void* map;
  u32 space;
  // Map, copy and unmap must stay together, with the same size and count in both calls. The base
  // vertex comes from the mapping and has to be added to the vertex offset of later draws.
  MapVertexBuffer(vertex_size, vertex_count, &map, &space, base_vertex);
  std::memcpy(map, vertices, static_cast<size_t>(vertex_size) * vertex_count);
  UnmapVertexBuffer(vertex_size, vertex_count);
}

void GPUDevice::UploadIndexBuffer(const u16* indices, u32 index_count, u32* base_index)
{
  u16* map;
  u32 space;
  // The base index is counted in indices, as DrawIndexed() takes it, while the copy below needs
  // bytes.
  MapIndexBuffer(index_count, &map, &space, base_index);
  std::memcpy(map, indices, static_cast<size_t>(index_count) * sizeof(u16));
  UnmapIndexBuffer(index_count);
}

void GPUDevice::UploadUniformBuffer(const void* data, u32 data_size)
{
  void* map = MapUniformBuffer(data_size);
  std::memcpy(map, data, data_size);
  UnmapUniformBuffer(data_size);
}

bool GPUDevice::ShouldSkipPresentingFrame()
{
  // Without throttling every frame goes through, and the time of the last present is not touched.
  if (!m_allow_present_throttle)
    return false;

  // A window that reports no refresh rate is treated as 60 Hz. At 50 Hz the interval is 20 ms: a
  // frame 15 ms after the last one let through is skipped, one after 21 ms is shown.
  const float interval = (m_window_info.refresh_rate > 0.0f) ? (1.0f / m_window_info.refresh_rate) : (1.0f / 60.0f);
  const u64 now = Common::Timer::GetCurrentValue();
  if (static_cast<double>(interval) > Common::Timer::ConvertValueToSeconds(now - m_last_frame_displayed_time))
    return true;

  // Recorded only for frames let through. If skipped frames moved the time as well, a fast
  // producer would keep pushing it forward and nothing would be shown.
  m_last_frame_displayed_time = now;
  return false;
}

void GPUDevice::ThrottlePresentation()
{
  // Sleeps so that calls come one refresh period apart. Here m_last_frame_displayed_time holds the
  // planned time of a frame, not a measured one, so rounding and late wake-ups do not add up.
  const double period_ns = (m_window_info.refresh_rate > 0.0f) ? (1e9 / static_cast<double>(m_window_info.refresh_rate))
                                                               : 16666666.666666666;
  const u64 period = Common::Timer::ConvertNanosecondsToValue(period_ns);

  // After a long stall (more than two periods) pace from now rather than catching up.
  const u64 now = Common::Timer::GetCurrentValue();
  // The planned time may lie in the future, and the values are unsigned, so the smaller one is
  // always taken from the larger.
  const u64 distance =
      (now > m_last_frame_displayed_time) ? (now - m_last_frame_displayed_time) : (m_last_frame_displayed_time - now);
  // At 60 Hz, with a last time of 100 ms: at 110 ms the target is 116.7 ms, still on the old grid.
  // At 140 ms the distance of 40 ms is more than two periods, so the grid restarts and the target
  // is 156.7 ms.
  const u64 base = (distance > 2 * period) ? now : m_last_frame_displayed_time;
  m_last_frame_displayed_time = base + period;
  Common::Timer::SleepUntil(m_last_frame_displayed_time, false);
}

void GPUDevice::RenderImGui(const ImDrawData* draw_data)
{
  // The index data is uploaded as u16 below; an ImGui built with 32-bit indices must fail here.
  static_assert(sizeof(ImDrawIdx) == sizeof(u16));
  if (!draw_data || draw_data->CmdListsCount <= 0)
    return;

  const s32 window_width = static_cast<s32>(m_window_info.width);
  const s32 window_height = static_cast<s32>(m_window_info.height);

  // The pipeline is bound before the uniforms are pushed and stays bound for the whole frame,
  // since every command uses the same one; only scissor, texture and offsets change between draws.
  SetPipeline(m_imgui_pipeline.get());
  SetViewportAndScissor(0, 0, window_width, window_height);

  // Maps pixel (0, 0) to the top-left corner.
  const float w = static_cast<float>(window_width);
  const float h = static_cast<float>(window_height);
  // Stored column by column, with the translation in the last four values. In an 800 by 600 window
  // x runs from -1 at 0 to 1 at 800, and y from 1 at 0 to -1 at 600. ImGui's depth of 0 ends up at
  // 0.5, inside the clip range of every API.
  const float projection[16] = {
      2.0f / w, 0.0f, 0.0f, 0.0f, 0.0f, -2.0f / h, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, -1.0f, 1.0f, 0.5f, 1.0f,
  };
  PushUniformBuffer(projection, sizeof(projection));

  // Only the scissor rectangles need flipping. The viewport covers the whole window and is the
  // same either way up.
  const bool flip = UsesLowerLeftOrigin();
  for (int n = 0; n < draw_data->CmdListsCount; n++)
  {
    const ImDrawList* cmd_list = draw_data->CmdLists[n];

    u32 base_vertex;
    // Each list has its own vertices and indices, and its commands count from the start of that
    // list, so both bases are fetched again for each list.
    UploadVertexBuffer(cmd_list->VtxBuffer.Data, sizeof(ImDrawVert), static_cast<u32>(cmd_list->VtxBuffer.Size),
                       &base_vertex);
    u32 base_index;
    UploadIndexBuffer(reinterpret_cast<const u16*>(cmd_list->IdxBuffer.Data),
                      static_cast<u32>(cmd_list->IdxBuffer.Size), &base_index);

    for (const ImDrawCmd& pcmd : cmd_list->CmdBuffer)
    {
      // Skips commands that draw nothing, and clip rectangles that are empty or inverted, before
      // they are turned into integers.
      if (pcmd.ElemCount == 0 || pcmd.ClipRect.x >= pcmd.ClipRect.z || pcmd.ClipRect.y >= pcmd.ClipRect.w)
        continue;

      // Clip rectangles may reach past the window (a modal's dimming is drawn over the whole display and one pixel
      // beyond), and Vulkan takes no scissor that starts before the framebuffer: it drew no dimming at all.
      const s32 left = static_cast<s32>(pcmd.ClipRect.x);
      const s32 top = static_cast<s32>(pcmd.ClipRect.y);
      const s32 width = static_cast<s32>(pcmd.ClipRect.z - pcmd.ClipRect.x);
      const s32 height = static_cast<s32>(pcmd.ClipRect.w - pcmd.ClipRect.y);
      // With a window 800 wide, a rectangle from -1 to 801 is cut to 0 to 800. One that lies
      // wholly outside becomes empty and is skipped below.
      GSVector4i rect =
          GSVector4i(left, top, left + width, top + height).rintersect(GSVector4i(0, 0, window_width, window_height));
      if (rect.rempty())
        continue;
      // Done after clipping, so the result stays inside the window. In a window 600 high, rows 100
      // to 150 become 450 to 500.
      if (flip)
        rect = GSVector4i(rect.left, window_height - rect.bottom, rect.right, window_height - rect.top);

      SetScissor(rect);
      SetTextureSampler(0, static_cast<GPUTexture*>(pcmd.GetTexID()), m_linear_sampler.get());
      // The command's offsets are relative to its list: with a base index of 300 and an IdxOffset
      // of 60, drawing starts at index 360.
      DrawIndexed(pcmd.ElemCount, base_index + pcmd.IdxOffset, base_vertex + pcmd.VtxOffset);
    }
  }
}

bool GPUDevice::UpdateImGuiFontTexture()
{
  ImGuiIO& io = ImGui::GetIO();

  unsigned char* pixels;
  int width, height;
  // The pixel buffer belongs to the font atlas and is only borrowed for the upload.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);

  const u32 pitch = static_cast<u32>(width) * sizeof(u32);

  // Reuses the texture if the atlas kept its size. A failed update falls through to a new texture
  // instead of reporting an error.
  if (m_imgui_font_texture && m_imgui_font_texture->GetWidth() == static_cast<u32>(width) &&
      m_imgui_font_texture->GetHeight() == static_cast<u32>(height) &&
      m_imgui_font_texture->Update(0, 0, static_cast<u32>(width), static_cast<u32>(height), pixels, pitch, 0, 0))
  {
    io.Fonts->SetTexID(m_imgui_font_texture.get());
    return true;
  }

  std::unique_ptr<GPUTexture> new_font =
      FetchTexture(static_cast<u32>(width), static_cast<u32>(height), 1, 1, 1, GPUTexture::Type::Texture,
                   GPUTexture::Format::RGBA8, pixels, pitch);
  // The old texture is let go only after the new one exists, so a failure here leaves the previous
  // font usable.
  if (!new_font)
    return false;

  RecycleTexture(std::move(m_imgui_font_texture));
  m_imgui_font_texture = std::move(new_font);
  // Draw commands carry this raw pointer as their texture, so the atlas has to be told whenever
  // the texture is replaced.
  io.Fonts->SetTexID(m_imgui_font_texture.get());
  return true;
}

bool GPUDevice::SupportsExclusiveFullscreen() const
{
  return false;
}

void GPUDevice::ClearRenderTarget(GPUTexture* t, u32 c)
{
  // Only records the colour on the texture; nothing is drawn here. ResizeTexture() can carry such
  // a pending clear over without copying any pixels.
  t->SetClearColor(c);
}

void GPUDevice::ClearDepth(GPUTexture* t, float d)
{
  t->SetClearDepth(d);
}

void GPUDevice::InvalidateRenderTarget(GPUTexture* t)
{
  // Marks the contents as no longer needed, so ResizeTexture() neither copies nor clears on their
  // account.
  t->SetState(GPUTexture::ContentState::Invalidated);
}

void GPUDevice::ReleaseThread() {}

bool GPUDevice::AcquireThread()
{
  return true;
}

bool GPUDevice::SetGPUTimingEnabled(bool enabled)
{
  // The base device cannot measure time: the request is refused whichever way it is set, and the
  // accumulated time reads as zero.
  return false;
}

float GPUDevice::GetAndResetAccumulatedGPUTime()
{
  return 0.0f;
}

bool GPUDevice::ReadPipelineCache(const std::string& path)
{
  // False makes OpenShaderCache() treat the file as unreadable: it deletes one that exists and
  // keeps no path.
  return false;
}

bool GPUDevice::GetPipelineCacheData(DynamicHeapArray<u8>* data)
{
  // False tells CloseShaderCache() that there is nothing to write.
  return false;
}

bool GPUDevice::TexturePoolKey::operator==(const TexturePoolKey& rhs) const
{
  // Compares raw bytes, padding included, so every key has to be zeroed with memset before its
  // fields are filled in. Otherwise equal keys could differ in their padding and never match.
  return (std::memcmp(this, &rhs, sizeof(*this)) == 0);
}

bool GPUDevice::IsTexturePoolType(GPUTexture::Type type)
{
  // Decides which pool a texture belongs to: these two types share the texture pool, all others go
  // to the target pool.
  return (type == GPUTexture::Type::Texture || type == GPUTexture::Type::DynamicTexture);
}

std::unique_ptr<GPUTexture> GPUDevice::FetchTexture(u32 width, u32 height, u32 layers, u32 levels, u32 samples,
                                                    GPUTexture::Type type, GPUTexture::Format format, const void* data,
                                                    u32 data_stride)
{
  std::unique_ptr<GPUTexture> ret;
  // The work refers to this function's locals and fills in the result, so it has to be finished
  // before the return.
  CallOnDeviceThread(
      [&]()
      { ret = FetchTextureOnDeviceThread(width, height, layers, levels, samples, type, format, data, data_stride); });
  return ret;
}

std::unique_ptr<GPUTexture> GPUDevice::FetchTextureOnDeviceThread(u32 width, u32 height, u32 layers, u32 levels,
                                                                  u32 samples, GPUTexture::Type type,
                                                                  GPUTexture::Format format, const void* data,
                                                                  u32 data_stride)
{
  // Looks for a pooled texture that matches in size, layers, levels, samples, type and format, and
  // creates one if there is none. The match must be exact; a larger texture is not used for a
  // smaller request.
  TexturePoolKey key;
  std::memset(&key, 0, sizeof(key));
  key.width = static_cast<u16>(width);
  key.height = static_cast<u16>(height);
  key.layers = static_cast<u8>(layers);
  key.levels = static_cast<u8>(levels);
  key.samples = static_cast<u8>(samples);
  key.type = type;
  key.format = format;

  const bool is_texture = IsTexturePoolType(type);
  TexturePool& pool = is_texture ? m_texture_pool : m_target_pool;

  // Textures handed back since the last trim may still be in flight; older ones serve first unless the pool is full.
  const bool skip_recent = (is_texture && m_features.prefer_unused_textures && pool.size() < MAX_POOLED_TEXTURES);

  for (auto it = pool.begin(); it != pool.end(); ++it)
  {
    // Entries are added at the back with a counter that does not go down while they are pooled, so
    // the first recent entry means that all the ones behind it are recent too.
    if (skip_recent && it->remove_count == m_texture_pool_counter)
      break;
    if (!(it->key == key))
      continue;

    // Without data a pooled texture keeps whatever its last user left in it. Callers must not
    // expect it to be empty.
    if (data)
    {
      if (!it->texture->Update(0, 0, width, height, data, data_stride, 0, 0))
      {
        ERROR_LOG("Failed to upload {}x{} to pooled texture", width, height);
        // The entry stays in the pool and the search ends; a new texture is created with the data
        // instead.
        break;
      }
    }

    // Taken out of the entry before the erase, which would otherwise destroy it.
    std::unique_ptr<GPUTexture> ret = std::move(it->texture);
    pool.erase(it);
    return ret;
  }

  return CreateTexture(width, height, layers, levels, samples, type, format, data, data_stride);
}

GPUDevice::AutoRecycleTexture GPUDevice::FetchAutoRecycleTexture(u32 width, u32 height, u32 layers, u32 levels,
                                                                 u32 samples, GPUTexture::Type type,
                                                                 GPUTexture::Format format, const void* data,
                                                                 u32 data_stride, bool dynamic)
{
  std::unique_ptr<GPUTexture> ret =
      FetchTexture(width, height, layers, levels, samples, type, format, data, data_stride);
  // Ownership moves to a pointer whose deleter is PooledTextureDeleter, so the texture goes back
  // to the pool when that pointer is dropped. A failed fetch gives an empty pointer.
  return AutoRecycleTexture(ret.release());
}

void GPUDevice::PooledTextureDeleter::operator()(GPUTexture* const tex) const
{
  // Without a device there is no pool to return to.
  if (!g_gpu_device)
  {
    delete tex;
    return;
  }

  // Puts the raw pointer back under an owner, so that the pool, or the drop of its oldest entry,
  // decides when it is really deleted.
  g_gpu_device->RecycleTexture(std::unique_ptr<GPUTexture>(tex));
}

void GPUDevice::RecycleTexture(std::unique_ptr<GPUTexture> texture)
{
  if (!texture)
    return;

  // The work takes the texture out of this function's own argument by reference, so it has to
  // finish before this returns.
  CallOnDeviceThread(
      [this, &texture]()
      {
        const bool is_texture = IsTexturePoolType(texture->GetType());
        TexturePool& pool = is_texture ? m_texture_pool : m_target_pool;
        const size_t max_size = is_texture ? MAX_POOLED_TEXTURES : MAX_POOLED_TARGETS;

        // The key is built from the texture itself, in the same way as in
        // FetchTextureOnDeviceThread(); a field added to one must be added to the other, or
        // nothing will match.
        TexturePoolEntry entry;
        std::memset(&entry.key, 0, sizeof(entry.key));
        entry.key.width = static_cast<u16>(texture->GetWidth());
        entry.key.height = static_cast<u16>(texture->GetHeight());
        entry.key.layers = static_cast<u8>(texture->GetLayers());
        entry.key.levels = static_cast<u8>(texture->GetLevels());
        entry.key.samples = static_cast<u8>(texture->GetSamples());
        entry.key.type = texture->GetType();
        entry.key.format = texture->GetFormat();
        // Stamps the entry with the current trim count, which gives its age to TrimTexturePool()
        // and marks it as recent for fetches.
        entry.remove_count = m_texture_pool_counter;
        entry.texture = std::move(texture);
        pool.push_back(std::move(entry));

        // The newest entry is at the back, so dropping from the front deletes the texture that has
        // gone unused longest.
        while (pool.size() > max_size)
          pool.pop_front();
      });
}

bool GPUDevice::ResizeTexture(std::unique_ptr<GPUTexture>* tex, u32 new_width, u32 new_height, GPUTexture::Type type,
                              GPUTexture::Format format, bool preserve)
{
  // Only borrowed: *tex goes on owning the old texture until it is recycled at the end, after the
  // copy has read from it.
  GPUTexture* old_tex = tex->get();
  std::unique_ptr<GPUTexture> new_tex = FetchTexture(new_width, new_height, 1, 1, 1, type, format);
  if (!new_tex)
  {
    ERROR_LOG("Failed to create new {}x{} texture", new_width, new_height);
    // *tex is untouched, so the caller still has its old texture at the old size.
    return false;
  }

  const bool is_target = (type == GPUTexture::Type::RenderTarget);
  if (old_tex)
  {
    // A pending clear has no pixels worth copying; handing its colour to the new target has the
    // same effect. Invalidated contents match neither branch and are dropped.
    if (old_tex->GetState() == GPUTexture::ContentState::ClearPending)
    {
      if (is_target)
        ClearRenderTarget(new_tex.get(), old_tex->GetClearColor());
    }
    else if (old_tex->GetState() == GPUTexture::ContentState::Valid)
    {
      // The copy covers only the area both sizes share. Growing from 640x480 to 800x600 leaves a
      // border on the right and at the bottom, which this clear defines as transparent black.
      if (is_target)
        ClearRenderTarget(new_tex.get(), 0);
      CopyTextureRegion(new_tex.get(), 0, 0, 0, 0, old_tex, 0, 0, 0, 0, std::min(new_width, old_tex->GetWidth()),
                        std::min(new_height, old_tex->GetHeight()));
    }
  }
  else if (preserve && is_target)
  {
    ClearRenderTarget(new_tex.get(), 0);
  }

  RecycleTexture(std::move(*tex));
  *tex = std::move(new_tex);
  return true;
}

void GPUDevice::TrimTexturePool()
{
  if (m_texture_pool.empty() && m_target_pool.empty())
    return;

  // Each call is one tick of age, measured with the count from before the step. An entry recycled
  // at count 7 goes in the call that finds the count at 7 plus MAX_TEXTURE_POOL_AGE. With both
  // pools empty the count stands still, since there is nothing to age.
  const u32 prev_counter = m_texture_pool_counter++;
  for (TexturePool* pool : {&m_texture_pool, &m_target_pool})
  {
    // The front is the oldest entry, so the loop can stop at the first one that is still young
    // enough.
    while (!pool->empty() && (prev_counter - pool->front().remove_count) >= MAX_TEXTURE_POOL_AGE)
      pool->pop_front();
  }
}

void GPUDevice::PurgeTexturePool()
{
  // Can restart from zero only because both pools are emptied with it; an entry left with a higher
  // stamp would give a wrapped, huge age at the next trim.
  m_texture_pool_counter = 0;
  m_texture_pool.clear();
  m_target_pool.clear();
}

// Shader compilers, made on first use and kept until the process exits. Both libraries are linked, so the handles
// are never opened.
namespace dyn_libs
{
// Shared by all compiles in the process; null until the first compile, and again after CloseAll().
static shaderc_compiler_t s_shaderc_compiler = nullptr;
static decltype(&::spvc_context_create) spvc_context_create = nullptr;
static DynamicLibrary s_shaderc_library;
static DynamicLibrary s_spirv_cross_library;
static bool s_close_registered = false;

static void CloseAll();
static void RegisterCloseAll();
} // namespace dyn_libs

void dyn_libs::CloseAll()
{
  // Also runs when the compiler could not be made, so it has to cope with a null one. Setting the
  // pointers back to null lets a later call start over.
  if (s_shaderc_compiler)
  {
    shaderc_compiler_release(s_shaderc_compiler);
    s_shaderc_compiler = nullptr;
  }
  s_shaderc_library.Close();
  spvc_context_create = nullptr;
  s_spirv_cross_library.Close();
}

void dyn_libs::RegisterCloseAll()
{
  // Registers the clean-up once, however often the compilers are set up again, so that it does not
  // run several times at exit.
  if (!s_close_registered)
  {
    std::atexit(&CloseAll);
    s_close_registered = true;
  }
}

static u32 s_bad_shader_count = 0;

std::string GPUDevice::GetShaderDumpPath(std::string_view name)
{
  return Path::Combine(EmuFolders::Dumps, name);
}

void GPUDevice::DumpBadShader(std::string_view code, std::string_view errors)
{
  // Counted even if nothing is written, so the number in the log and in the file name is the
  // number of the failure, starting at 1.
  s_bad_shader_count++;

  // With no dumps folder the path would be relative to the root.
  if (EmuFolders::Dumps.empty())
  {
    ERROR_LOG("Not dumping bad shader {}: no dumps folder is set.", s_bad_shader_count);
    return;
  }

  const std::string filename = GetShaderDumpPath(fmt::format("bad_shader_{}.txt", s_bad_shader_count));
  FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFile(filename.c_str(), "wb");
  // Dumping is only a help for diagnosis; if the file cannot be opened, the compile error has
  // already been reported by the caller.
  if (!fp)
    return;

  static constexpr std::string_view separator = "\n\n**** ERRORS ****\n";
  std::fwrite(code.data(), code.size(), 1, fp.get());
  std::fwrite(separator.data(), separator.size(), 1, fp.get());
  std::fwrite(errors.data(), errors.size(), 1, fp.get());
}

std::unique_ptr<GPUShader> GPUDevice::CreateShader(GPUShaderStage stage, GPUShaderLanguage language,
                                                   std::string_view source, Error* error, const char* entry_point)
{
  // The null output tells the back end that nobody wants the compiled binary.
  if (!m_shader_cache.IsOpen())
    return CreateShaderFromSource(stage, language, source, entry_point, nullptr, error);

  // The key is made from stage, language, source and entry point, so a change to any of them
  // misses the old entry and compiles anew.
  const GPUShaderCache::CacheIndexKey key = GPUShaderCache::GetCacheKey(stage, language, source, entry_point);
  DynamicHeapArray<u8> binary;
  if (m_shader_cache.Lookup(key, &binary))
  {
    std::unique_ptr<GPUShader> shader = CreateShaderFromBinary(stage, binary.cspan(), error);
    if (shader)
      return shader;

    // One refused binary suggests that the others would be refused too, so the whole cache is
    // emptied. The shader is then compiled from source as if it had not been found.
    ERROR_LOG("Failed to create shader from binary (driver changed?). Clearing cache.");
    m_shader_cache.Clear();
  }

  // Drops the refused bytes that Lookup() may have left, so that only output of this compile can
  // be inserted below.
  binary.deallocate();
  std::unique_ptr<GPUShader> shader = CreateShaderFromSource(stage, language, source, entry_point, &binary, error);
  if (!shader)
    return shader;

  // A cache that cannot take more is left alone for the rest of this device's life.
  if (!binary.empty() && !m_shader_cache.Insert(key, binary.data(), static_cast<u32>(binary.size())))
    m_shader_cache.Close();

  return shader;
}

static const char* GetShadercStatusName(shaderc_compilation_status status)
{
  // In the order of shaderc_compilation_status, starting from success at 0; later values read as
  // "unknown".
  static constexpr const char* names[] = {"success",          "invalid_stage",        "compilation_error",
                                          "internal_error",   "null_result_object",   "invalid_assembly",
                                          "validation_error", "transformation_error", "configuration_error"};
  const size_t index = static_cast<size_t>(status);
  return (index < std::size(names)) ? names[index] : "unknown";
}

bool GPUDevice::CompileGLSLShaderToVulkanSpv(GPUShaderStage stage, GPUShaderLanguage source_language,
                                             std::string_view source, const char* entry_point, bool optimization,
                                             bool nonsemantic_debug_info, DynamicHeapArray<u8>* out_binary,
                                             Error* error)
{
  if (source_language != GPUShaderLanguage::GLSLVK)
  {
    Error::SetStringFmt(error, "Unsupported source language for transpile: {}",
                        ShaderLanguageToString(source_language));
    return false;
  }

  // The compiler is made once and kept, since setting it up for each shader would be slow. The
  // options below are made and released for every compile.
  if (!dyn_libs::s_shaderc_compiler)
  {
    dyn_libs::s_shaderc_compiler = shaderc_compiler_initialize();
    if (!dyn_libs::s_shaderc_compiler)
    {
      Error::SetStringView(error, "shaderc_compiler_initialize() failed");
      dyn_libs::CloseAll();
      return false;
    }
    dyn_libs::RegisterCloseAll();
  }

  const shaderc_compile_options_t options = shaderc_compile_options_initialize();
  AssertMsg(options, "shaderc_compile_options_initialize() failed");

  shaderc_compile_options_set_source_language(options, shaderc_source_language_glsl);
  shaderc_compile_options_set_target_env(options, shaderc_target_env_vulkan, 0);

  // This shaderc has no non-semantic debug information; plain debug information is all the debug device gets.
  if (m_debug_device)
    shaderc_compile_options_set_generate_debug_info(options);

  shaderc_compile_options_set_optimization_level(options, optimization ? shaderc_optimization_level_performance
                                                                       : shaderc_optimization_level_zero);

  // Indexed by the stage, so the order has to be that of GPUShaderStage, as in GetStageName().
  static constexpr shaderc_shader_kind stage_kinds[] = {shaderc_glsl_vertex_shader, shaderc_glsl_fragment_shader,
                                                        shaderc_glsl_geometry_shader, shaderc_glsl_compute_shader};

  // The source is passed with its length, because a string_view need not end in a null. The name
  // "source" is what shaderc prints in front of its messages.
  const shaderc_compilation_result_t result =
      shaderc_compile_into_spv(dyn_libs::s_shaderc_compiler, source.data(), source.length(),
                               stage_kinds[static_cast<size_t>(stage)], "source", entry_point, options);
  // A missing result has no status to ask for and is treated as an internal error, which keeps the
  // calls below from using a null result.
  const shaderc_compilation_status status =
      result ? shaderc_result_get_compilation_status(result) : shaderc_compilation_status_internal_error;
  if (status != shaderc_compilation_status_success)
  {
    const std::string_view errors = result ? shaderc_result_get_error_message(result) : "null result object";
    Error::SetStringFmt(error, "Failed to compile shader to SPIR-V: {}\n{}", GetShadercStatusName(status), errors);
    ERROR_LOG("Failed to compile shader to SPIR-V: {}\n{}", GetShadercStatusName(status), errors);
    // Both texts are used while the result is still alive; the message belongs to it and is gone
    // after the release below.
    DumpBadShader(source, errors);
  }
  else
  {
    if (shaderc_result_get_num_warnings(result) > 0)
      WARNING_LOG("Shader compiled with warnings:\n{}", shaderc_result_get_error_message(result));

    const size_t spirv_size = shaderc_result_get_length(result);
    // Copies the SPIR-V out before the result is released. The length is in bytes, and on failure
    // the output is left alone.
    out_binary->assign(reinterpret_cast<const u8*>(shaderc_result_get_bytes(result)), spirv_size);
  }

  if (result)
    shaderc_result_release(result);
  shaderc_compile_options_release(options);
  return (status == shaderc_compilation_status_success);
}

bool GPUDevice::TranslateVulkanSpvToLanguage(std::span<const u8> spirv, GPUShaderStage stage,
                                             GPUShaderLanguage target_language, u32 target_version, std::string* output,
                                             Error* error)
{
  // Pointing at the linked function doubles as the mark that this part is set up; CloseAll()
  // clears it again.
  if (!dyn_libs::spvc_context_create)
  {
    dyn_libs::spvc_context_create = &::spvc_context_create;
    dyn_libs::RegisterCloseAll();
  }

  spvc_context sctx;
  spvc_result sres;
  if ((sres = dyn_libs::spvc_context_create(&sctx)) != SPVC_SUCCESS)
  {
    Error::SetStringFmt(error, "spvc_context_create() failed: {}", static_cast<int>(sres));
    return false;
  }

  // Compiler, options, resource lists and the final text all belong to the context. The guard
  // frees them together on every return, so the error paths below need no clean-up of their own.
  struct ContextGuard
  {
    spvc_context ctx;
    ~ContextGuard() { spvc_context_destroy(ctx); }
  } const context_guard{sctx};

  // The callback may run during any later call on this context, so the error object has to outlive
  // the context, which it does as the caller's.
  spvc_context_set_error_callback(
      sctx,
      [](void* userdata, const char* error)
      {
        ERROR_LOG("SPIRV-Cross reported an error: {}", error);
        Error::SetStringView(static_cast<Error*>(userdata), error);
      },
      error);

  spvc_parsed_ir sir;
  // SPIR-V is a stream of 32-bit words, so the size in bytes is divided by 4.
  if ((sres = spvc_context_parse_spirv(sctx, reinterpret_cast<const SpvId*>(spirv.data()), spirv.size() / 4, &sir)) !=
      SPVC_SUCCESS)
  {
    Error::SetStringFmt(error, "spvc_context_parse_spirv() failed: {}", static_cast<int>(sres));
    return false;
  }

  spvc_backend backend;
  switch (target_language)
  {
  case GPUShaderLanguage::HLSL:
    backend = SPVC_BACKEND_HLSL;
    break;
  case GPUShaderLanguage::GLSL:
  case GPUShaderLanguage::GLSLES:
  case GPUShaderLanguage::GLSLVK:
    backend = SPVC_BACKEND_GLSL;
    break;
  case GPUShaderLanguage::MSL:
    backend = SPVC_BACKEND_MSL;
    break;
  default:
    backend = SPVC_BACKEND_NONE;
    break;
  }

  spvc_compiler scompiler;
  // Taking ownership moves the parsed module into the compiler instead of copying it, so it must
  // not be used to create a second one.
  if ((sres = spvc_context_create_compiler(sctx, backend, sir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &scompiler)) !=
      SPVC_SUCCESS)
  {
    Error::SetStringFmt(error, "spvc_context_create_compiler() failed: {}", static_cast<int>(sres));
    return false;
  }

  spvc_compiler_options soptions;
  if ((sres = spvc_compiler_create_compiler_options(scompiler, &soptions)) != SPVC_SUCCESS)
  {
    Error::SetStringFmt(error, "spvc_compiler_create_compiler_options() failed: {}", static_cast<int>(sres));
    return false;
  }

  spvc_resources resources;
  if ((sres = spvc_compiler_create_shader_resources(scompiler, &resources)) != SPVC_SUCCESS)
  {
    Error::SetStringFmt(error, "spvc_compiler_create_shader_resources() failed: {}", static_cast<int>(sres));
    return false;
  }

  const spvc_reflected_resource* ubos;
  size_t ubos_count;
  const spvc_reflected_resource* textures;
  size_t textures_count;
  if ((sres = spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, &ubos,
                                                        &ubos_count)) != SPVC_SUCCESS ||
      (sres = spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_SAMPLED_IMAGE, &textures,
                                                        &textures_count)) != SPVC_SUCCESS)
  {
    Error::SetStringFmt(error, "spvc_resources_get_resource_list_for_type() failed: {}", static_cast<int>(sres));
    return false;
  }

  // A target needs a case here as well as a back end above; one that has only the back end ends in
  // the default with an error.
  switch (target_language)
  {
  case GPUShaderLanguage::GLSL:
  case GPUShaderLanguage::GLSLES:
  {
    const bool es = (target_language == GPUShaderLanguage::GLSLES);
    if ((sres = spvc_compiler_options_set_uint(soptions, SPVC_COMPILER_OPTION_GLSL_VERSION, target_version)) !=
        SPVC_SUCCESS)
    {
      Error::SetStringFmt(error, "spvc_compiler_options_set_uint(SPVC_COMPILER_OPTION_GLSL_VERSION) failed: {}",
                          static_cast<int>(sres));
      return false;
    }
    if ((sres = spvc_compiler_options_set_bool(soptions, SPVC_COMPILER_OPTION_GLSL_ES, es)) != SPVC_SUCCESS)
    {
      Error::SetStringFmt(error, "spvc_compiler_options_set_bool(SPVC_COMPILER_OPTION_GLSL_ES) failed: {}",
                          static_cast<int>(sres));
      return false;
    }

    // Explicit bindings for textures and buffers are part of the language from GLSL 4.20 and ES
    // 3.10 on. Version 410 or ES 300 switches them off, 420 or ES 310 on.
    const bool enable_420pack = es ? (target_version > 309) : (target_version > 419);
    if ((sres = spvc_compiler_options_set_bool(soptions, SPVC_COMPILER_OPTION_GLSL_ENABLE_420PACK_EXTENSION,
                                               enable_420pack)) != SPVC_SUCCESS)
    {
      Error::SetStringFmt(
          error, "spvc_compiler_options_set_bool(SPVC_COMPILER_OPTION_GLSL_ENABLE_420PACK_EXTENSION) failed: {}",
          static_cast<int>(sres));
      return false;
    }
  }
  break;

  case GPUShaderLanguage::MSL:
  {
    if ((sres = spvc_compiler_options_set_bool(soptions, SPVC_COMPILER_OPTION_MSL_PAD_FRAGMENT_OUTPUT_COMPONENTS,
                                               true)) != SPVC_SUCCESS)
    {
      Error::SetStringFmt(
          error, "spvc_compiler_options_set_bool(SPVC_COMPILER_OPTION_MSL_PAD_FRAGMENT_OUTPUT_COMPONENTS) failed: {}",
          static_cast<int>(sres));
      return false;
    }

    // The same flag decides below whether the feedback input gets a texture slot, so the two have
    // to agree.
    if ((sres = spvc_compiler_options_set_bool(soptions, SPVC_COMPILER_OPTION_MSL_FRAMEBUFFER_FETCH_SUBPASS,
                                               m_features.framebuffer_fetch)) != SPVC_SUCCESS)
    {
      Error::SetStringFmt(
          error, "spvc_compiler_options_set_bool(SPVC_COMPILER_OPTION_MSL_FRAMEBUFFER_FETCH_SUBPASS) failed: {}",
          static_cast<int>(sres));
      return false;
    }

    // Reading the framebuffer in a fragment shader needs this Metal version here; otherwise the
    // library's default version is left alone. The test comes first, so without the feature the
    // option is not set at all.
    if (m_features.framebuffer_fetch &&
        (sres = spvc_compiler_options_set_uint(soptions, SPVC_COMPILER_OPTION_MSL_VERSION,
                                               SPVC_MAKE_MSL_VERSION(2, 3, 0))) != SPVC_SUCCESS)
    {
      Error::SetStringFmt(error, "spvc_compiler_options_set_uint(SPVC_COMPILER_OPTION_MSL_VERSION) failed: {}",
                          static_cast<int>(sres));
      return false;
    }

    if (stage == GPUShaderStage::Fragment)
    {
      // Descriptor set 1 holds the eight texture slots.
      for (u32 i = 0; i < MAX_TEXTURE_SAMPLERS; i++)
      {
        // Fixes each slot to the same Metal index: binding 3 of set 1 becomes texture 3 and
        // sampler 3. The library would otherwise number them by use, and the indices would change
        // from shader to shader.
        spvc_msl_resource_binding rb;
        spvc_msl_resource_binding_init(&rb);
        rb.stage = SpvExecutionModelFragment;
        rb.desc_set = 1;
        rb.binding = i;
        rb.msl_buffer = i;
        rb.msl_texture = i;
        rb.msl_sampler = i;
        if ((sres = spvc_compiler_msl_add_resource_binding(scompiler, &rb)) != SPVC_SUCCESS)
        {
          Error::SetStringFmt(error, "spvc_compiler_msl_add_resource_binding() failed: {}", static_cast<int>(sres));
          return false;
        }
      }

      // Without framebuffer fetch the feedback input is a texture after them.
      if (!m_features.framebuffer_fetch)
      {
        spvc_msl_resource_binding rb;
        spvc_msl_resource_binding_init(&rb);
        rb.stage = SpvExecutionModelFragment;
        rb.desc_set = 2;
        rb.binding = 0;
        rb.msl_buffer = 0;
        // The first index behind the ordinary slots, so the feedback texture cannot collide with
        // one of them.
        rb.msl_texture = MAX_TEXTURE_SAMPLERS;
        rb.msl_sampler = 0;
        if ((sres = spvc_compiler_msl_add_resource_binding(scompiler, &rb)) != SPVC_SUCCESS)
        {
          Error::SetStringFmt(error, "spvc_compiler_msl_add_resource_binding() for FB failed: {}",
                              static_cast<int>(sres));
          return false;
        }
      }
    }
  }
  break;

  default:
    Error::SetStringFmt(error, "Unsupported target language {}.", ShaderLanguageToString(target_language));
    return false;
  }

  // Options act only once they are installed, so this has to follow every setting above and come
  // before the compile.
  if ((sres = spvc_compiler_install_compiler_options(scompiler, soptions)) != SPVC_SUCCESS)
  {
    Error::SetStringFmt(error, "spvc_compiler_install_compiler_options() failed: {}", static_cast<int>(sres));
    return false;
  }

  const char* out_src;
  if ((sres = spvc_compiler_compile(scompiler, &out_src)) != SPVC_SUCCESS)
  {
    Error::SetStringFmt(error, "spvc_compiler_compile() failed: {}", static_cast<int>(sres));
    return false;
  }

  const size_t out_src_length = out_src ? std::strlen(out_src) : 0;
  // Empty text counts as a failure even though the call reported success.
  if (out_src_length == 0)
  {
    Error::SetStringView(error, "Failed to compile SPIR-V to target language.");
    return false;
  }

  // Copied out here because the text belongs to the context, which the guard destroys on return.
  output->assign(out_src, out_src_length);
  return true;
}

std::unique_ptr<GPUShader> GPUDevice::TranspileAndCreateShaderFromSource(
    GPUShaderStage stage, GPUShaderLanguage source_language, std::string_view source, const char* entry_point,
    GPUShaderLanguage target_language, u32 target_version, DynamicHeapArray<u8>* out_binary, Error* error)
{
  // GL drivers optimise themselves; unoptimised SPIR-V translates to text closer to the source.
  const bool optimization =
      (target_language != GPUShaderLanguage::GLSL && target_language != GPUShaderLanguage::GLSLES);

  // Two steps through SPIR-V: Vulkan GLSL is compiled first and then written out in the target
  // language. Either step can stop with the error set, and no shader is created then.
  DynamicHeapArray<u8> spv;
  if (!CompileGLSLShaderToVulkanSpv(stage, source_language, source, entry_point, optimization, false, &spv, error))
    return {};

  std::string dest_source;
  if (!TranslateVulkanSpvToLanguage(spv.cspan(), stage, target_language, target_version, &dest_source, error))
    return {};

  // The binary handed back is that of the translated source, made by the back end, not the SPIR-V
  // in between. The text only has to live for this call.
  return CreateShaderFromSource(stage, target_language, dest_source, entry_point, out_binary, error);
}
