/*
 * Runs drawing code against ordinary memory, so that a test can check both the order of operations
 * and the resulting bytes. The device's creation calls hand out fake objects, its binds remember
 * raw pointers to them, and its copies move real bytes between textures, while draws only count
 * and log and change no pixels. A texture's clear stays pending until it is bound as a target,
 * copied or updated, and is then written into its bytes first. Vertex, index and uniform maps
 * start at the same buffer address each time, so new data overwrites the old. The failure switches
 * are plain fields read at the time of a call, so a test can flip them between calls.
 */
#pragma once

// A GPU device without a GPU behind it, for tests of code that draws through the device interface. It implements
// every operation over memory: textures keep their shape, content state, clear value and bytes; draws, binds and
// copies are recorded in `calls` as short lines. It never enters the product.

#include "common/error.h"
#include "common/heap_array.h"

#include "util/gpu_device/gpu_device.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Each pair of layer and level has its own tightly packed byte vector. The sample count does not
// enlarge the storage: a multisampled texture still holds one value per texel, which is why a
// resolve can be a plain copy.
class FakeGPUTexture final : public GPUTexture
{
public:
  // The base class takes narrower integers, so width and height must fit in 16 bits and the counts
  // in 8.
  FakeGPUTexture(u32 width, u32 height, u32 layers, u32 levels, u32 samples, Type type, Format format)
      : GPUTexture(static_cast<u16>(width), static_cast<u16>(height), static_cast<u8>(layers), static_cast<u8>(levels),
                   static_cast<u8>(samples), type, format)
  {
    s_live++;
    // The outer vector needs its full size before the loops, since GetBytes indexes into it. At
    // four bytes a texel, an 8x4 level 0 gets a pitch of 32 and 128 bytes, and its 4x2 level 1 a
    // pitch of 16 and 32 bytes. The new bytes are all zero.
    m_subresources.resize(static_cast<size_t>(layers) * levels);
    for (u32 layer = 0; layer < layers; layer++)
    {
      for (u32 level = 0; level < levels; level++)
        GetBytes(layer, level).resize(static_cast<size_t>(GetPitch(level)) * GetMipHeight(level));
    }
  }

  u32 GetPitch(u32 level = 0) const { return GetMipWidth(level) * GetPixelSize(m_format); }
  // Levels of one layer lie next to each other: with 3 levels, layer 1 level 2 is entry 1 * 3 + 2
  // = 5. The index is not checked here.
  std::vector<u8>& GetBytes(u32 layer = 0, u32 level = 0) { return m_subresources[layer * m_levels + level]; }
  const std::vector<u8>& GetBytes(u32 layer = 0, u32 level = 0) const
  {
    return m_subresources[layer * m_levels + level];
  }

  // The texel at (x, y) of level 0 of layer 0, for formats of up to four bytes.
  u32 GetTexel(u32 x, u32 y) const
  {
    // Starting from zero leaves the upper bytes clear for formats under four bytes. In an 8 texel
    // wide, four byte format, (3, 2) is read at 2 * 32 + 3 * 4 = 76. A clear that is still pending
    // does not show in the result; call CommitClear first to see it.
    u32 value = 0;
    std::memcpy(&value, GetBytes().data() + y * GetPitch() + x * GetPixelSize(m_format), GetPixelSize(m_format));
    return value;
  }

  // What a back end does when the texture is next used: carry out a pending clear.
  void CommitClear()
  {
    if (m_state == ContentState::ClearPending)
    {
      const u32 pixel_size = GetPixelSize(m_format);
      for (std::vector<u8>& bytes : m_subresources)
      {
        // The clear value is repeated as raw bytes, with no conversion to the texture's format.
        // The copy is capped at the value's own size, so that a wider texel does not read past it.
        for (size_t i = 0; i + pixel_size <= bytes.size(); i += pixel_size)
          std::memcpy(&bytes[i], &m_clear_value, std::min<u32>(pixel_size, sizeof(m_clear_value)));
      }
    }
    // Runs for every state: a texture without a pending clear becomes valid and keeps its bytes.
    m_state = ContentState::Valid;
  }

  bool Update(u32 x, u32 y, u32 width, u32 height, const void* data, u32 pitch, u32 layer, u32 level) override
  {
    // The whole rectangle must lie inside the level. A refused update changes neither the bytes,
    // the state nor the counter.
    if (fail_updates || layer >= m_layers || level >= m_levels || (x + width) > GetMipWidth(level) ||
        (y + height) > GetMipHeight(level))
    {
      return false;
    }

    // The clear has to land before the new rows: texels outside the rectangle then show the clear
    // value, and a later use cannot wipe the data just written.
    if (m_state == ContentState::ClearPending)
      CommitClear();
    const u32 pixel_size = GetPixelSize(m_format);
    std::vector<u8>& bytes = GetBytes(layer, level);
    for (u32 row = 0; row < height; row++)
    {
      // Source rows advance by the caller's pitch and target rows by the level's own, so padding
      // in the source is skipped. A 2x2 update at (1, 1) of a 4 texel wide, four byte texture
      // writes at offsets 16 + 4 = 20 and 32 + 4 = 36.
      std::memcpy(bytes.data() + (y + row) * GetPitch(level) + x * pixel_size,
                  static_cast<const u8*>(data) + row * pitch, width * pixel_size);
    }
    m_state = ContentState::Valid;
    updates++;
    return true;
  }

  // Gives a pointer straight into the storage at (x, y), with the level's pitch as stride. Only
  // layer and level are checked, not the rectangle.
  bool Map(void** map, u32* map_stride, u32 x, u32 y, u32 width, u32 height, u32 layer, u32 level) override
  {
    maps++;
    if (fail_maps || layer >= m_layers || level >= m_levels)
      return false;
    *map = GetBytes(layer, level).data() + y * GetPitch(level) + x * GetPixelSize(m_format);
    *map_stride = GetPitch(level);
    m_state = ContentState::Valid;
    return true;
  }

  // Nothing is left to do, as writes through the mapped pointer went directly to the texture's
  // bytes.
  void Unmap() override {}

  ~FakeGPUTexture() override { s_live--; }

  void SetDebugName(std::string_view name) override { debug_name = name; }

  // Textures alive now, over every fake device.
  static inline int s_live = 0;

  bool fail_updates = false;
  bool fail_maps = false;
  // Counts updates that succeeded, whereas maps counts every attempt, refused ones included.
  u32 updates = 0;
  u32 maps = 0;
  std::string debug_name;

private:
  std::vector<std::vector<u8>> m_subresources;
};

// Works over the caller's memory when given some, else over its own buffer. m_memory points at
// whichever is in use, so copies need not tell the two apart.
class FakeGPUDownloadTexture final : public GPUDownloadTexture
{
public:
  FakeGPUDownloadTexture(u32 width, u32 height, GPUTexture::Format format, void* memory, u32 memory_stride)
      : GPUDownloadTexture(width, height, format, memory != nullptr)
  {
    // Imported memory is readable from the start without Map. It stays the caller's and must
    // outlive this object.
    if (memory)
    {
      m_map_pointer = static_cast<const u8*>(memory);
      m_current_pitch = memory_stride;
      m_memory = static_cast<u8*>(memory);
    }
    else
    {
      m_current_pitch = GetTransferPitch(width, 1);
      m_own_buffer.resize(static_cast<size_t>(m_current_pitch) * height);
      m_memory = m_own_buffer.data();
    }
  }

  void CopyFromTexture(u32 dst_x, u32 dst_y, GPUTexture* src, u32 src_x, u32 src_y, u32 width, u32 height,
                       u32 src_layer, u32 src_level, bool use_transfer_pitch) override
  {
    FakeGPUTexture* fsrc = static_cast<FakeGPUTexture*>(src);
    // Without this, a source that was cleared but not used since would deliver its old bytes.
    fsrc->CommitClear();
    const u32 pixel_size = GPUTexture::GetPixelSize(m_format);
    const std::vector<u8>& bytes = fsrc->GetBytes(src_layer, src_level);
    for (u32 row = 0; row < height; row++)
    {
      // Rows are always placed by m_current_pitch; use_transfer_pitch has no effect here.
      std::memcpy(m_memory + (dst_y + row) * m_current_pitch + dst_x * pixel_size,
                  bytes.data() + (src_y + row) * fsrc->GetPitch(src_level) + src_x * pixel_size, width * pixel_size);
    }
    // The bytes have already arrived, but the flag is still raised, so a test can see whether the
    // code under test flushes before it reads.
    m_needs_flush = true;
  }

  bool Map(u32 x, u32 y, u32 width, u32 height) override
  {
    maps++;
    if (fail_map)
      return false;
    // Points at the start of the whole image, not at (x, y); the rectangle is ignored.
    m_map_pointer = m_memory;
    return true;
  }

  void Unmap() override
  {
    // Imported memory stays visible after an unmap, while an own buffer has no map pointer again
    // until the next Map.
    if (!m_is_imported)
      m_map_pointer = nullptr;
  }

  void Flush() override
  {
    flushes++;
    m_needs_flush = false;
  }

  void SetDebugName(std::string_view name) override {}

  // Lets a test lay out the mapped bytes as it likes (a pitch wider than a row, say).
  void SetPitchForTest(u32 pitch)
  {
    // Call this before copying or mapping: existing bytes are not moved to the new row positions,
    // and the resize may reallocate, which leaves an older map pointer stale. A pitch of 32 with 2
    // rows gives a buffer of 64 bytes. m_memory is taken after the resize for the same reason.
    m_current_pitch = pitch;
    m_own_buffer.resize(static_cast<size_t>(pitch) * m_height);
    m_memory = m_own_buffer.data();
  }
  u8* GetMemory() { return m_memory; }

  bool fail_map = false;
  u32 maps = 0;
  u32 flushes = 0;

private:
  std::vector<u8> m_own_buffer;
  u8* m_memory = nullptr;
};

class FakeGPUSampler final : public GPUSampler
{
public:
  explicit FakeGPUSampler(const Config& config_) : config(config_) {}
  void SetDebugName(std::string_view name) override {}

  Config config;
};

class FakeGPUShader final : public GPUShader
{
public:
  FakeGPUShader(GPUShaderStage stage, std::string source_) : GPUShader(stage), source(std::move(source_)) {}
  void SetDebugName(std::string_view name) override {}

  // Holds the source text, or the raw bytes when the shader was made from a binary.
  std::string source;
};

class FakeGPUPipeline final : public GPUPipeline
{
public:
  explicit FakeGPUPipeline(const GraphicsConfig& config_)
      : config(config_),
        attributes(config_.input_layout.vertex_attributes.begin(), config_.input_layout.vertex_attributes.end())
  {
    // Points the copied config at the attributes held in this object, so that a test can read them
    // after the caller's array is gone.
    config.input_layout.vertex_attributes = attributes;
    s_live++;
  }
  ~FakeGPUPipeline() override { s_live--; }
  void SetDebugName(std::string_view name) override {}

  // Pipelines alive now, over every fake device.
  static inline int s_live = 0;

  GraphicsConfig config;
  std::vector<VertexAttribute> attributes;
};

class FakeGPUTextureBuffer final : public GPUTextureBuffer
{
public:
  FakeGPUTextureBuffer(Format format, u32 size_in_elements)
      : GPUTextureBuffer(format, size_in_elements),
        bytes(static_cast<size_t>(size_in_elements) * GetElementSize(format))
  {
  }

  // Each map starts again at element 0 and overwrites the last contents. The requested count is
  // not checked against the buffer's size.
  void* Map(u32 required_elements) override
  {
    m_current_position = 0;
    return bytes.data();
  }
  void Unmap(u32 used_elements) override {}
  void SetDebugName(std::string_view name) override {}

  std::vector<u8> bytes;
};

class FakeGPUDevice : public GPUDevice
{
public:
  // In bytes. The index buffer has the same byte size, so it holds 1048576 / 2 = 524288 indices.
  static constexpr u32 STREAM_BUFFER_SIZE = 1024 * 1024;

  explicit FakeGPUDevice(RenderAPI api = RenderAPI::Vulkan) : m_api(api)
  {
    m_max_texture_size = 8192;
    m_max_multisamples = 8;
    m_vertex_buffer.resize(STREAM_BUFFER_SIZE);
    m_index_buffer.resize(STREAM_BUFFER_SIZE / sizeof(u16));
    m_uniform_buffer.resize(STREAM_BUFFER_SIZE);
  }

  // Test controls: what the back end would set, and what it refuses.
  DeviceFeatures& MutableFeatures() { return m_features; }
  WindowInfo& MutableWindowInfo() { return m_window_info; }
  // Leaving out the last argument sets the sample count mask to 0; it does not keep the earlier
  // value.
  void SetLimits(u32 max_texture_size, u32 max_multisamples, u32 multisample_counts = 0)
  {
    m_max_texture_size = max_texture_size;
    m_max_multisamples = max_multisamples;
    m_multisample_counts = multisample_counts;
  }
  u64 GetLastFrameDisplayedTime() const { return m_last_frame_displayed_time; }
  size_t GetTexturePoolSize() const { return m_texture_pool.size(); }
  size_t GetTargetPoolSize() const { return m_target_pool.size(); }
  u32 GetTexturePoolCounter() const { return m_texture_pool_counter; }
  void SetLastFrameDisplayedTime(u64 value) { m_last_frame_displayed_time = value; }

  GPUShaderCache& GetShaderCache() { return m_shader_cache; }
  GPUTexture* GetImGuiFontTexture() const { return m_imgui_font_texture.get(); }
  GPUPipeline* GetImGuiPipeline() const { return m_imgui_pipeline.get(); }

  bool fail_create_device = false;
  // Shader creation: binaries refused (a changed driver), sources refused (a compiler error).
  bool reject_binaries = false;
  bool fail_compile = false;
  // The back end's pipeline cache: what reading a file answers, and the bytes it hands back to write.
  bool read_pipeline_cache_result = true;
  // Unset means that there is no data to write and the query fails; an empty vector succeeds with
  // zero bytes.
  std::optional<std::vector<u8>> pipeline_cache_data;
  bool fail_create_texture = false;
  bool fail_texture_maps = false; // textures created from now on cannot be mapped
  // Changes only what SupportsTextureFormat answers. CreateTexture does not look at it.
  std::vector<GPUTexture::Format> unsupported_formats;
  bool fail_create_sampler = false;
  bool fail_create_pipeline = false;
  // When set, only that CreatePipeline call (counted from 1 in create_pipeline_calls) fails.
  u32 fail_create_pipeline_at = 0;
  // Counts refused calls as well and is not reset by the device.
  u32 create_pipeline_calls = 0;
  bool fail_create_download_texture = false;
  bool fail_import_download_texture = false; // only download textures over caller memory
  bool has_surface = false;

  // One line per operation of interest, in order.
  std::vector<std::string> calls;
  // Every vertex shader compiled from source.
  std::vector<std::string> vertex_shader_sources;
  // Counts successes only; refused attempts still leave their line in calls.
  u32 textures_created = 0;

  // What is bound now.
  std::vector<GPUTexture*> render_targets;
  // The bound objects belong to others, and these pointers are not cleared when one is destroyed.
  // Compare them freely, but follow them only while the object lives.
  GPUTexture* depth_target = nullptr;
  GPUPipeline* pipeline = nullptr;
  std::array<GPUTexture*, MAX_TEXTURE_SAMPLERS> textures = {};
  std::array<GPUSampler*, MAX_TEXTURE_SAMPLERS> samplers = {};
  GSVector4i viewport = GSVector4i::zero();
  GSVector4i scissor = GSVector4i::zero();
  // Replaced by both ways of sending uniforms; the line in calls tells which one was used.
  std::vector<u8> last_uniforms;

  const std::vector<u8>& GetVertexBytes() const { return m_vertex_buffer; }
  const std::vector<u16>& GetIndices() const { return m_index_buffer; }

  RenderAPI GetRenderAPI() const override { return m_api; }
  bool HasSurface() const override { return has_surface; }
  void DestroySurface() override
  {
    calls.push_back("DestroySurface");
    has_surface = false;
  }
  bool UpdateWindow() override { return true; }
  void ResizeWindow(s32 new_window_width, s32 new_window_height, float new_window_scale) override
  {
    m_window_info.width = static_cast<u32>(new_window_width);
    m_window_info.height = static_cast<u32>(new_window_height);
    m_window_info.scale = new_window_scale;
  }
  std::string GetDriverInfo() const override { return "Fake GPU device\nNo driver"; }
  void ExecuteAndWaitForGPUIdle() override {}

  std::unique_ptr<GPUTexture> CreateTexture(u32 width, u32 height, u32 layers, u32 levels, u32 samples,
                                            GPUTexture::Type type, GPUTexture::Format format, const void* data,
                                            u32 data_stride) override
  {
    // Logged before any check, so that a test can also see attempts that fail.
    calls.push_back(fmt::format("CreateTexture({}x{} {} {} {} {} {})", width, height, layers, levels, samples,
                                static_cast<u32>(type), GPUTexture::GetFormatName(format)));
    if (fail_create_texture || !GPUTexture::ValidateConfig(width, height, layers, levels, samples, type, format))
      return {};

    auto tex = std::make_unique<FakeGPUTexture>(width, height, layers, levels, samples, type, format);
    tex->fail_maps = fail_texture_maps;
    // Null data leaves the texture zeroed. If the first upload is refused, the new texture is
    // destroyed again and not counted.
    if (data && !tex->Update(0, 0, width, height, data, data_stride, 0, 0))
      return {};
    textures_created++;
    return tex;
  }

  std::unique_ptr<GPUSampler> CreateSampler(const GPUSampler::Config& config) override
  {
    calls.push_back(fmt::format("CreateSampler({:X})", config.key));
    if (fail_create_sampler)
      return {};
    return std::make_unique<FakeGPUSampler>(config);
  }

  std::unique_ptr<GPUTextureBuffer> CreateTextureBuffer(GPUTextureBuffer::Format format, u32 size_in_elements) override
  {
    return std::make_unique<FakeGPUTextureBuffer>(format, size_in_elements);
  }

  std::unique_ptr<GPUDownloadTexture> CreateDownloadTexture(u32 width, u32 height, GPUTexture::Format format) override
  {
    calls.push_back(fmt::format("CreateDownloadTexture({}x{})", width, height));
    if (fail_create_download_texture)
      return {};
    // Null memory selects the object's own buffer, so the stride of 0 is not used.
    return std::make_unique<FakeGPUDownloadTexture>(width, height, format, nullptr, 0);
  }

  std::unique_ptr<GPUDownloadTexture> CreateDownloadTexture(u32 width, u32 height, GPUTexture::Format format,
                                                            void* memory, size_t memory_size,
                                                            u32 memory_stride) override
  {
    // memory_size is neither checked nor logged; the caller's block must hold memory_stride bytes
    // for each row.
    calls.push_back(fmt::format("CreateDownloadTexture({}x{}, imported, stride {})", width, height, memory_stride));
    if (fail_create_download_texture || fail_import_download_texture)
      return {};
    return std::make_unique<FakeGPUDownloadTexture>(width, height, format, memory, memory_stride);
  }

  void CopyTextureRegion(GPUTexture* dst, u32 dst_x, u32 dst_y, u32 dst_layer, u32 dst_level, GPUTexture* src,
                         u32 src_x, u32 src_y, u32 src_layer, u32 src_level, u32 width, u32 height) override
  {
    calls.push_back(fmt::format("CopyTextureRegion({}x{})", width, height));
    s_stats.num_copies++;
    FakeGPUTexture* fdst = static_cast<FakeGPUTexture*>(dst);
    FakeGPUTexture* fsrc = static_cast<FakeGPUTexture*>(src);
    fsrc->CommitClear();
    // The target's clear is carried out as well, so texels around the copied rectangle show the
    // clear value and the copy is not wiped later.
    fdst->CommitClear();
    // Taken from the target and used for both sides, so the two formats need texels of equal size.
    const u32 pixel_size = GPUTexture::GetPixelSize(dst->GetFormat());
    std::vector<u8>& dst_bytes = fdst->GetBytes(dst_layer, dst_level);
    const std::vector<u8>& src_bytes = fsrc->GetBytes(src_layer, src_level);
    for (u32 row = 0; row < height; row++)
    {
      // memmove rather than memcpy, because source and target may be the same level and a row may
      // overlap itself.
      std::memmove(dst_bytes.data() + (dst_y + row) * fdst->GetPitch(dst_level) + dst_x * pixel_size,
                   src_bytes.data() + (src_y + row) * fsrc->GetPitch(src_level) + src_x * pixel_size,
                   width * pixel_size);
    }
  }

  void ResolveTextureRegion(GPUTexture* dst, u32 dst_x, u32 dst_y, u32 dst_layer, u32 dst_level, GPUTexture* src,
                            u32 src_x, u32 src_y, u32 width, u32 height) override
  {
    // Reads layer 0, level 0 of the source. In calls and in the statistics a resolve therefore
    // appears as a CopyTextureRegion.
    CopyTextureRegion(dst, dst_x, dst_y, dst_layer, dst_level, src, src_x, src_y, 0, 0, width, height);
  }

  std::unique_ptr<GPUPipeline> CreatePipeline(const GPUPipeline::GraphicsConfig& config, Error* error) override
  {
    calls.push_back("CreatePipeline");
    create_pipeline_calls++;
    // The counter has already gone up, so it starts at 1 for the first call. With
    // fail_create_pipeline_at = 3, the first two calls succeed, the third fails and the fourth
    // succeeds again. The value 0 turns this off.
    if (fail_create_pipeline || (fail_create_pipeline_at != 0 && create_pipeline_calls == fail_create_pipeline_at))
    {
      Error::SetStringView(error, "The fake device refused the pipeline.");
      return {};
    }
    return std::make_unique<FakeGPUPipeline>(config);
  }

  void PushDebugGroup(const char* name) override {}
  void PopDebugGroup() override {}
  void InsertDebugMessage(const char* msg) override {}

  // The space is reported in whole vertices: at 20 bytes each, 1048576 / 20 gives 52428.
  // vertex_size must not be zero, and the base vertex is 0 as each map begins at the buffer's
  // start.
  void MapVertexBuffer(u32 vertex_size, u32 vertex_count, void** map_ptr, u32* map_space, u32* map_base_vertex) override
  {
    *map_ptr = m_vertex_buffer.data();
    *map_space = STREAM_BUFFER_SIZE / vertex_size;
    *map_base_vertex = 0;
  }
  void UnmapVertexBuffer(u32 vertex_size, u32 vertex_count) override
  {
    // The vertices are in place already; only the streaming statistic moves, by the count really
    // used rather than the count asked for.
    s_stats.buffer_streamed += static_cast<u64>(vertex_size) * vertex_count;
  }
  void MapIndexBuffer(u32 index_count, u16** map_ptr, u32* map_space, u32* map_base_index) override
  {
    *map_ptr = m_index_buffer.data();
    *map_space = static_cast<u32>(m_index_buffer.size());
    *map_base_index = 0;
  }
  void UnmapIndexBuffer(u32 used_index_count) override
  {
    s_stats.buffer_streamed += static_cast<u64>(used_index_count) * sizeof(u16);
  }
  void PushUniformBuffer(const void* data, u32 data_size) override
  {
    last_uniforms.assign(static_cast<const u8*>(data), static_cast<const u8*>(data) + data_size);
    calls.push_back(fmt::format("PushUniformBuffer({})", data_size));
  }
  void* MapUniformBuffer(u32 size) override { return m_uniform_buffer.data(); }
  void UnmapUniformBuffer(u32 size) override
  {
    // Takes a copy because the next map hands out the same memory. size must not exceed
    // STREAM_BUFFER_SIZE, which is checked neither here nor in MapUniformBuffer.
    last_uniforms.assign(m_uniform_buffer.begin(), m_uniform_buffer.begin() + size);
    calls.push_back(fmt::format("UploadUniformBuffer({})", size));
  }

  void SetRenderTargets(GPUTexture* const* rts, u32 num_rts, GPUTexture* ds, GPUPipeline::RenderPassFlag flags) override
  {
    render_targets.assign(rts, rts + num_rts);
    depth_target = ds;
    // Binding counts as use, so pending clears reach the bytes now. Each colour target must be
    // non-null; only the depth target may be missing.
    for (GPUTexture* rt : render_targets)
      static_cast<FakeGPUTexture*>(rt)->CommitClear();
    if (ds)
      static_cast<FakeGPUTexture*>(ds)->CommitClear();
    // One colour target with depth and no flags gives "SetRenderTargets(1, true, 0)".
    calls.push_back(fmt::format("SetRenderTargets({}, {}, {})", num_rts, ds != nullptr, static_cast<u32>(flags)));
  }
  void SetPipeline(GPUPipeline* pipeline_) override
  {
    // Logged even if the same pipeline is bound already, so repeated binds show up in calls.
    pipeline = pipeline_;
    calls.push_back("SetPipeline");
  }
  void SetTextureSampler(u32 slot, GPUTexture* texture, GPUSampler* sampler) override
  {
    // slot must be below MAX_TEXTURE_SAMPLERS; the arrays are indexed without a check.
    textures[slot] = texture;
    samplers[slot] = sampler;
    // Samplers are named by comparing pointers with the device's two shared ones. A separate
    // sampler with an identical config therefore reads "other".
    calls.push_back(fmt::format("SetTextureSampler({}, {}, {})", slot, texture ? "texture" : "null",
                                sampler == m_linear_sampler.get()    ? "linear"
                                : sampler == m_nearest_sampler.get() ? "nearest"
                                                                     : "other"));
  }
  void SetTextureBuffer(u32 slot, GPUTextureBuffer* buffer) override {}
  void SetViewport(const GSVector4i rc) override
  {
    viewport = rc;
    calls.push_back(fmt::format("SetViewport({},{},{},{})", rc.S32[0], rc.S32[1], rc.S32[2], rc.S32[3]));
  }
  void SetScissor(const GSVector4i rc) override
  {
    scissor = rc;
    calls.push_back(fmt::format("SetScissor({},{},{},{})", rc.S32[0], rc.S32[1], rc.S32[2], rc.S32[3]));
  }
  void Draw(u32 vertex_count, u32 base_vertex) override
  {
    s_stats.num_draws++;
    calls.push_back(fmt::format("Draw({}, {})", vertex_count, base_vertex));
  }
  void DrawIndexed(u32 index_count, u32 base_index, u32 base_vertex) override
  {
    s_stats.num_draws++;
    calls.push_back(fmt::format("DrawIndexed({}, {}, {})", index_count, base_index, base_vertex));
  }
  void DrawIndexedWithBarrier(u32 index_count, u32 base_index, u32 base_vertex, DrawBarrier type) override
  {
    s_stats.num_draws++;
    s_stats.num_barriers++;
    // The barrier type is not part of the line; the call counts once as a draw and once as a
    // barrier.
    calls.push_back(fmt::format("DrawIndexedWithBarrier({}, {}, {})", index_count, base_index, base_vertex));
  }

  bool BeginPresent(bool skip_present, u32 clear_color) override
  {
    calls.push_back(fmt::format("BeginPresent({}, {:08X})", skip_present, clear_color));
    // On false no presentation has begun, so the pool is trimmed here. On true that is left to
    // EndPresent, and a frame ages the pool once either way.
    if (skip_present || !has_surface)
    {
      // A frame that is not shown still ages the pool.
      TrimTexturePool();
      return false;
    }
    return true;
  }
  void EndPresent(bool explicit_present) override
  {
    calls.push_back(fmt::format("EndPresent({})", explicit_present));
    TrimTexturePool();
  }
  void SubmitPresent() override { calls.push_back("SubmitPresent"); }
  void SetVSyncMode(GPUVSyncMode mode, bool allow_present_throttle) override
  {
    m_vsync_mode = mode;
    m_allow_present_throttle = allow_present_throttle;
  }

  bool SupportsTextureFormat(GPUTexture::Format format) const override
  {
    return (format != GPUTexture::Format::Unknown &&
            std::find(unsupported_formats.begin(), unsupported_formats.end(), format) == unsupported_formats.end());
  }

protected:
  bool CreateDevice(std::string_view adapter, bool threaded_presentation,
                    std::optional<bool> exclusive_fullscreen_control, FeatureMask disabled_features,
                    Error* error) override
  {
    calls.push_back("CreateDevice");
    if (fail_create_device)
    {
      Error::SetStringView(error, "The fake device refused.");
      return false;
    }
    return true;
  }

  void DestroyDevice() override { calls.push_back("DestroyDevice"); }

  bool ReadPipelineCache(const std::string& path) override
  {
    // Only the file name is logged, so expectations do not depend on the directory: "cache/a.bin"
    // gives "a.bin". Without a slash, find_last_of returns npos, adding 1 wraps to 0, and the
    // whole path is kept.
    calls.push_back(fmt::format("ReadPipelineCache({})", path.substr(path.find_last_of('/') + 1)));
    return read_pipeline_cache_result;
  }

  bool GetPipelineCacheData(DynamicHeapArray<u8>* data) override
  {
    if (!pipeline_cache_data.has_value())
      return false;
    data->assign(pipeline_cache_data->data(), pipeline_cache_data->size());
    return true;
  }

  std::unique_ptr<GPUShader> CreateShaderFromBinary(GPUShaderStage stage, std::span<const u8> data,
                                                    Error* error) override
  {
    calls.push_back("CreateShaderFromBinary");
    if (reject_binaries)
    {
      Error::SetStringView(error, "The fake device refused the binary.");
      return {};
    }
    // The bytes become the shader's source unchanged. A binary from CreateShaderFromSource thus
    // yields a shader with the same text as the first one.
    return std::make_unique<FakeGPUShader>(stage, std::string(reinterpret_cast<const char*>(data.data()), data.size()));
  }

  std::unique_ptr<GPUShader> CreateShaderFromSource(GPUShaderStage stage, GPUShaderLanguage language,
                                                    std::string_view source, const char* entry_point,
                                                    DynamicHeapArray<u8>* out_binary, Error* error) override
  {
    calls.push_back("CreateShaderFromSource");
    // Recorded before the failure check, so refused vertex sources are listed too.
    if (stage == GPUShaderStage::Vertex)
      vertex_shader_sources.emplace_back(source);
    if (fail_compile)
    {
      Error::SetStringView(error, "The fake device refused the source.");
      return {};
    }
    // The source text itself serves as the binary. It is written only on success, so a refused
    // compile leaves the caller's array as it was.
    if (out_binary)
      out_binary->assign(reinterpret_cast<const u8*>(source.data()), source.size());
    return std::make_unique<FakeGPUShader>(stage, std::string(source));
  }

private:
  RenderAPI m_api;
  // These three buffers are sized once in the constructor and not resized afterwards, which keeps
  // the pointers handed out by the map calls valid for the device's life.
  std::vector<u8> m_vertex_buffer;
  std::vector<u16> m_index_buffer;
  std::vector<u8> m_uniform_buffer;
};
