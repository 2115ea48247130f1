/*
 * Collects the settings for Vulkan objects in small builder classes, so that a caller can describe
 * an object step by step and then ask for the handle. The usual path is to call the setters and
 * Add functions, then Create() with the device; DescriptorSetUpdateBuilder ends in Update() or
 * PushUpdate() instead, since it writes existing bindings. Where a Vulkan structure needs a list,
 * the builder holds it in a fixed-size array whose capacity is one of the MAX_ constants. The free
 * helpers at the top report VkResult values and link extension structures into pNext chains.
 */
#pragma once

#include "common/types.h"

#include "util/gpu_device/vulkan/vulkan_loader.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

class Error;

namespace Vulkan
{

const char* VkResultToString(VkResult res);

// "{message} (0x{result:08X}: {name})" at error level, under the caller's function name.
void LogVulkanResult(const char* func_name, VkResult res, std::string_view msg);
// __func__ is expanded where the macro is used, so inside a lambda it gives the lambda's call
// operator and not the enclosing method. Callers that want another name call LogVulkanResult
// directly with a string. The message brings its own separator, as in "vkCreateInstance failed: ".
#define LOG_VULKAN_ERROR(res, msg) ::Vulkan::LogVulkanResult(__func__, res, msg)

// The prefix is expected to end in its own separator; callers pass text such as "vkCreateDevice
// failed: ".
void SetErrorObject(Error* errptr, std::string_view prefix, VkResult res);

// Links structure at the end of head's pNext chain, unless it is already in it. The chain is walked through raw
// bytes: every Vulkan structure keeps pNext at the same offset, but under different types.
template<typename T, typename U>
inline void AddPointerToChain(T* head, U* structure)
{
  // In VkBaseOutStructure pNext follows the 32-bit sType, so with 64-bit pointers four bytes of
  // padding put it at offset 8. Taking the offset from the base structure lets one template serve
  // every extension structure.
  static constexpr size_t PNEXT_OFFSET = offsetof(VkBaseOutStructure, pNext);
  void* const target = static_cast<void*>(structure);
  void* current = static_cast<void*>(head);
  for (;;)
  {
    // Comparing before following the link also covers structure being head itself. Linking a
    // structure that is already present would make the chain point back into itself, and the next
    // walk over it would not end.
    if (current == target)
      return;

    void* next;
    // memcpy reads the pointer without accessing the structure through an unrelated type, which
    // the aliasing rules forbid.
    std::memcpy(&next, static_cast<u8*>(current) + PNEXT_OFFSET, sizeof(next));
    if (!next)
      break;
    current = next;
  }

  // With head -> A in place, adding B stops the walk at A, whose pNext is null, and stores B's
  // address there. The added structure's own pNext is left as it was, so it must be null or lead
  // to a valid chain of its own. Only addresses are linked: the structures have to stay alive
  // until the Vulkan call that reads head.
  std::memcpy(static_cast<u8*>(current) + PNEXT_OFFSET, &target, sizeof(target));
}

class DescriptorSetLayoutBuilder
{
public:
  // Capacity of m_bindings, and so the largest number of bindings one layout can describe.
  static constexpr u32 MAX_BINDINGS = 16;

  DescriptorSetLayoutBuilder();

  void Clear();

  // There is no clear argument here, unlike in several other builders. CreatePipelineLayouts()
  // makes one layout after another with a single builder and does not call Clear() in between, so
  // it depends on each Create() leaving the builder empty.
  VkDescriptorSetLayout Create(VkDevice device);

  u32 AddBinding(u32 binding, VkDescriptorType dtype, u32 dcount, VkShaderStageFlags stages);
  // Meant for a layout whose descriptors are recorded into the command buffer with PushUpdate().
  // No set is allocated from a pool for such a layout.
  void SetPushFlag();

  // Refers to the builder's own record, so the reference must not outlive the builder, and later
  // setter calls can change what it shows.
  const VkDescriptorSetLayoutCreateInfo& GetCreateInfo() const { return m_ci; }

private:
  VkDescriptorSetLayoutCreateInfo m_ci{};
  std::array<VkDescriptorSetLayoutBinding, MAX_BINDINGS> m_bindings{};
};

class PipelineLayoutBuilder
{
public:
  // Bounds m_sets. The order of the AddDescriptorSet() calls matters to callers, because the
  // position of a layout in the pipeline layout is the set number used by shaders and bind calls.
  static constexpr u32 MAX_SETS = 8;
  static constexpr u32 MAX_PUSH_CONSTANTS = 1;

  PipelineLayoutBuilder();

  void Clear();

  VkPipelineLayout Create(VkDevice device);

  // CreatePipelineLayouts() adds the uniform buffer layout first where there is one, then the
  // texture layout, then the optional render-target layout, and the bind code counts on those
  // positions.
  void AddDescriptorSet(VkDescriptorSetLayout layout);
  void AddPushConstants(VkShaderStageFlags stages, u32 offset, u32 size);

  const VkPipelineLayoutCreateInfo& GetCreateInfo() const { return m_ci; }

private:
  VkPipelineLayoutCreateInfo m_ci{};
  std::array<VkDescriptorSetLayout, MAX_SETS> m_sets{};
  std::array<VkPushConstantRange, MAX_PUSH_CONSTANTS> m_push_constants{};
};

class GraphicsPipelineBuilder
{
public:
  // One slot for each of the vertex, geometry and fragment stages that have a setter below.
  static constexpr u32 MAX_SHADER_STAGES = 3;
  static constexpr u32 MAX_VERTEX_ATTRIBUTES = 16;
  static constexpr u32 MAX_VERTEX_BUFFERS = 8;
  static constexpr u32 MAX_ATTACHMENTS = 5;
  static constexpr u32 MAX_DYNAMIC_STATE = 8;

  GraphicsPipelineBuilder();

  void Clear();

  // The clear argument has no default here, so each caller has to decide whether the state is
  // wanted for another pipeline.
  VkPipeline Create(VkDevice device, VkPipelineCache pipeline_cache, bool clear, Error* error);

  void SetShaderStage(VkShaderStageFlagBits stage, VkShaderModule module, const char* entry_point);
  // The three stage helpers pass a string literal as the entry point, so its storage lasts as long
  // as the program. VkPipelineShaderStageCreateInfo refers to the name by pointer, which makes the
  // lifetime of any other string passed to SetShaderStage() matter.
  void SetVertexShader(VkShaderModule module) { SetShaderStage(VK_SHADER_STAGE_VERTEX_BIT, module, "main"); }
  void SetGeometryShader(VkShaderModule module) { SetShaderStage(VK_SHADER_STAGE_GEOMETRY_BIT, module, "main"); }
  void SetFragmentShader(VkShaderModule module) { SetShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, module, "main"); }

  void AddVertexBuffer(u32 binding, u32 stride, VkVertexInputRate input_rate = VK_VERTEX_INPUT_RATE_VERTEX);
  void AddVertexAttribute(u32 location, u32 binding, VkFormat format, u32 offset);

  void SetPrimitiveTopology(VkPrimitiveTopology topology, bool enable_primitive_restart = false);

  void SetRasterizationState(VkPolygonMode polygon_mode, VkCullModeFlags cull_mode, VkFrontFace front_face);
  void SetNoCullRasterizationState();
  void SetLineWidth(float width);
  void SetLineRasterizationMode(VkLineRasterizationModeEXT mode);
  void SetProvokingVertex(VkProvokingVertexModeEXT mode);

  void SetMultisamples(VkSampleCountFlagBits samples);
  void SetMultisamples(u32 multisamples, bool per_sample_shading);

  void SetDepthState(bool depth_test, bool depth_write, VkCompareOp compare_op);
  void SetNoDepthTestState();
  void SetStencilState(bool stencil_test, const VkStencilOpState& front, const VkStencilOpState& back);
  void SetNoStencilState();

  void SetBlendConstants(float r, float g, float b, float a);
  void AddBlendAttachment(bool blend_enable, VkBlendFactor src_factor, VkBlendFactor dst_factor, VkBlendOp op,
                          VkBlendFactor alpha_src_factor, VkBlendFactor alpha_dst_factor, VkBlendOp alpha_op,
                          VkColorComponentFlags write_mask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                                             VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT);
  void SetBlendAttachment(u32 attachment, bool blend_enable, VkBlendFactor src_factor, VkBlendFactor dst_factor,
                          VkBlendOp op, VkBlendFactor alpha_src_factor, VkBlendFactor alpha_dst_factor,
                          VkBlendOp alpha_op,
                          VkColorComponentFlags write_mask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                                             VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT);
  void SetColorWriteMask(u32 attachment, VkColorComponentFlags write_mask);
  void AddBlendFlags(u32 flags);
  void ClearBlendAttachments();
  void SetNoBlendingState();

  void AddDynamicState(VkDynamicState state);
  void SetDynamicViewportAndScissorState();

  void SetViewport(float x, float y, float width, float height, float min_depth, float max_depth);
  void SetScissorRect(s32 x, s32 y, u32 width, u32 height);

  void SetPipelineLayout(VkPipelineLayout layout);
  void SetRenderPass(VkRenderPass render_pass, u32 subpass);

  void SetDynamicRendering();
  void AddDynamicRenderingColorAttachment(VkFormat format);
  void SetDynamicRenderingDepthAttachment(VkFormat depth_format, VkFormat stencil_format);
  void AddDynamicRenderingInputAttachment(u32 color_attachment_index);

  const VkGraphicsPipelineCreateInfo& GetCreateInfo() const { return m_ci; }
  // The index is used unchecked; it has to be below MAX_SHADER_STAGES.
  const VkPipelineShaderStageCreateInfo& GetShaderStage(u32 index) const { return m_shader_stages[index]; }
  // Not checked against the number of attachments added, only meaningful for indices below
  // MAX_ATTACHMENTS.
  const VkPipelineColorBlendAttachmentState& GetBlendAttachment(u32 index) const { return m_blend_attachments[index]; }
  const VkPipelineColorBlendStateCreateInfo& GetBlendState() const { return m_blend_state; }
  const VkPipelineRenderingCreateInfoKHR& GetRenderingInfo() const { return m_rendering; }

private:
  // None of the members from here down has an initializer, so their starting values have to come
  // from the constructor.
  VkGraphicsPipelineCreateInfo m_ci;
  std::array<VkPipelineShaderStageCreateInfo, MAX_SHADER_STAGES> m_shader_stages;

  VkPipelineVertexInputStateCreateInfo m_vertex_input_state;
  std::array<VkVertexInputBindingDescription, MAX_VERTEX_BUFFERS> m_vertex_buffers;
  std::array<VkVertexInputAttributeDescription, MAX_VERTEX_ATTRIBUTES> m_vertex_attributes;

  VkPipelineInputAssemblyStateCreateInfo m_input_assembly;

  VkPipelineRasterizationStateCreateInfo m_rasterization_state;
  VkPipelineDepthStencilStateCreateInfo m_depth_state;

  VkPipelineColorBlendStateCreateInfo m_blend_state;
  std::array<VkPipelineColorBlendAttachmentState, MAX_ATTACHMENTS> m_blend_attachments;

  VkPipelineViewportStateCreateInfo m_viewport_state;
  VkViewport m_viewport;
  VkRect2D m_scissor;

  VkPipelineDynamicStateCreateInfo m_dynamic_state;
  std::array<VkDynamicState, MAX_DYNAMIC_STATE> m_dynamic_state_values;

  VkPipelineMultisampleStateCreateInfo m_multisample_state;

  VkPipelineRasterizationProvokingVertexStateCreateInfoEXT m_provoking_vertex;
  VkPipelineRasterizationLineStateCreateInfoEXT m_line_rasterization_state;

  VkPipelineRenderingCreateInfoKHR m_rendering;
  std::array<VkFormat, MAX_ATTACHMENTS> m_rendering_color_formats;

  VkRenderingAttachmentLocationInfoKHR m_rendering_input_attachment_locations;
  // Room for a single index, which limits dynamic rendering to one input attachment.
  std::array<u32, 1> m_rendering_input_attachment_indices;
};

class ComputePipelineBuilder
{
public:
  // Size in bytes of one constant. With four constants at most, m_smap_constants below comes to 4
  // * 4 = 16 bytes.
  static constexpr u32 SPECIALIZATION_CONSTANT_SIZE = 4;
  static constexpr u32 MAX_SPECIALIZATION_CONSTANTS = 4;

  ComputePipelineBuilder();

  void Clear();

  VkPipeline Create(VkDevice device, VkPipelineCache pipeline_cache = VK_NULL_HANDLE, bool clear = true);

  void SetShader(VkShaderModule module, const char* entry_point);
  void SetPipelineLayout(VkPipelineLayout layout);

  // A Vulkan specialization constant of boolean type is a 32-bit VkBool32, so the bool is widened:
  // true becomes 1 and false becomes 0.
  void SetSpecializationBool(u32 index, bool value) { SetSpecializationValue(index, static_cast<u32>(value)); }
  void SetSpecializationValue(u32 index, u32 value);

  const VkComputePipelineCreateInfo& GetCreateInfo() const { return m_ci; }

private:
  VkComputePipelineCreateInfo m_ci;
  VkSpecializationInfo m_si;
  std::array<VkSpecializationMapEntry, MAX_SPECIALIZATION_CONSTANTS> m_smap_entries;
  std::array<u8, SPECIALIZATION_CONSTANT_SIZE * MAX_SPECIALIZATION_CONSTANTS> m_smap_constants;
};

class SamplerBuilder
{
public:
  SamplerBuilder();

  void Clear();

  VkSampler Create(VkDevice device, bool clear = true);

  void SetFilter(VkFilter mag_filter, VkFilter min_filter, VkSamplerMipmapMode mip_filter);
  void SetAddressMode(VkSamplerAddressMode u, VkSamplerAddressMode v, VkSamplerAddressMode w);

  void SetPointSampler(VkSamplerAddressMode address_mode = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER);
  void SetLinearSampler(bool mipmaps, VkSamplerAddressMode address_mode = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER);

  // Not const, unlike the other GetCreateInfo() accessors: a caller may set fields that have no
  // setter before it calls Create().
  VkSamplerCreateInfo& GetCreateInfo() { return m_ci; }

private:
  VkSamplerCreateInfo m_ci;
};

class DescriptorSetUpdateBuilder
{
public:
  // The limits apply separately. Image and sampler writes draw on the image infos, so eight
  // single-descriptor image writes use up MAX_IMAGE_INFOS while half of the sixteen writes are
  // still free.
  static constexpr u32 MAX_WRITES = 16;
  static constexpr u32 MAX_IMAGE_INFOS = 8;
  static constexpr u32 MAX_BUFFER_INFOS = 4;
  static constexpr u32 MAX_VIEWS = 4;

  DescriptorSetUpdateBuilder();

  void Clear();

  void Update(VkDevice device, bool clear = true);
  // With push descriptors the destination set inside each write is ignored by Vulkan, which is why
  // UpdateDescriptorSetsForMultiLayout() passes VK_NULL_HANDLE when it adds them. The set
  // parameter here is the set number within the pipeline layout.
  void PushUpdate(VkCommandBuffer cmdbuf, VkPipelineBindPoint bind_point, VkPipelineLayout layout, u32 set,
                  bool clear = true);

  void AddImageDescriptorWrite(VkDescriptorSet set, u32 binding, VkImageView view,
                               VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  void AddSamplerDescriptorWrite(VkDescriptorSet set, u32 binding, VkSampler sampler);
  void AddSamplerDescriptorWrites(VkDescriptorSet set, u32 binding, const VkSampler* samplers, u32 num_samplers);
  void AddCombinedImageSamplerDescriptorWrite(VkDescriptorSet set, u32 binding, VkImageView view, VkSampler sampler,
                                              VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  void AddCombinedImageSamplerDescriptorWrites(VkDescriptorSet set, u32 binding, const VkImageView* views,
                                               const VkSampler* samplers, u32 num_views,
                                               VkImageLayout layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  void AddBufferDescriptorWrite(VkDescriptorSet set, u32 binding, VkDescriptorType dtype, VkBuffer buffer, u32 offset,
                                u32 size);
  void AddBufferViewDescriptorWrite(VkDescriptorSet set, u32 binding, VkDescriptorType dtype, VkBufferView view);
  void AddInputAttachmentDescriptorWrite(VkDescriptorSet set, u32 binding, VkImageView view,
                                         VkImageLayout layout = VK_IMAGE_LAYOUT_GENERAL);
  void AddStorageImageDescriptorWrite(VkDescriptorSet set, u32 binding, VkImageView view,
                                      VkImageLayout layout = VK_IMAGE_LAYOUT_GENERAL);

  u32 GetWriteCount() const { return m_num_writes; }
  const VkWriteDescriptorSet& GetWrite(u32 index) const { return m_writes[index]; }

private:
  VkWriteDescriptorSet& AddWrite(VkDescriptorSet set, u32 binding, VkDescriptorType dtype, u32 count);
  void AddImageInfoWrite(VkDescriptorSet set, u32 binding, VkDescriptorType dtype, VkImageView view, VkSampler sampler,
                         VkImageLayout layout);

  // A VkWriteDescriptorSet refers to its image, buffer or view data by pointer. Arrays of fixed
  // size keep those addresses steady while more writes are added, where a growing vector could
  // move them.
  std::array<VkWriteDescriptorSet, MAX_WRITES> m_writes;
  u32 m_num_writes = 0;

  std::array<VkDescriptorBufferInfo, MAX_BUFFER_INFOS> m_buffer_infos;
  std::array<VkDescriptorImageInfo, MAX_IMAGE_INFOS> m_image_infos;
  std::array<VkBufferView, MAX_VIEWS> m_views;
  u32 m_num_buffer_infos = 0;
  u32 m_num_image_infos = 0;
  u32 m_num_views = 0;
};

class FramebufferBuilder
{
public:
  // Bounds m_images. CreateFramebuffer() adds the color views first and the depth view last, which
  // has to match the attachment order of the render pass.
  static constexpr u32 MAX_ATTACHMENTS = 5;

  FramebufferBuilder();

  void Clear();

  VkFramebuffer Create(VkDevice device, bool clear = true);

  void AddAttachment(VkImageView image);
  void SetSize(u32 width, u32 height, u32 layers);
  void SetRenderPass(VkRenderPass render_pass);

  const VkFramebufferCreateInfo& GetCreateInfo() const { return m_ci; }

private:
  VkFramebufferCreateInfo m_ci;
  std::array<VkImageView, MAX_ATTACHMENTS> m_images;
};

class RenderPassBuilder
{
public:
  static constexpr u32 MAX_ATTACHMENTS = 2;
  static constexpr u32 MAX_ATTACHMENT_REFERENCES = 2;
  static constexpr u32 MAX_SUBPASSES = 1;

  RenderPassBuilder();

  void Clear();

  VkRenderPass Create(VkDevice device, bool clear = true);

  u32 AddAttachment(VkFormat format, VkSampleCountFlagBits samples, VkAttachmentLoadOp load_op,
                    VkAttachmentStoreOp store_op, VkImageLayout initial_layout, VkImageLayout final_layout);

  u32 AddSubpass();
  void AddSubpassColorAttachment(u32 subpass, u32 attachment, VkImageLayout layout);
  void AddSubpassDepthAttachment(u32 subpass, u32 attachment, VkImageLayout layout);

  const VkRenderPassCreateInfo& GetCreateInfo() const { return m_ci; }
  const VkAttachmentDescription& GetAttachment(u32 index) const { return m_attachments[index]; }

private:
  VkRenderPassCreateInfo m_ci;
  std::array<VkAttachmentDescription, MAX_ATTACHMENTS> m_attachments;
  std::array<VkAttachmentReference, MAX_ATTACHMENT_REFERENCES> m_attachment_references;
  // Counts the used entries of the reference array, which has room for MAX_ATTACHMENT_REFERENCES
  // in total and not for each subpass.
  u32 m_num_attachment_references = 0;
  std::array<VkSubpassDescription, MAX_SUBPASSES> m_subpasses;
};

class BufferViewBuilder
{
public:
  BufferViewBuilder();

  void Clear();

  VkBufferView Create(VkDevice device, bool clear = true);

  void Set(VkBuffer buffer, VkFormat format, u32 offset, u32 size);

private:
  VkBufferViewCreateInfo m_ci;
};

} // namespace Vulkan
