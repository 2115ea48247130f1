/*
 * Holds the backend-independent half of the GPU device: API choice, thread dispatch, create and
 * destroy sequencing, small drawing helpers, frame pacing and texture reuse. CreateDeviceForAPI
 * picks the backend object, then Create fills in its settings before asking the backend to bring
 * up the device. Textures travel in a loop: a fetch looks through a pool for an exact match and
 * creates a texture only on a miss, and recycling puts it back at the end of that pool. A counter
 * advanced by TrimTexturePool dates the pooled entries, so both pools stay ordered from oldest to
 * newest. Statistics, the preferred API and the thread runner are static and therefore outlive a
 * single device.
 */
#include "util/gpu_device.h"

#include "common/assert.h"
#include "common/error.h"
#include "common/log.h"
#include "common/string_util.h"
#include "common/timer.h"

#include "util/vulkan_device.h"

#include "core/host.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

LOG_CHANNEL(GPUDevice);

std::unique_ptr<GPUDevice> g_gpu_device;

static RenderAPI s_preferred_api = RenderAPI::None;
// Empty while there is no separate device thread, in which case work is run directly on the
// caller's thread.
static GPUDevice::DeviceThreadRunner s_device_thread_runner;

GPUDevice::Statistics GPUDevice::s_stats = {};
size_t GPUDevice::s_total_vram_usage = 0;

GPUShader::~GPUShader() = default;

const char* GPUShader::GetStageName(GPUShaderStage stage)
{
  // Indexed by the enum's numeric value, so the order here has to follow GPUShaderStage; a value
  // past the end yields "Unknown" rather than an out-of-bounds read.
  static constexpr const char* names[] = {"Vertex", "Fragment", "Geometry", "Compute"};
  const size_t index = static_cast<size_t>(stage);
  return (index < std::size(names)) ? names[index] : "Unknown";
}

GPUPipeline::~GPUPipeline() = default;

bool GPUPipeline::InputLayout::operator==(const InputLayout& rhs) const
{
  // The size check must come before std::equal, which takes only the start of the right-hand range
  // and would read past a shorter one.
  return (vertex_stride == rhs.vertex_stride && vertex_attributes.size() == rhs.vertex_attributes.size() &&
          std::equal(vertex_attributes.begin(), vertex_attributes.end(), rhs.vertex_attributes.begin()));
}

bool GPUPipeline::InputLayout::operator!=(const InputLayout& rhs) const
{
  return !(*this == rhs);
}

size_t GPUPipeline::InputLayoutHash::operator()(const InputLayout& il) const
{
  u64 h = 0;
  // Each step mixes in the running hash, so the same attributes in a different order generally
  // hash differently, in line with the ordered comparison in operator==.
  const auto combine = [&h](u64 v) { h ^= v + 0x9E3779B9ull + (h << 6) + (h >> 2); };
  combine(il.vertex_attributes.size());
  combine(il.vertex_stride);
  for (const VertexAttribute& va : il.vertex_attributes)
    combine(va.key);
  return static_cast<size_t>(h);
}

std::array<float, 4> GPUPipeline::BlendState::GetConstantFloat4() const
{
  return GPUDevice::RGBA8ToFloat(GetConstant());
}

void GPUPipeline::GraphicsConfig::SetTargetFormats(GPUTexture::Format color_format, GPUTexture::Format depth_format_)
{
  color_formats[0] = color_format;
  // Clearing the other slots keeps formats from an earlier multi-target setup out of the pipeline;
  // GetRenderTargetCount then gives 1, or 0 if color_format is Unknown.
  for (size_t i = 1; i < color_formats.size(); i++)
    color_formats[i] = GPUTexture::Format::Unknown;
  depth_format = depth_format_;
}

u32 GPUPipeline::GraphicsConfig::GetRenderTargetCount() const
{
  u32 count = 0;
  // Targets must be packed from slot 0, since counting stops at the first Unknown: formats in
  // slots 0 and 2 with slot 1 Unknown count as 1.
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
  // The format is not consulted, so adding one whose elements are not two bytes wide means adding
  // a case here.
  return 2;
}

GPUDevice::GPUDevice()
{
  ResetStatistics();
}

GPUDevice::~GPUDevice() = default;

const char* GPUDevice::RenderAPIToString(RenderAPI api)
{
  // Must stay in the order of the RenderAPI enum, whose value is the index.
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
  // Desktop OpenGL and OpenGL ES count as one API here, while any other pair has to match exactly.
  const auto is_gl = [](RenderAPI api) { return (api == RenderAPI::OpenGL || api == RenderAPI::OpenGLES); };
  return (lhs == rhs || (is_gl(lhs) && is_gl(rhs)));
}

RenderAPI GPUDevice::GetPreferredAPI()
{
  // Metal does not exist here: an unset preference reads as Vulkan.
  if (s_preferred_api == RenderAPI::None)
    s_preferred_api = RenderAPI::Vulkan;
  // The default is stored as well as returned, so later calls keep giving Vulkan until
  // SetPreferredAPI changes it; setting None brings the default back on the next read.
  return s_preferred_api;
}

void GPUDevice::SetPreferredAPI(RenderAPI api)
{
  s_preferred_api = api;
}

std::unique_ptr<GPUDevice> GPUDevice::CreateDeviceForAPI(RenderAPI api)
{
  if (api == RenderAPI::Vulkan)
    return std::make_unique<VulkanDevice>();

  // STAND-IN(gpu_backends): OpenGL gets no device; the OpenGL device replaces it.
  return {};
}

GPUDevice::AdapterInfoList GPUDevice::GetAdapterListForAPI(RenderAPI api)
{
  // Metal has no adapters on this platform; every API but Vulkan lists none.
  if (api == RenderAPI::Vulkan)
    return VulkanDevice::GetAdapterList();

  // An empty list is also what a caller sees for an unsupported API, so it does not by itself mean
  // that a driver failed.
  return {};
}

bool GPUDevice::IsSoftwareAdapter(std::string_view name)
{
  // Only the prefix is compared, without regard to case, because drivers may append details to the
  // name: "LLVMpipe (LLVM)" still matches.
  const auto starts_with_no_case = [&name](std::string_view prefix)
  { return (name.size() >= prefix.size() && StringUtil::EqualNoCase(name.substr(0, prefix.size()), prefix)); };
  return (!name.empty() && (starts_with_no_case("llvmpipe") || starts_with_no_case("SwiftShader")));
}

// Parses the text form that GetFullscreenModeString writes. All three numbers must parse;
// otherwise the outputs are all set to zero and the result is false, which is also the outcome
// when the setting is empty.
bool GPUDevice::GetRequestedExclusiveFullscreenMode(u32* width, u32* height, float* refresh_rate)
{
  const std::string mode = Host::GetBaseStringSettingValue("GPU", "FullscreenMode", "");
  const std::string_view view = mode;

  const auto skip_whitespace = [&view](size_t pos)
  {
    // The cast to unsigned char is required because std::isspace is undefined for negative values.
    // Running off the end returns the view's size, for which substr gives an empty view instead of
    // throwing.
    while (pos < view.size() && std::isspace(static_cast<unsigned char>(view[pos])))
      pos++;
    return pos;
  };

  std::optional<u32> parsed_width, parsed_height;
  std::optional<float> parsed_rate;
  const size_t x_pos = view.find('x');
  if (!view.empty() && x_pos != std::string_view::npos)
  {
    // For "1920 x 1080 @ 60 hz", the 'x' is at 5 and the '@' at 12, so the pieces passed on are
    // "1920 ", "1080 " and "60 hz". FromChars therefore has to accept a number followed by other
    // text.
    parsed_width = StringUtil::FromChars<u32>(view.substr(0, x_pos));
    const size_t height_pos = skip_whitespace(x_pos + 1);
    const size_t at_pos = view.find('@', height_pos);
    if (parsed_width.has_value() && at_pos != std::string_view::npos)
    {
      parsed_height = StringUtil::FromChars<u32>(view.substr(height_pos, at_pos - height_pos));
      if (parsed_height.has_value())
        parsed_rate = StringUtil::FromChars<float>(view.substr(skip_whitespace(at_pos + 1)));
    }
  }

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
  // GetRequestedExclusiveFullscreenMode looks for the 'x' and '@' separators, so a change to this
  // layout has to be made in both places.
  return fmt::format("{} x {} @ {} hz", width, height, refresh_rate);
}

GSVector4i GPUDevice::FlipToLowerLeft(GSVector4i rect, s32 target_height)
{
  const s32 top = rect.S32[1];
  const s32 bottom = rect.S32[3];
  // Top and bottom swap roles so the rectangle keeps its height and stays ordered: with a target
  // height of 480, rows 10 to 110 become 370 to 470.
  return GSVector4i(rect.S32[0], target_height - bottom, rect.S32[2], target_height - top);
}

std::array<float, 4> GPUDevice::RGBA8ToFloat(u32 rgba)
{
  std::array<float, 4> ret;
  // Red sits in the lowest byte and alpha in the highest, so 0xFF0000FF becomes {1, 0, 0, 1}.
  for (u32 i = 0; i < 4; i++)
    ret[i] = static_cast<float>((rgba >> (8 * i)) & 0xFFu) / 255.0f;
  return ret;
}

void GPUDevice::ResetStatistics()
{
  // Clears the per-period counters only; s_total_vram_usage is a separate running total and keeps
  // its value.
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

// Hands the runner true, where QueueOnDeviceThread hands it false; that flag is the only
// difference between the two. With no runner set, both execute the work before returning.
void GPUDevice::RunOnDeviceThread(std::function<void()> work)
{
  if (s_device_thread_runner)
    s_device_thread_runner(std::move(work), true);
  else
    work();
}

void GPUDevice::QueueOnDeviceThread(std::function<void()> work)
{
  if (s_device_thread_runner)
    s_device_thread_runner(std::move(work), false);
  else
    work();
}

bool GPUDevice::Create(std::string_view adapter, std::string_view shader_cache_path, u32 shader_cache_version,
                       bool debug_device, GPUVSyncMode vsync, bool allow_present_throttle, bool threaded_presentation,
                       std::optional<bool> exclusive_fullscreen_control, FeatureMask disabled_features, Error* error)
{
  // STAND-IN(gpu_device): no render window, shader cache or base resources; device creation replaces it.
  m_vsync_mode = vsync;
  // The settings are stored before CreateDevice is called, so they are already in place while the
  // backend initialises.
  m_allow_present_throttle = allow_present_throttle;
  m_debug_device = debug_device;

  if (!CreateDevice(adapter, threaded_presentation, exclusive_fullscreen_control, disabled_features, error))
  {
    // The generic message is used only when the backend left no error of its own, which keeps a
    // more specific one intact.
    if (error && !error->IsValid())
      error->SetStringView("Failed to create device.");
    return false;
  }

  INFO_LOG("Graphics Driver Info:\n{}", GetDriverInfo());
  return true;
}

// Everything that belongs to the device is released before DestroyDevice: pooled textures first,
// then the surface, then the shared pipeline, samplers and font texture. Any resource added to
// this class needs releasing ahead of that last call too.
void GPUDevice::Destroy()
{
  PurgeTexturePool();
  if (HasSurface())
    DestroySurface();
  m_imgui_font_texture.reset();
  m_imgui_pipeline.reset();
  m_linear_sampler.reset();
  m_nearest_sampler.reset();
  DestroyDevice();
}

bool GPUDevice::UsesLowerLeftOrigin() const
{
  const RenderAPI api = GetRenderAPI();
  return (api == RenderAPI::OpenGL || api == RenderAPI::OpenGLES);
}

void GPUDevice::SetRenderTarget(GPUTexture* rt, GPUTexture* ds, GPUPipeline::RenderPassFlag flags)
{
  // The one-element array is the address of the local parameter, so SetRenderTargets may use it
  // only during the call. A null rt becomes zero colour targets, which allows a depth-only pass.
  SetRenderTargets(rt ? &rt : nullptr, rt ? 1 : 0, ds, flags);
}

void GPUDevice::SetViewport(s32 x, s32 y, s32 width, s32 height)
{
  // The rectangle holds edges, not a size: x 10, y 20, width 300, height 200 becomes (10, 20, 310,
  // 220).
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
  MapVertexBuffer(vertex_size, vertex_count, &map, &space, base_vertex);
  // Widening to size_t before multiplying keeps a large upload from overflowing 32 bits. The copy
  // has to finish before the unmap, which reports the same size and count as the map.
  std::memcpy(map, vertices, static_cast<size_t>(vertex_size) * vertex_count);
  UnmapVertexBuffer(vertex_size, vertex_count);
}

void GPUDevice::UploadIndexBuffer(const u16* indices, u32 index_count, u32* base_index)
{
  u16* map;
  u32 space;
  MapIndexBuffer(index_count, &map, &space, base_index);
  std::memcpy(map, indices, static_cast<size_t>(index_count) * sizeof(u16));
  UnmapIndexBuffer(index_count);
}

void GPUDevice::UploadUniformBuffer(const void* data, u32 data_size)
{
  void* map = MapUniformBuffer(data_size);
  std::memcpy(map, data, data_size);
  // The size is in bytes, unlike the vertex and index uploads, which count elements.
  UnmapUniformBuffer(data_size);
}

bool GPUDevice::ShouldSkipPresentingFrame()
{
  if (!m_allow_present_throttle)
    return false;

  // An unknown refresh rate, reported as zero or less, is treated as 60 Hz.
  const float interval = (m_window_info.refresh_rate > 0.0f) ? (1.0f / m_window_info.refresh_rate) : (1.0f / 60.0f);
  const u64 now = Common::Timer::GetCurrentValue();
  // The stored time is left alone on a skip, so the interval runs from the last frame shown. At 60
  // Hz (about 16.7 ms), frames arriving 10 ms and 20 ms after it are skipped and shown
  // respectively.
  if (static_cast<double>(interval) > Common::Timer::ConvertValueToSeconds(now - m_last_frame_displayed_time))
    return true;

  m_last_frame_displayed_time = now;
  return false;
}

void GPUDevice::ThrottlePresentation()
{
  const double period_ns = (m_window_info.refresh_rate > 0.0f) ? (1e9 / static_cast<double>(m_window_info.refresh_rate))
                                                               : 16666666.666666666;
  const u64 period = Common::Timer::ConvertNanosecondsToValue(period_ns);

  // After a long stall (more than two periods) pace from now rather than catching up.
  const u64 now = Common::Timer::GetCurrentValue();
  // The stored time can lie ahead of now, and a plain unsigned subtraction would wrap to a huge
  // value, so the larger is always the one subtracted from.
  const u64 distance =
      (now > m_last_frame_displayed_time) ? (now - m_last_frame_displayed_time) : (m_last_frame_displayed_time - now);
  const u64 base = (distance > 2 * period) ? now : m_last_frame_displayed_time;
  // Stores the planned wake-up time, not the actual one, so late wake-ups do not add up. With a
  // 16.7 ms period and a last time of 100 ms, a call at 110 ms aims for 116.7 ms, while one at 200
  // ms is over two periods away and aims for 216.7 ms.
  m_last_frame_displayed_time = base + period;
  Common::Timer::SleepUntil(m_last_frame_displayed_time, false);
}

void GPUDevice::RenderImGui(const ImDrawData* draw_data) {}

bool GPUDevice::SupportsExclusiveFullscreen() const
{
  return false;
}

void GPUDevice::ClearRenderTarget(GPUTexture* t, u32 c)
{
  // Only records the colour on the texture and draws nothing here; ResizeTexture carries such a
  // pending clear over to the new texture.
  t->SetClearColor(c);
}

void GPUDevice::ClearDepth(GPUTexture* t, float d)
{
  t->SetClearDepth(d);
}

void GPUDevice::InvalidateRenderTarget(GPUTexture* t)
{
  // Contents marked this way are not copied by ResizeTexture, which copies only textures in the
  // Valid state.
  t->SetState(GPUTexture::ContentState::Invalidated);
}

void GPUDevice::ReleaseThread() {}

bool GPUDevice::AcquireThread()
{
  return true;
}

bool GPUDevice::SetGPUTimingEnabled(bool enabled)
{
  // The answer is false whether timing is being turned on or off, consistent with the accumulated
  // time below always reading zero.
  return false;
}

float GPUDevice::GetAndResetAccumulatedGPUTime()
{
  return 0.0f;
}

bool GPUDevice::ReadPipelineCache(const std::string& path)
{
  return false;
}

bool GPUDevice::GetPipelineCacheData(DynamicHeapArray<u8>* data)
{
  // The array is left untouched, so its contents mean nothing after a false result.
  return false;
}

bool GPUDevice::TexturePoolKey::operator==(const TexturePoolKey& rhs) const
{
  // Compares raw bytes, padding included. Every key must therefore be zeroed with memset before
  // its fields are set, or equal keys could compare as different and the pool would never hit.
  return (std::memcmp(this, &rhs, sizeof(*this)) == 0);
}

bool GPUDevice::IsTexturePoolType(GPUTexture::Type type)
{
  // Every other type goes to the target pool, which has its own size limit.
  return (type == GPUTexture::Type::Texture || type == GPUTexture::Type::DynamicTexture);
}

std::unique_ptr<GPUTexture> GPUDevice::FetchTexture(u32 width, u32 height, u32 layers, u32 levels, u32 samples,
                                                    GPUTexture::Type type, GPUTexture::Format format, const void* data,
                                                    u32 data_stride)
{
  // The lambda writes through references to this frame, so the call must have completed before ret
  // is returned.
  std::unique_ptr<GPUTexture> ret;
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
  TexturePoolKey key;
  std::memset(&key, 0, sizeof(key));
  // The key narrows its fields, so width and height must fit in 16 bits and layers, levels and
  // samples in 8.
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
    // Entries are appended with the current counter, so once one carries it, all that follow do
    // too and the search can stop.
    if (skip_recent && it->remove_count == m_texture_pool_counter)
      break;
    if (!(it->key == key))
      continue;

    // Without data, a reused texture keeps whatever it last held; callers must not expect it to be
    // blank.
    if (data)
    {
      if (!it->texture->Update(0, 0, width, height, data, data_stride, 0, 0))
      {
        ERROR_LOG("Failed to upload {}x{} to pooled texture", width, height);
        // The texture stays in the pool and the request falls through to creating a new one with
        // the same data.
        break;
      }
    }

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
  // Ownership moves to a pointer whose deleter recycles the texture instead of freeing it. A
  // failed fetch simply gives a null pointer.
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

  g_gpu_device->RecycleTexture(std::unique_ptr<GPUTexture>(tex));
}

void GPUDevice::RecycleTexture(std::unique_ptr<GPUTexture> texture)
{
  if (!texture)
    return;

  CallOnDeviceThread(
      [this, &texture]()
      {
        const bool is_texture = IsTexturePoolType(texture->GetType());
        TexturePool& pool = is_texture ? m_texture_pool : m_target_pool;
        const size_t max_size = is_texture ? MAX_POOLED_TEXTURES : MAX_POOLED_TARGETS;

        TexturePoolEntry entry;
        std::memset(&entry.key, 0, sizeof(entry.key));
        entry.key.width = static_cast<u16>(texture->GetWidth());
        entry.key.height = static_cast<u16>(texture->GetHeight());
        entry.key.layers = static_cast<u8>(texture->GetLayers());
        entry.key.levels = static_cast<u8>(texture->GetLevels());
        entry.key.samples = static_cast<u8>(texture->GetSamples());
        entry.key.type = texture->GetType();
        entry.key.format = texture->GetFormat();
        entry.remove_count = m_texture_pool_counter;
        // Must follow the key setup, since moving the texture leaves the pointer that the getters
        // are called through empty.
        entry.texture = std::move(texture);
        pool.push_back(std::move(entry));

        // The front holds the oldest entry, so the one just returned is the last to be evicted.
        while (pool.size() > max_size)
          pool.pop_front();
      });
}

// Replaces the texture with one of the new size and carries the overlapping contents over. The
// preserve flag matters only when there is no old texture, where it makes a new render target
// start cleared to zero.
bool GPUDevice::ResizeTexture(std::unique_ptr<GPUTexture>* tex, u32 new_width, u32 new_height, GPUTexture::Type type,
                              GPUTexture::Format format, bool preserve)
{
  GPUTexture* old_tex = tex->get();
  // Fetched before the old texture is recycled, so a failure leaves the caller's texture in place
  // and the fetch cannot hand back the one being copied from.
  std::unique_ptr<GPUTexture> new_tex = FetchTexture(new_width, new_height, 1, 1, 1, type, format);
  if (!new_tex)
  {
    ERROR_LOG("Failed to create new {}x{} texture", new_width, new_height);
    return false;
  }

  const bool is_target = (type == GPUTexture::Type::RenderTarget);
  if (old_tex)
  {
    if (old_tex->GetState() == GPUTexture::ContentState::ClearPending)
    {
      if (is_target)
        ClearRenderTarget(new_tex.get(), old_tex->GetClearColor());
    }
    else if (old_tex->GetState() == GPUTexture::ContentState::Valid)
    {
      // Clearing first gives the area outside the copy a defined value: growing 640x480 to
      // 1280x960 copies 640x480 and leaves the rest zero.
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

  // An entry recycled while the counter is 5 has age 0 in the trim that moves it to 6, and age 2
  // in the one that moves it from 7 to 8. Ages are unsigned differences, so they stay right when
  // the counter wraps.
  const u32 prev_counter = m_texture_pool_counter++;
  for (TexturePool* pool : {&m_texture_pool, &m_target_pool})
  {
    // Ages fall from front to back, so the first entry that is young enough ends the scan of that
    // pool.
    while (!pool->empty() && (prev_counter - pool->front().remove_count) >= MAX_TEXTURE_POOL_AGE)
      pool->pop_front();
  }
}

void GPUDevice::PurgeTexturePool()
{
  // Restarting the count is valid only because both pools are emptied with it; a surviving entry
  // would have a stamp ahead of the counter and look extremely old.
  m_texture_pool_counter = 0;
  m_texture_pool.clear();
  m_target_pool.clear();
}
