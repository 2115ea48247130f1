/*
 * Declares the Vulkan back end of the generic GPU device interface, from choosing an adapter
 * through resources and draw state to submission and presentation. Setters keep the wanted state
 * in members with dirty flags, so that a draw can bring the command buffer in line before it is
 * recorded. Recording rotates through a small ring of frame slots, each with its own pools, fence
 * and counter, and those counters also decide when deferred destructions may run. Submission can
 * be handed to a present thread through a single queued slot. Render passes, samplers and
 * framebuffers are cached on the device and shared by its users.
 */
#pragma once

#include "common/types.h"

#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/gpu_framebuffer_manager.h"
#include "util/gpu_device/vulkan/vulkan_loader.h"
#include "util/gpu_device/vulkan/vulkan_stream_buffer.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

class Error;
class VulkanPipeline;
class VulkanSwapChain;
class VulkanTexture;
class VulkanTextureBuffer;

// The draw state and the command buffer ring have no mutex of their own, so recording calls belong
// on one thread. The members around m_present_mutex serve the hand-off to the present thread.
class VulkanDevice : public GPUDevice
{
public:
  // Vulkan objects the libretro frontend lends the device.
  struct HostContext
  {
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    // Holds bare pointers, so the strings must stay alive until the logical device has been
    // created.
    std::vector<const char*> device_extensions;
    VkPhysicalDeviceFeatures required_features = {};
    // Vulkan wants access to a VkQueue serialised by the application. When the frontend uses the
    // same queue, its submits and ours must be bracketed by this pair. An empty std::function
    // throws when called, so test it first.
    std::function<void()> queue_lock_callback;
    std::function<void()> queue_unlock_callback;
  };

  // One bit per extension, with no default initialisers: a plain local of this type starts with
  // indeterminate bits, so create it with = {} as m_optional_extensions does.
  struct OptionalExtensions
  {
    bool vk_ext_external_memory_host : 1;
    bool vk_ext_fragment_shader_interlock : 1;
    bool : 1;
    bool vk_ext_memory_budget : 1;
    bool vk_ext_rasterization_order_attachment_access : 1;
    bool vk_ext_swapchain_maintenance1 : 1;
    bool vk_khr_get_memory_requirements2 : 1;
    bool vk_khr_bind_memory2 : 1;
    bool vk_khr_get_physical_device_properties2 : 1;
    bool vk_khr_dedicated_allocation : 1;
    bool vk_khr_driver_properties : 1;
    bool vk_khr_dynamic_rendering : 1;
    bool vk_khr_dynamic_rendering_local_read : 1;
    bool vk_khr_maintenance4 : 1;
    bool vk_khr_maintenance5 : 1;
    bool vk_khr_push_descriptor : 1;
    bool vk_khr_shader_non_semantic_info : 1;
  };

  using ExtensionList = std::vector<const char*>;
  using GPUList = std::vector<std::pair<VkPhysicalDevice, AdapterInfo>>;

  static constexpr u32 NUM_TEXTURE_FORMATS = static_cast<u32>(GPUTexture::Format::MaxCount);
  // Indexed by the numeric value of GPUTexture::Format, so its entries must follow the enum's
  // order. The size follows MaxCount; an entry left off the end would become zero, which is
  // VK_FORMAT_UNDEFINED.
  static const std::array<VkFormat, NUM_TEXTURE_FORMATS> TEXTURE_FORMAT_MAPPING;

  // Length of the frame ring, so valid slot indices are 0 to 2. A higher count lets the CPU run
  // further ahead of the GPU at the cost of latency and memory.
  static constexpr u32 NUM_COMMAND_BUFFERS = 3;
  static constexpr u32 VERTEX_BUFFER_SIZE = 32 * 1024 * 1024;
  static constexpr u32 INDEX_BUFFER_SIZE = 16 * 1024 * 1024;
  static constexpr u32 VERTEX_UNIFORM_BUFFER_SIZE = 8 * 1024 * 1024;
  static constexpr u32 TEXTURE_BUFFER_SIZE = 64 * 1024 * 1024;
  // The smallest maxUniformBufferRange a device may have: a slang pass with hundreds of parameters needs more than
  // 1 KiB, and members past the range read as zero.
  static constexpr u32 UNIFORM_BUFFER_RANGE = 16384;
  // 128 bytes is the least maxPushConstantsSize that Vulkan 1.0 lets a device report, so a block
  // of this size needs no limit check.
  static constexpr u32 PUSH_CONSTANT_SIZE = 128;
  static constexpr u32 MAX_PERSISTENT_DESCRIPTOR_SETS = 8192;
  static constexpr u32 MAX_PER_FRAME_DESCRIPTOR_SETS = 2048;
  static constexpr u32 NUM_TIMESTAMP_QUERIES = 12;

  // The first 32 bytes of a pipeline cache blob, as the Vulkan standard lays them out.
  struct PipelineCacheHeader
  {
    u32 header_length;
    u32 header_version;
    u32 vendor_id;
    u32 device_id;
    // Four u32 fields plus 16 UUID bytes give the 32 bytes asserted below, with no padding, so the
    // struct can be copied straight to or from the front of a blob.
    u8 uuid[VK_UUID_SIZE];
  };
  static_assert(sizeof(PipelineCacheHeader) == 32);

  // Seven bytes describing a render pass, compared bytewise.
#pragma pack(push, 1)
  struct RenderPassCacheKey
  {
    // Packs into one byte. With the usual low-bit-first layout, format 3 with load op 1 (clear)
    // and store op 0 (store) gives 3 + (1 << 5) = 35. Format values must stay below 32, or they
    // would be cut and two formats would share a key.
    struct RenderTarget
    {
      u8 format : 5;
      // Two bits hold the core load ops 0 to 2, and the single store bit holds 0 or 1. Extension
      // values such as the "none" ops are far larger and would not fit.
      u8 load_op : 2;
      u8 store_op : 1;
    };
    // The size assertion below depends on this array: four one-byte targets, two bytes of depth
    // and stencil bits and one of samples make 7. Changing MAX_RENDER_TARGETS means updating the
    // assertion too.
    RenderTarget color[MAX_RENDER_TARGETS];

    u16 depth_format : 5;
    u16 depth_load_op : 2;
    u16 depth_store_op : 1;
    u16 stencil_load_op : 2;
    u16 stencil_store_op : 1;
    u16 feedback_loop : 2;
    // Fills the u16 up: 5 + 2 + 1 + 2 + 1 + 2 + 3 = 16 bits. Because keys are compared bytewise,
    // these bits must be set alike in all keys, so zero a key before filling it in.
    u16 pad : 3;

    u8 samples;

    bool operator==(const RenderPassCacheKey& rhs) const;
    bool operator!=(const RenderPassCacheKey& rhs) const;
  };
#pragma pack(pop)
  static_assert(sizeof(RenderPassCacheKey) == 7);

  struct RenderPassCacheKeyHash
  {
    // Keys that compare equal must hash equal, so the hash may not depend on anything outside the
    // seven key bytes.
    size_t operator()(const RenderPassCacheKey& key) const;
  };

  // One slot of the frame ring. Its command buffers may be recorded again only once its fence
  // shows that the GPU has finished with them.
  struct CommandBuffer
  {
    VkCommandPool command_pool = VK_NULL_HANDLE;
    // 0: uploads and layout changes that run before the frame's draws, begun on first use; 1: the draws.
    std::array<VkCommandBuffer, 2> command_buffers{};
    VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    // Zero until the slot is first given a counter. As m_completed_fence_counter also starts at 0,
    // an unused slot already counts as finished.
    u64 fence_counter = 0;
    bool init_buffer_used = false;
    bool timestamp_written = false;
  };

  // Work for the present thread: the same index and swap chain pair that DoSubmitCommandBuffer
  // takes. The swap chain is a plain pointer, so it must outlive the queued work.
  struct QueuedPresent
  {
    VulkanSwapChain* swap_chain;
    u32 command_buffer_index;
  };

  VulkanDevice();
  ~VulkanDevice() override;

  // The running Vulkan device (the global GPU device).
  static VulkanDevice& GetInstance()
  {
    // An unchecked cast: call this only while g_gpu_device is set and holds a VulkanDevice.
    return *static_cast<VulkanDevice*>(g_gpu_device.get());
  }

  static GPUTexture::Format GetFormatForVkFormat(VkFormat format);

  static VkInstance CreateVulkanInstance(const WindowInfo& wi, OptionalExtensions* oe, bool enable_debug_utils,
                                         bool enable_validation_layer);
  static bool SelectInstanceExtensions(ExtensionList* extension_list, const WindowInfo& wi, OptionalExtensions* oe,
                                       bool enable_debug_utils);

  // Adapters of the instance, in the driver's order, with unique names.
  static GPUList EnumerateGPUs(VkInstance instance);
  // The same through a temporary instance, or the running device's.
  static GPUList EnumerateGPUs();
  static AdapterInfoList GetAdapterList();

  // "NAME", "NAME (2)", "NAME (3)", ... for repeated names.
  static void MakeAdapterNamesUnique(std::vector<AdapterInfo>* adapters);

  static u32 GetMaxMultisamples(VkPhysicalDevice physical_device, const VkPhysicalDeviceProperties& properties);
  // The sample counts colour and depth targets both support, as Vulkan's flags (each flag's value is its count).
  static VkSampleCountFlags GetMultisampleCounts(VkPhysicalDevice physical_device,
                                                 const VkPhysicalDeviceProperties& properties);

  // Chooses the device extensions from those the adapter offers.
  bool SelectDeviceExtensions(ExtensionList* extension_list, bool enable_surface, Error* error);
  // extension_list receives bare pointers. If they point into the entries of available, that array
  // must live until the device has been created.
  bool SelectDeviceExtensions(ExtensionList* extension_list, std::span<const VkExtensionProperties> available,
                              bool enable_surface, Error* error);

  bool IsDeviceNVIDIA() const;
  bool IsDeviceAMD() const;
  bool IsDeviceAdreno() const;
  bool IsDeviceMali() const;
  bool IsDeviceImgTec() const;
  bool IsBrokenMobileDriver() const;

  // The logical device on m_physical_device; surface may be null.
  bool CreateDevice(VkSurfaceKHR surface, bool enable_validation_layer, FeatureMask disabled_features, Error* error);
  void ProcessDeviceExtensions();
  void SetFeatures(FeatureMask disabled_features, const VkPhysicalDeviceFeatures& vk_features);

  bool CreateAllocator();
  void DestroyAllocator();

  // Heaps a debug device must not allocate from; false when none is limited.
  static bool GetDebugDeviceHeapSizeLimits(const VkPhysicalDeviceMemoryProperties& memory_properties,
                                           std::array<VkDeviceSize, VK_MAX_MEMORY_HEAPS>* limits);

  // Shared by the whole process rather than one device; nullopt stands for no lent objects.
  static void SetHostContext(std::optional<HostContext> context);
  static const std::optional<HostContext>& GetHostContext();

  VkInstance GetVulkanInstance() const
  {
    return m_instance;
  }
  VkPhysicalDevice GetVulkanPhysicalDevice() const
  {
    return m_physical_device;
  }
  VkDevice GetVulkanDevice() const
  {
    return m_device;
  }
  VmaAllocator GetAllocator() const
  {
    return m_allocator;
  }
  VkQueue GetGraphicsQueue() const
  {
    return m_graphics_queue;
  }
  u32 GetGraphicsQueueFamilyIndex() const
  {
    return m_graphics_queue_family_index;
  }
  VkQueue GetPresentQueue() const
  {
    return m_present_queue;
  }
  u32 GetPresentQueueFamilyIndex() const
  {
    return m_present_queue_family_index;
  }
  const VkPhysicalDeviceProperties& GetDeviceProperties() const
  {
    return m_device_properties;
  }
  const VkPhysicalDeviceDriverProperties& GetDeviceDriverProperties() const
  {
    return m_device_driver_properties;
  }
  const OptionalExtensions& GetOptionalExtensions() const
  {
    return m_optional_extensions;
  }

  // Process-wide: device creation, destruction and adapter listing load and unload the library under it.
  static std::mutex& GetInstanceMutex();

  // For tests: devices made afterwards do without these extensions.
  static void SetExtensionsDisabledForTesting(bool dynamic_rendering, bool push_descriptors)
  {
    // These are static, so they outlast the device under test; a test should set both back to
    // false when it is done.
    s_test_disable_dynamic_rendering = dynamic_rendering;
    s_test_disable_push_descriptors = push_descriptors;
  }

  // Whether Vulkan should be chosen for an automatic renderer.
  static bool IsSuitableDefaultRenderer();

  // GPUDevice slots.
  RenderAPI GetRenderAPI() const override;
  bool HasSurface() const override;
  void DestroySurface() override;
  bool UpdateWindow() override;
  void ResizeWindow(s32 new_window_width, s32 new_window_height, float new_window_scale) override;
  std::string GetDriverInfo() const override;
  void ExecuteAndWaitForGPUIdle() override;

  std::unique_ptr<GPUTexture> CreateTexture(u32 width, u32 height, u32 layers, u32 levels, u32 samples,
                                            GPUTexture::Type type, GPUTexture::Format format,
                                            const void* data = nullptr, u32 data_stride = 0) override;
  std::unique_ptr<GPUSampler> CreateSampler(const GPUSampler::Config& config) override;
  std::unique_ptr<GPUTextureBuffer> CreateTextureBuffer(GPUTextureBuffer::Format format, u32 size_in_elements) override;
  std::unique_ptr<GPUDownloadTexture> CreateDownloadTexture(u32 width, u32 height, GPUTexture::Format format) override;
  std::unique_ptr<GPUDownloadTexture> CreateDownloadTexture(u32 width, u32 height, GPUTexture::Format format,
                                                            void* memory, size_t memory_size,
                                                            u32 memory_stride) override;
  void CopyTextureRegion(GPUTexture* dst, u32 dst_x, u32 dst_y, u32 dst_layer, u32 dst_level, GPUTexture* src,
                         u32 src_x, u32 src_y, u32 src_layer, u32 src_level, u32 width, u32 height) override;
  void ResolveTextureRegion(GPUTexture* dst, u32 dst_x, u32 dst_y, u32 dst_layer, u32 dst_level, GPUTexture* src,
                            u32 src_x, u32 src_y, u32 width, u32 height) override;
  void ClearRenderTarget(GPUTexture* t, u32 c) override;
  void ClearDepth(GPUTexture* t, float d) override;
  void InvalidateRenderTarget(GPUTexture* t) override;

  std::unique_ptr<GPUPipeline> CreatePipeline(const GPUPipeline::GraphicsConfig& config,
                                              Error* error = nullptr) override;

  void PushDebugGroup(const char* name) override;
  void PopDebugGroup() override;
  void InsertDebugMessage(const char* msg) override;

  // Map and Unmap come in pairs: write through map_ptr, then unmap with the count really used,
  // which may be smaller than what was asked for. The returned base vertex is what a later Draw
  // takes as base_vertex.
  void MapVertexBuffer(u32 vertex_size, u32 vertex_count, void** map_ptr, u32* map_space,
                       u32* map_base_vertex) override;
  void UnmapVertexBuffer(u32 vertex_size, u32 vertex_count) override;
  void MapIndexBuffer(u32 index_count, u16** map_ptr, u32* map_space, u32* map_base_index) override;
  void UnmapIndexBuffer(u32 used_index_count) override;
  void PushUniformBuffer(const void* data, u32 data_size) override;
  void* MapUniformBuffer(u32 size) override;
  void UnmapUniformBuffer(u32 size) override;
  // num_rts may not exceed MAX_RENDER_TARGETS, the size of m_current_render_targets. The targets
  // are remembered as raw pointers, not owned.
  void SetRenderTargets(GPUTexture* const* rts, u32 num_rts, GPUTexture* ds,
                        GPUPipeline::RenderPassFlag flags = GPUPipeline::NoRenderPassFlags) override;
  void SetPipeline(GPUPipeline* pipeline) override;
  void SetTextureSampler(u32 slot, GPUTexture* texture, GPUSampler* sampler) override;
  void SetTextureBuffer(u32 slot, GPUTextureBuffer* buffer) override;
  void SetViewport(const GSVector4i rc) override;
  void SetScissor(const GSVector4i rc) override;
  void Draw(u32 vertex_count, u32 base_vertex) override;
  void DrawIndexed(u32 index_count, u32 base_index, u32 base_vertex) override;
  void DrawIndexedWithBarrier(u32 index_count, u32 base_index, u32 base_vertex, DrawBarrier type) override;

  bool BeginPresent(bool skip_present, u32 clear_color = 0xFF000000u) override;
  void EndPresent(bool explicit_present) override;
  void SubmitPresent() override;
  void SetVSyncMode(GPUVSyncMode mode, bool allow_present_throttle) override;

  bool SupportsTextureFormat(GPUTexture::Format format) const override;

  bool SetGPUTimingEnabled(bool enabled) override;
  float GetAndResetAccumulatedGPUTime() override;

  // Command buffers and submission.
  ALWAYS_INLINE u32 GetCurrentCommandBufferIndex() const
  {
    return m_current_frame;
  }
  ALWAYS_INLINE VkCommandBuffer GetCurrentCommandBuffer() const
  {
    // Fetch this again after anything that may submit: a submitted buffer can't be recorded into
    // while it is pending, and recording goes on in the next slot's buffer.
    return m_current_command_buffer;
  }
  ALWAYS_INLINE u64 GetCurrentFenceCounter() const
  {
    // Use this to tag a resource as in use by the commands now being recorded. With tag 5, the
    // resource is still busy while the completed counter is 4 and free once it reaches 5.
    return m_frame_resources[m_current_frame].fence_counter;
  }
  ALWAYS_INLINE u64 GetCompletedFenceCounter() const
  {
    // Returns the stored value without asking the driver, so it may lag behind the GPU but never
    // causes a wait.
    return m_completed_fence_counter;
  }
  ALWAYS_INLINE VkDescriptorPool GetCurrentDescriptorPool() const
  {
    return m_frame_resources[m_current_frame].descriptor_pool;
  }
  // Commands recorded here run ahead of all the frame's draws, even those recorded earlier. Don't
  // use it to change a texture that a draw in the current command buffer already reads, or that
  // draw would see the new contents.
  VkCommandBuffer GetCurrentInitCommandBuffer();

  void SubmitCommandBuffer(bool wait_for_completion);
  void SubmitCommandBuffer(bool wait_for_completion, std::string_view reason);
  // For submitting part-way through a pass. Vulkan can't carry an open render pass from one
  // primary command buffer submission to the next in the ordinary way, so the pass is ended and
  // begun again.
  void SubmitCommandBufferAndRestartRenderPass(std::string_view reason);
  bool CheckLastSubmitFail() const
  {
    return m_last_submit_failed;
  }

  void WaitForFenceCounter(u64 fence_counter);
  void WaitForGPUIdle();

  // Deferred destruction: released once the command buffer being recorded has completed.
  void DeferBufferDestruction(VkBuffer object, VmaAllocation allocation);
  // For buffers backed by plain device memory, such as those from TryImportHostMemory; the
  // overload above is for memory that came from the VMA allocator. Each kind must be released
  // through its own API.
  void DeferBufferDestruction(VkBuffer object, VkDeviceMemory memory);
  void DeferFramebufferDestruction(VkFramebuffer object);
  void DeferImageDestruction(VkImage object, VmaAllocation allocation);
  void DeferImageViewDestruction(VkImageView object);
  void DeferPipelineDestruction(VkPipeline object);
  void DeferBufferViewDestruction(VkBufferView object);
  // Vulkan forbids freeing a set that a pending command buffer still uses, so prefer this to
  // FreePersistentDescriptorSet for a set that has been bound recently.
  void DeferPersistentDescriptorSetDestruction(VkDescriptorSet object);
  size_t GetPendingCleanupCount() const
  {
    return m_cleanup_objects.size();
  }

  // Render passes, descriptor sets.
  VkRenderPass GetRenderPass(const GPUPipeline::GraphicsConfig& config);
  VkRenderPass GetRenderPass(VulkanTexture* const* rts, u32 num_rts, VulkanTexture* ds,
                             GPUPipeline::RenderPassFlag flags);
  VkRenderPass GetSwapChainRenderPass(GPUTexture::Format format, VkAttachmentLoadOp load_op);
  // Beginning a clearing pass a second time would wipe what was drawn before the break. This finds
  // the pass to continue with in place of the one passed in.
  VkRenderPass GetRenderPassForRestarting(VkRenderPass pass);
  static RenderPassCacheKey GetRenderPassKey(const GPUPipeline::GraphicsConfig& config);
  static RenderPassCacheKey GetRenderPassKey(GPUTexture* const* rts, u32 num_rts, GPUTexture* ds,
                                             GPUPipeline::RenderPassFlag flags);
  size_t GetRenderPassCacheSize() const
  {
    return m_render_pass_cache.size();
  }

  // For sets used only by the frame being recorded. The pool belongs to the frame slot, so don't
  // keep such a set for later frames; use the persistent variant for that.
  VkDescriptorSet AllocateDescriptorSet(VkDescriptorSetLayout set_layout);
  VkDescriptorSet AllocatePersistentDescriptorSet(VkDescriptorSetLayout set_layout);
  void FreePersistentDescriptorSet(VkDescriptorSet set);

  VkDescriptorSetLayout GetSingleTextureDescriptorSetLayout() const
  {
    return m_single_texture_ds_layout;
  }

  VulkanStreamBuffer& GetTextureUploadBuffer()
  {
    return m_texture_upload_buffer;
  }
  VulkanTexture* GetNullTexture() const
  {
    return m_null_texture.get();
  }
  // The device keeps the handle in m_sampler_map and shares it between equal requests, so callers
  // must not destroy it.
  VkSampler GetSampler(const GPUSampler::Config& config);

  // Draw-state hooks of the resources.
  void UnbindTexture(VulkanTexture* tex);
  void UnbindTextureBuffer(VulkanTextureBuffer* buf);
  void UnbindPipeline(VulkanPipeline* pl);
  // The result is signed because 0 is a valid slot, which leaves negative values for a texture
  // that is not bound.
  s32 IsRenderTargetBoundIndex(const GPUTexture* tex) const;

  // The result is the first index into m_pipeline_layouts, so it must stay in 0 to 2.
  static u32 GetPipelineLayoutType(GPUPipeline::RenderPassFlag flags);
  VkPipelineLayout GetPipelineLayout(u32 type, GPUPipeline::Layout layout) const;
  VkPipelineLayout GetCurrentVkPipelineLayout() const;
  bool UsesDynamicRendering(GPUPipeline::RenderPassFlag flags) const;
  // Only describes the barrier; it has no effect until the caller passes it to
  // vkCmdPipelineBarrier.
  VkImageMemoryBarrier GetColorBufferBarrier(const VulkanTexture* rt) const;

  // Vulkan imports host memory only at an aligned address and in aligned sizes, hence out_offset.
  // With 4096-byte alignment, data at 0x12345 lies in a block that starts at 0x12000, giving
  // offset 0x345. The host memory must outlive the import.
  bool TryImportHostMemory(void* data, size_t data_size, VkBufferUsageFlags buffer_usage, VkDeviceMemory* out_memory,
                           VkBuffer* out_buffer, VkDeviceSize* out_offset);
  bool InRenderPass() const
  {
    // Also true for dynamic rendering, since DYNAMIC_RENDERING_RENDER_PASS is not null.
    return m_current_render_pass != VK_NULL_HANDLE;
  }
  void EndRenderPass();
  // A newly begun command buffer inherits no pipeline, descriptor or viewport bindings, so cached
  // state must be applied afresh before the first draw in it.
  void InvalidateCachedState();

  // The on-disk pipeline cache header.
  bool ValidatePipelineCacheHeader(const PipelineCacheHeader& header) const;
  void FillPipelineCacheHeader(PipelineCacheHeader* header) const;

  // Present thread.
  bool IsPresentThreadRunning() const
  {
    // joinable() stays true after the thread function has returned, until the thread is joined, so
    // this tells whether a thread has still to be stopped rather than whether it is busy.
    return m_present_thread.joinable();
  }
  void StartPresentThread();
  // Must have joined the thread before the device goes away, as destroying a joinable std::thread
  // terminates the process.
  void StopPresentThread();
  void WaitForPresentComplete();

protected:
  friend struct VulkanDeviceTestAccess;

  bool CreateDevice(std::string_view adapter, bool threaded_presentation,
                    std::optional<bool> exclusive_fullscreen_control, FeatureMask disabled_features,
                    Error* error) override;
  void DestroyDevice() override;
  bool ReadPipelineCache(const std::string& path) override;
  bool GetPipelineCacheData(DynamicHeapArray<u8>* data) override;
  std::unique_ptr<GPUShader> CreateShaderFromBinary(GPUShaderStage stage, std::span<const u8> data,
                                                    Error* error) override;
  std::unique_ptr<GPUShader> CreateShaderFromSource(GPUShaderStage stage, GPUShaderLanguage language,
                                                    std::string_view source, const char* entry_point,
                                                    DynamicHeapArray<u8>* out_binary, Error* error) override;

  // For callers that already hold GetInstanceMutex(). A std::mutex can't be locked twice by one
  // thread, so code running under it must use the Locked forms.
  bool CreateDeviceLocked(std::string_view adapter, bool threaded_presentation,
                          std::optional<bool> exclusive_fullscreen_control, FeatureMask disabled_features,
                          Error* error);
  void DestroyDeviceLocked();

  bool EnableDebugUtils();
  void DisableDebugUtils();

  bool CreateCommandBuffers();
  void DestroyCommandBuffers();
  bool CreatePersistentDescriptorPool();
  void DestroyPersistentDescriptorPool();
  bool CreatePipelineLayouts();
  void DestroyPipelineLayouts();
  bool CreateNullTexture();
  bool CreateBuffers();
  void DestroyBuffers();
  bool CreatePersistentDescriptorSets();
  void DestroyPersistentDescriptorSets();
  void DestroySamplers();

  void SetInitialPipelineState();
  bool BeginRenderPass();
  bool PreDrawCheck();
  // dirty is a mask of the DIRTY_FLAG bits below.
  bool UpdateDescriptorSets(u32 dirty);
  bool UpdateDescriptorSetsForSingleLayout(u32 dirty);
  bool UpdateDescriptorSetsForMultiLayout(u32 dirty);
  bool IsRenderTargetSetDue(u32 dirty) const;
  VkDescriptorSet AllocateRenderTargetSet();

  // Looks the key up in m_render_pass_cache and falls back on CreateCachedRenderPass, so equal
  // keys share a single VkRenderPass.
  VkRenderPass GetOrCreateRenderPass(const RenderPassCacheKey& key);
  VkRenderPass CreateCachedRenderPass(RenderPassCacheKey key);

  void BeginCommandBuffer(u32 index);
  void MoveToNextCommandBuffer();
  void EndAndSubmitCommandBuffer(VulkanSwapChain* present_swap_chain, bool explicit_present, bool submit_on_thread);
  // Needs nothing but the two values that QueuedPresent carries, so the present thread can run it
  // as well as the calling thread.
  void DoSubmitCommandBuffer(u32 index, VulkanSwapChain* present_swap_chain);
  void DoPresent(VulkanSwapChain* present_swap_chain);
  void WaitForCommandBufferCompletion(u32 index);
  // The caller must already hold m_present_mutex through lock: a condition variable wait releases
  // it while sleeping and takes it back before returning.
  void WaitForPresentComplete(std::unique_lock<std::mutex>& lock);
  void PresentThread();
  // Entries are queued in the order of their counters, so the finished ones are at the front. With
  // entries tagged 4, 4 and 5 and counter 4, the first two run and the third stays.
  void RunDeferredDestructionsUpTo(u64 counter);
  void DeferDestruction(std::function<void()> func);

  // Static, and declared ahead of the alias below, because the framebuffer manager takes both
  // functions as template arguments and calls them without an object.
  static VkFramebuffer CreateFramebuffer(GPUTexture* const* rts, u32 num_rts, GPUTexture* ds, u32 flags);
  static void DestroyFramebuffer(VkFramebuffer fbo);
  using FramebufferManager =
      GPUFramebufferManager<VkFramebuffer, &VulkanDevice::CreateFramebuffer, &VulkanDevice::DestroyFramebuffer>;

  VkInstance m_instance = VK_NULL_HANDLE;
  // Must be false for an instance lent by the frontend, which remains the frontend's to destroy.
  bool m_owns_instance = true;
  bool m_owns_device = true;
  VkPhysicalDevice m_physical_device = VK_NULL_HANDLE;
  VkDevice m_device = VK_NULL_HANDLE;
  VmaAllocator m_allocator = VK_NULL_HANDLE;

  VkQueue m_graphics_queue = VK_NULL_HANDLE;
  VkQueue m_present_queue = VK_NULL_HANDLE;
  u32 m_graphics_queue_family_index = 0;
  u32 m_present_queue_family_index = 0;

  VkCommandBuffer m_current_command_buffer = VK_NULL_HANDLE;
  VkDescriptorPool m_persistent_descriptor_pool = VK_NULL_HANDLE;
  VkQueryPool m_timestamp_query_pool = VK_NULL_HANDLE;
  float m_accumulated_gpu_time = 0.0f;

  std::array<CommandBuffer, NUM_COMMAND_BUFFERS> m_frame_resources;
  // Pairs of fence counter and release action; an action may run once the completed counter has
  // reached its number.
  std::deque<std::pair<u64, std::function<void()>>> m_cleanup_objects;
  // Starts one above the completed counter, so the first work handed out is not mistaken for
  // finished. Counters must only grow, since waits and clean-up compare them by size.
  u64 m_next_fence_counter = 1;
  u64 m_completed_fence_counter = 0;
  u32 m_current_frame = 0;

  bool m_last_submit_failed = false;
  bool m_submit_failure_reported = false;

  // Starts true because nothing is queued yet; otherwise the first wait would never end.
  std::atomic_bool m_present_done{true};
  std::mutex m_present_mutex;
  // One condition variable for each direction: this one wakes the present thread for new work, the
  // next wakes whoever waits for it to finish. Change the state they watch under m_present_mutex,
  // or a wake-up can fall between a waiter's check and its sleep.
  std::condition_variable m_present_queued_cv;
  std::condition_variable m_present_done_cv;
  std::thread m_present_thread;
  std::atomic_bool m_present_thread_done{false};
  // Room for one item only, so the earlier one must be finished before the next is stored. The
  // index 0xFFFFFFFF matches no slot and marks it as empty.
  QueuedPresent m_queued_present = {nullptr, 0xFFFFFFFFu};

  std::unordered_map<RenderPassCacheKey, VkRenderPass, RenderPassCacheKeyHash> m_render_pass_cache;
  FramebufferManager m_framebuffer_manager;
  VkPipelineCache m_pipeline_cache = VK_NULL_HANDLE;

  VkDebugUtilsMessengerEXT m_debug_messenger_callback = VK_NULL_HANDLE;

  VkPhysicalDeviceProperties m_device_properties = {};
  VkPhysicalDeviceDriverProperties m_device_driver_properties = {};
  OptionalExtensions m_optional_extensions = {};
  // Three states: true and false are explicit choices, and empty means that none was made.
  std::optional<bool> m_exclusive_fullscreen_control;

  // VulkanTexture is only forward-declared here, so the constructor and destructor must be defined
  // where the type is complete.
  std::unique_ptr<VulkanTexture> m_null_texture;

  VkDescriptorSetLayout m_ubo_ds_layout = VK_NULL_HANDLE;
  VkDescriptorSetLayout m_single_texture_ds_layout = VK_NULL_HANDLE;
  VkDescriptorSetLayout m_single_texture_buffer_ds_layout = VK_NULL_HANDLE;
  VkDescriptorSetLayout m_multi_texture_ds_layout = VK_NULL_HANDLE;
  VkDescriptorSetLayout m_feedback_loop_ds_layout = VK_NULL_HANDLE;
  VkDescriptorSetLayout m_rov_ds_layout = VK_NULL_HANDLE;
  // Indexed by the layout type from GetPipelineLayoutType, then by GPUPipeline::Layout.
  std::array<std::array<VkPipelineLayout, static_cast<size_t>(GPUPipeline::Layout::MaxCount)>, 3> m_pipeline_layouts{};

  VulkanStreamBuffer m_vertex_buffer;
  VulkanStreamBuffer m_index_buffer;
  VulkanStreamBuffer m_uniform_buffer;
  VulkanStreamBuffer m_texture_upload_buffer;

  VkDescriptorSet m_ubo_descriptor_set = VK_NULL_HANDLE;
  u32 m_uniform_buffer_position = 0;

  std::unordered_map<u64, VkSampler> m_sampler_map;
  std::array<VkSampler, MAX_TEXTURE_SAMPLERS> m_current_samplers{};

  // Draw state.
  static constexpr u32 DIRTY_FLAG_INITIAL = (1u << 0);
  static constexpr u32 DIRTY_FLAG_PIPELINE_LAYOUT = (1u << 1);
  static constexpr u32 DIRTY_FLAG_DYNAMIC_OFFSETS = (1u << 2);
  static constexpr u32 DIRTY_FLAG_TEXTURES_OR_SAMPLERS = (1u << 3);
  static constexpr u32 DIRTY_FLAG_INPUT_ATTACHMENT = (1u << 4);
  // The five flags together: 1 + 2 + 4 + 8 + 16 = 31 = 0x1F. A new flag must be added here too, or
  // a full reset would leave it clear.
  static constexpr u32 ALL_DIRTY_STATE = 0x1Fu;
  // Stands for an open dynamic-rendering scope in m_current_render_pass.
  static inline const VkRenderPass DYNAMIC_RENDERING_RENDER_PASS = reinterpret_cast<VkRenderPass>(~uintptr_t(0));

  // Starts with everything dirty, so the first draw sets up all state instead of relying on
  // bindings that were never made.
  u32 m_dirty_flags = ALL_DIRTY_STATE;
  VkRenderPass m_current_render_pass = VK_NULL_HANDLE;
  VkFramebuffer m_current_framebuffer = VK_NULL_HANDLE;
  VulkanPipeline* m_current_pipeline = nullptr;
  GPUPipeline::Layout m_current_pipeline_layout = GPUPipeline::Layout::SingleTextureAndUBO;
  GPUPipeline::RenderPassFlag m_current_render_pass_flags = GPUPipeline::NoRenderPassFlags;
  std::array<VulkanTexture*, MAX_RENDER_TARGETS> m_current_render_targets{};
  u32 m_num_current_render_targets = 0;
  VulkanTexture* m_current_depth_target = nullptr;
  std::array<VulkanTexture*, MAX_TEXTURE_SAMPLERS> m_current_textures{};
  VulkanTextureBuffer* m_current_texture_buffer = nullptr;
  // One pixel rather than empty, because Vulkan requires a viewport width greater than zero.
  GSVector4i m_current_viewport = GSVector4i(0, 0, 1, 1);
  GSVector4i m_current_scissor = GSVector4i(0, 0, 1, 1);
  bool m_no_target_draw_reported = false;

  static bool s_test_disable_dynamic_rendering;
  static bool s_test_disable_push_descriptors;
};
