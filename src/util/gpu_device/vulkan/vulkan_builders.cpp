/*
 * Collects Vulkan creation parameters in member structs and arrays of limited capacity, then
 * passes them to the driver in a single call. Setters store values and link the sub-structures
 * into the create info, so most can run in any order before Create() or Update(). Those links
 * point into the builder itself: a filled builder must stay where it is, and a copy would still
 * refer to the first one's arrays. Clear() zeroes the state and restores the structure types the
 * driver needs. Created handles belong to the caller, and failures are logged and returned as
 * null.
 */
#include "util/gpu_device/vulkan/vulkan_builders.h"

#include "common/assert.h"
#include "common/error.h"
#include "common/log.h"

#include <cstring>
#include <limits>

LOG_CHANNEL(VulkanDevice);

// Returns string literals, so the pointer stays valid and is never null. A code not listed here
// gives the fallback name, which is why the callers below print the number too.
const char* Vulkan::VkResultToString(VkResult res)
{
  switch (res)
  {
  case VK_SUCCESS:
    return "VK_SUCCESS";
  case VK_NOT_READY:
    return "VK_NOT_READY";
  case VK_TIMEOUT:
    return "VK_TIMEOUT";
  case VK_EVENT_SET:
    return "VK_EVENT_SET";
  case VK_EVENT_RESET:
    return "VK_EVENT_RESET";
  case VK_INCOMPLETE:
    return "VK_INCOMPLETE";
  case VK_ERROR_OUT_OF_HOST_MEMORY:
    return "VK_ERROR_OUT_OF_HOST_MEMORY";
  case VK_ERROR_OUT_OF_DEVICE_MEMORY:
    return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
  case VK_ERROR_INITIALIZATION_FAILED:
    return "VK_ERROR_INITIALIZATION_FAILED";
  case VK_ERROR_DEVICE_LOST:
    return "VK_ERROR_DEVICE_LOST";
  case VK_ERROR_MEMORY_MAP_FAILED:
    return "VK_ERROR_MEMORY_MAP_FAILED";
  case VK_ERROR_LAYER_NOT_PRESENT:
    return "VK_ERROR_LAYER_NOT_PRESENT";
  case VK_ERROR_EXTENSION_NOT_PRESENT:
    return "VK_ERROR_EXTENSION_NOT_PRESENT";
  case VK_ERROR_FEATURE_NOT_PRESENT:
    return "VK_ERROR_FEATURE_NOT_PRESENT";
  case VK_ERROR_INCOMPATIBLE_DRIVER:
    return "VK_ERROR_INCOMPATIBLE_DRIVER";
  case VK_ERROR_TOO_MANY_OBJECTS:
    return "VK_ERROR_TOO_MANY_OBJECTS";
  case VK_ERROR_FORMAT_NOT_SUPPORTED:
    return "VK_ERROR_FORMAT_NOT_SUPPORTED";
  case VK_ERROR_SURFACE_LOST_KHR:
    return "VK_ERROR_SURFACE_LOST_KHR";
  case VK_ERROR_NATIVE_WINDOW_IN_USE_KHR:
    return "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR";
  case VK_SUBOPTIMAL_KHR:
    return "VK_SUBOPTIMAL_KHR";
  case VK_ERROR_OUT_OF_DATE_KHR:
    return "VK_ERROR_OUT_OF_DATE_KHR";
  case VK_ERROR_INCOMPATIBLE_DISPLAY_KHR:
    return "VK_ERROR_INCOMPATIBLE_DISPLAY_KHR";
  case VK_ERROR_VALIDATION_FAILED_EXT:
    return "VK_ERROR_VALIDATION_FAILED_EXT";
  case VK_ERROR_INVALID_SHADER_NV:
    return "VK_ERROR_INVALID_SHADER_NV";
  default:
    return "UNKNOWN_VK_RESULT";
  }
}

// The cast to u32 makes negative error codes print as eight hex digits: VK_ERROR_DEVICE_LOST is -4
// and shows as 0xFFFFFFFC.
void Vulkan::LogVulkanResult(const char* func_name, VkResult res, std::string_view msg)
{
  // Leaves before any formatting is done when the log threshold is below error level.
  if (LOGLEVEL_ERROR > Log::GetLogLevel())
    return;

  Log::WriteFmt(s_log_channel, func_name, LOGLEVEL_ERROR, "{} (0x{:08X}: {})", msg, static_cast<u32>(res),
                VkResultToString(res));
}

// Formats the same text as LogVulkanResult() but writes nothing to the log, so a caller wanting
// both has to call both.
void Vulkan::SetErrorObject(Error* errptr, std::string_view prefix, VkResult res)
{
  Error::SetStringFmt(errptr, "{} (0x{:08X}: {})", prefix, static_cast<u32>(res), VkResultToString(res));
}

// Builders report failures under "Create", whichever builder it was.
static void LogCreateFailure(VkResult res, std::string_view msg)
{
  Vulkan::LogVulkanResult("Create", res, msg);
}

// One object from its create info; a failure is logged and gives a null handle.
template<typename CreateInfo, typename Handle>
static Handle CreateObject(VkResult(VKAPI_PTR* create)(VkDevice, const CreateInfo*, const VkAllocationCallbacks*,
                                                       Handle*),
                           VkDevice device, const CreateInfo& ci, std::string_view failure)
{
  // Left uninitialized, because it is read only after the driver has reported success.
  Handle handle;
  // The null allocator selects the driver's own allocation, so the handle must also be destroyed
  // with null callbacks.
  const VkResult res = create(device, &ci, nullptr, &handle);
  // Anything other than VK_SUCCESS counts as failure, including the positive status codes.
  if (res != VK_SUCCESS)
  {
    LogCreateFailure(res, failure);
    return VK_NULL_HANDLE;
  }
  return handle;
}

Vulkan::DescriptorSetLayoutBuilder::DescriptorSetLayoutBuilder()
{
  Clear();
}

// Old entries stay in m_bindings, which does no harm: the count returns to zero and AddBinding()
// writes every field of a slot it takes.
void Vulkan::DescriptorSetLayoutBuilder::Clear()
{
  m_ci = {};
  m_ci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
}

// Empties the builder only on success. After a failure the bindings are still there, so call
// Clear() before describing a different layout.
VkDescriptorSetLayout Vulkan::DescriptorSetLayoutBuilder::Create(VkDevice device)
{
  const VkDescriptorSetLayout layout =
      CreateObject(vkCreateDescriptorSetLayout, device, m_ci, "vkCreateDescriptorSetLayout() failed: ");
  if (layout != VK_NULL_HANDLE)
    Clear();
  return layout;
}

// Returns the position in the array, not the shader's binding number: a first call with binding 5
// returns 0. Binding numbers may have gaps, but each may appear only once in a layout.
u32 Vulkan::DescriptorSetLayoutBuilder::AddBinding(u32 binding, VkDescriptorType dtype, u32 dcount,
                                                   VkShaderStageFlags stages)
{
  DebugAssert(m_ci.bindingCount < MAX_BINDINGS);

  const u32 index = m_ci.bindingCount++;
  VkDescriptorSetLayoutBinding& b = m_bindings[index];
  b.binding = binding;
  b.descriptorType = dtype;
  b.descriptorCount = dcount;
  b.stageFlags = stages;
  b.pImmutableSamplers = nullptr;

  m_ci.pBindings = m_bindings.data();
  return index;
}

// Marks the layout for descriptors recorded straight into a command buffer, as PushUpdate() does,
// rather than for allocated sets. It may come before or after the bindings, but Clear() drops it,
// and so does a successful Create().
void Vulkan::DescriptorSetLayoutBuilder::SetPushFlag()
{
  m_ci.flags |= VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
}

Vulkan::PipelineLayoutBuilder::PipelineLayoutBuilder()
{
  Clear();
}

void Vulkan::PipelineLayoutBuilder::Clear()
{
  m_ci = {};
  m_ci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
}

// As with descriptor set layouts, success empties the builder and failure keeps its sets and
// ranges.
VkPipelineLayout Vulkan::PipelineLayoutBuilder::Create(VkDevice device)
{
  const VkPipelineLayout layout =
      CreateObject(vkCreatePipelineLayout, device, m_ci, "vkCreatePipelineLayout() failed: ");
  if (layout != VK_NULL_HANDLE)
    Clear();
  return layout;
}

// The order of calls decides the set number the shader sees: the first layout becomes set 0, the
// second set 1.
void Vulkan::PipelineLayoutBuilder::AddDescriptorSet(VkDescriptorSetLayout layout)
{
  DebugAssert(m_ci.setLayoutCount < MAX_SETS);

  m_sets[m_ci.setLayoutCount] = layout;
  m_ci.setLayoutCount++;
  m_ci.pSetLayouts = m_sets.data();
}

// Offset and size are in bytes and must be multiples of 4. Vulkan lets a stage appear in only one
// range of a layout, so data shared by two stages goes in one call with both stage bits.
void Vulkan::PipelineLayoutBuilder::AddPushConstants(VkShaderStageFlags stages, u32 offset, u32 size)
{
  DebugAssert(m_ci.pushConstantRangeCount < MAX_PUSH_CONSTANTS);

  VkPushConstantRange& r = m_push_constants[m_ci.pushConstantRangeCount];
  r.stageFlags = stages;
  r.offset = offset;
  r.size = size;
  m_ci.pushConstantRangeCount++;
  m_ci.pPushConstantRanges = m_push_constants.data();
}

Vulkan::GraphicsPipelineBuilder::GraphicsPipelineBuilder()
{
  Clear();
}

// Zeroing m_ci and the rasterization state also cuts their extension chains, so structs linked for
// an earlier pipeline do not leak into the next. The dynamic state pointer stays null until
// AddDynamicState() sets it.
void Vulkan::GraphicsPipelineBuilder::Clear()
{
  m_ci = {};
  m_ci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;

  m_shader_stages = {};

  m_vertex_input_state = {};
  m_vertex_input_state.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  m_ci.pVertexInputState = &m_vertex_input_state;
  m_vertex_attributes = {};
  m_vertex_buffers = {};

  m_input_assembly = {};
  m_input_assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;

  m_rasterization_state = {};
  m_rasterization_state.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;

  m_depth_state = {};
  m_depth_state.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;

  m_blend_state = {};
  m_blend_state.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  m_blend_attachments = {};

  m_viewport_state = {};
  m_viewport_state.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  m_viewport = {};
  m_scissor = {};

  m_dynamic_state = {};
  m_dynamic_state.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  m_dynamic_state_values = {};

  m_multisample_state = {};
  m_multisample_state.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;

  // This struct and the ones below get their type here but are not linked yet. The driver sees
  // them only if the matching setter adds them to a chain, so a pipeline that does not use the
  // extension carries no trace of it.
  m_provoking_vertex = {};
  m_provoking_vertex.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_PROVOKING_VERTEX_STATE_CREATE_INFO_EXT;

  m_line_rasterization_state = {};
  m_line_rasterization_state.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_LINE_STATE_CREATE_INFO_EXT;

  m_rendering = {};
  m_rendering.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO_KHR;
  m_rendering_color_formats = {};

  m_rendering_input_attachment_locations = {};
  m_rendering_input_attachment_locations.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_LOCATION_INFO_KHR;
  m_rendering_input_attachment_indices = {};

  // Default state, which every later call changes only where it says.
  SetPrimitiveTopology(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
  SetNoCullRasterizationState();
  SetNoDepthTestState();
  SetNoBlendingState();
  // Vulkan expects a viewport and scissor count even when both are dynamic, so one of each is
  // always present. A pipeline with fixed ones must replace this 1x1 area.
  SetViewport(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f);
  SetScissorRect(0, 0, 1, 1);
  SetMultisamples(VK_SAMPLE_COUNT_1_BIT);
}

// Reports a failure both to the log and through the error object. State is reset only on success
// with clear set; passing false lets the caller change a few settings and build a variant from the
// rest.
VkPipeline Vulkan::GraphicsPipelineBuilder::Create(VkDevice device, VkPipelineCache pipeline_cache, bool clear,
                                                   Error* error)
{
  VkPipeline pipeline;
  const VkResult res = vkCreateGraphicsPipelines(device, pipeline_cache, 1, &m_ci, nullptr, &pipeline);
  if (res != VK_SUCCESS)
  {
    LogCreateFailure(res, "vkCreateGraphicsPipelines() failed: ");
    SetErrorObject(error, "vkCreateGraphicsPipelines() failed: ", res);
    return VK_NULL_HANDLE;
  }

  if (clear)
    Clear();

  return pipeline;
}

// Setting a stage again replaces its module instead of adding a second entry: vertex, fragment,
// vertex leaves two stages. Only the entry point's pointer is stored, so the string must live
// until Create() has run.
void Vulkan::GraphicsPipelineBuilder::SetShaderStage(VkShaderStageFlagBits stage, VkShaderModule module,
                                                     const char* entry_point)
{
  u32 index = 0;
  for (; index < m_ci.stageCount; index++)
  {
    if (m_shader_stages[index].stage == stage)
      break;
  }
  // The search ran off the end, so this stage is new. After the count goes up, index names the
  // slot just added.
  if (index == m_ci.stageCount)
  {
    DebugAssert(m_ci.stageCount < MAX_SHADER_STAGES);
    m_ci.stageCount++;
    m_ci.pStages = m_shader_stages.data();
  }

  VkPipelineShaderStageCreateInfo& s = m_shader_stages[index];
  s.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  s.stage = stage;
  s.module = module;
  s.pName = entry_point;
}

// The binding number is what AddVertexAttribute() refers to; it need not equal the position in the
// array. Stride is the distance in bytes from one element to the next.
void Vulkan::GraphicsPipelineBuilder::AddVertexBuffer(u32 binding, u32 stride, VkVertexInputRate input_rate)
{
  DebugAssert(m_vertex_input_state.vertexBindingDescriptionCount < MAX_VERTEX_BUFFERS);

  VkVertexInputBindingDescription& b = m_vertex_buffers[m_vertex_input_state.vertexBindingDescriptionCount];
  b.binding = binding;
  b.stride = stride;
  b.inputRate = input_rate;

  m_vertex_input_state.vertexBindingDescriptionCount++;
  m_vertex_input_state.pVertexBindingDescriptions = m_vertex_buffers.data();
  m_ci.pVertexInputState = &m_vertex_input_state;
}

// Offset counts bytes from the start of the element. With a two-float position and a two-float
// texture coordinate, the offsets are 0 and 8 and the buffer's stride is 16. The buffer may be
// added before or after, as the two are matched only at creation.
void Vulkan::GraphicsPipelineBuilder::AddVertexAttribute(u32 location, u32 binding, VkFormat format, u32 offset)
{
  DebugAssert(m_vertex_input_state.vertexAttributeDescriptionCount < MAX_VERTEX_ATTRIBUTES);

  VkVertexInputAttributeDescription& a = m_vertex_attributes[m_vertex_input_state.vertexAttributeDescriptionCount];
  a.location = location;
  a.binding = binding;
  a.format = format;
  a.offset = offset;

  m_vertex_input_state.vertexAttributeDescriptionCount++;
  m_vertex_input_state.pVertexAttributeDescriptions = m_vertex_attributes.data();
  m_ci.pVertexInputState = &m_vertex_input_state;
}

// With restart enabled, an index with all bits set, such as 0xFFFF for 16-bit indices, ends the
// current strip and starts another.
void Vulkan::GraphicsPipelineBuilder::SetPrimitiveTopology(VkPrimitiveTopology topology, bool enable_primitive_restart)
{
  m_input_assembly.topology = topology;
  m_input_assembly.primitiveRestartEnable = enable_primitive_restart;
  m_ci.pInputAssemblyState = &m_input_assembly;
}

// Writes only these fields, so line rasterization and provoking vertex structs already chained to
// the state stay linked.
void Vulkan::GraphicsPipelineBuilder::SetRasterizationState(VkPolygonMode polygon_mode, VkCullModeFlags cull_mode,
                                                            VkFrontFace front_face)
{
  m_rasterization_state.polygonMode = polygon_mode;
  m_rasterization_state.cullMode = cull_mode;
  m_rasterization_state.frontFace = front_face;
  // Every call puts the width back to 1.0, the one value that needs no wide line support from the
  // device.
  m_rasterization_state.lineWidth = 1.0f;
  m_ci.pRasterizationState = &m_rasterization_state;
}

void Vulkan::GraphicsPipelineBuilder::SetNoCullRasterizationState()
{
  SetRasterizationState(VK_POLYGON_MODE_FILL, VK_CULL_MODE_NONE, VK_FRONT_FACE_CLOCKWISE);
}

// Call this after SetRasterizationState() or SetNoCullRasterizationState(), since both overwrite
// the width. Values other than 1.0 need the device's wideLines feature.
void Vulkan::GraphicsPipelineBuilder::SetLineWidth(float width)
{
  m_rasterization_state.lineWidth = width;
}

// Linking happens here and not in Clear(), so only pipelines that ask for a mode depend on the
// line rasterization extension being enabled.
void Vulkan::GraphicsPipelineBuilder::SetLineRasterizationMode(VkLineRasterizationModeEXT mode)
{
  AddPointerToChain(&m_rasterization_state, &m_line_rasterization_state);
  m_line_rasterization_state.lineRasterizationMode = mode;
}

// Chooses whether the first or last vertex of a primitive supplies its flat-shaded values. The
// struct hangs off the rasterization state, not off m_ci, and needs the provoking vertex
// extension.
void Vulkan::GraphicsPipelineBuilder::SetProvokingVertex(VkProvokingVertexModeEXT mode)
{
  AddPointerToChain(&m_rasterization_state, &m_provoking_vertex);
  m_provoking_vertex.provokingVertexMode = mode;
}

// Changes the sample count alone. Per-sample shading set through the other overload stays as it
// was.
void Vulkan::GraphicsPipelineBuilder::SetMultisamples(VkSampleCountFlagBits samples)
{
  m_multisample_state.rasterizationSamples = samples;
  m_ci.pMultisampleState = &m_multisample_state;
}

void Vulkan::GraphicsPipelineBuilder::SetMultisamples(u32 multisamples, bool per_sample_shading)
{
  // Vulkan's sample flags have the same value as the count they stand for, so 4 becomes
  // VK_SAMPLE_COUNT_4_BIT. The count must therefore be a power of two; 0 or 3 names no valid flag.
  m_multisample_state.rasterizationSamples = static_cast<VkSampleCountFlagBits>(multisamples);
  m_multisample_state.sampleShadingEnable = per_sample_shading;
  // The fraction matters only while per-sample shading is enabled. At 1.0 the fragment shader then
  // runs for each sample.
  m_multisample_state.minSampleShading = (multisamples > 1) ? 1.0f : 0.0f;
  m_ci.pMultisampleState = &m_multisample_state;
}

// Leaves the stencil fields alone, so depth and stencil can be set in either order.
void Vulkan::GraphicsPipelineBuilder::SetDepthState(bool depth_test, bool depth_write, VkCompareOp compare_op)
{
  m_depth_state.depthTestEnable = depth_test;
  m_depth_state.depthWriteEnable = depth_write;
  m_depth_state.depthCompareOp = compare_op;
  m_ci.pDepthStencilState = &m_depth_state;
}

// Vulkan also suppresses depth writes while the test is off. To write depth without rejecting
// anything, use SetDepthState(true, true, VK_COMPARE_OP_ALWAYS) instead.
void Vulkan::GraphicsPipelineBuilder::SetNoDepthTestState()
{
  SetDepthState(false, false, VK_COMPARE_OP_ALWAYS);
}

// Both face states are copied, so the caller may pass temporaries.
void Vulkan::GraphicsPipelineBuilder::SetStencilState(bool stencil_test, const VkStencilOpState& front,
                                                      const VkStencilOpState& back)
{
  m_depth_state.stencilTestEnable = stencil_test;
  m_depth_state.front = front;
  m_depth_state.back = back;
  m_ci.pDepthStencilState = &m_depth_state;
}

// Touches only the stencil half, so a depth test set earlier keeps working.
void Vulkan::GraphicsPipelineBuilder::SetNoStencilState()
{
  m_depth_state.stencilTestEnable = VK_FALSE;
  m_depth_state.front = {};
  m_depth_state.back = {};
  m_ci.pDepthStencilState = &m_depth_state;
}

// These values matter only to blend factors that name the constant color or alpha, and are ignored
// if blend constants are made a dynamic state.
void Vulkan::GraphicsPipelineBuilder::SetBlendConstants(float r, float g, float b, float a)
{
  m_blend_state.blendConstants[0] = r;
  m_blend_state.blendConstants[1] = g;
  m_blend_state.blendConstants[2] = b;
  m_blend_state.blendConstants[3] = a;
  m_ci.pColorBlendState = &m_blend_state;
}

// Appends after the attachments already counted. A cleared builder already has one, from
// SetNoBlendingState(), so the first call here fills index 1; call ClearBlendAttachments() first
// to begin at index 0.
void Vulkan::GraphicsPipelineBuilder::AddBlendAttachment(bool blend_enable, VkBlendFactor src_factor,
                                                         VkBlendFactor dst_factor, VkBlendOp op,
                                                         VkBlendFactor alpha_src_factor, VkBlendFactor alpha_dst_factor,
                                                         VkBlendOp alpha_op, VkColorComponentFlags write_mask)
{
  DebugAssert(m_blend_state.attachmentCount < MAX_ATTACHMENTS);
  SetBlendAttachment(m_blend_state.attachmentCount, blend_enable, src_factor, dst_factor, op, alpha_src_factor,
                     alpha_dst_factor, alpha_op, write_mask);
}

void Vulkan::GraphicsPipelineBuilder::SetBlendAttachment(u32 attachment, bool blend_enable, VkBlendFactor src_factor,
                                                         VkBlendFactor dst_factor, VkBlendOp op,
                                                         VkBlendFactor alpha_src_factor, VkBlendFactor alpha_dst_factor,
                                                         VkBlendOp alpha_op, VkColorComponentFlags write_mask)
{
  DebugAssert(attachment < MAX_ATTACHMENTS);

  VkPipelineColorBlendAttachmentState& bs = m_blend_attachments[attachment];
  bs.blendEnable = blend_enable;
  bs.srcColorBlendFactor = src_factor;
  bs.dstColorBlendFactor = dst_factor;
  bs.colorBlendOp = op;
  bs.srcAlphaBlendFactor = alpha_src_factor;
  bs.dstAlphaBlendFactor = alpha_dst_factor;
  bs.alphaBlendOp = alpha_op;
  bs.colorWriteMask = write_mask;

  // Grows the count to cover the slot and never shrinks it. With one attachment present, setting
  // index 2 makes the count 3; index 1 then holds whatever was there, which after a clear is a
  // zero write mask that lets no color through.
  if (attachment >= m_blend_state.attachmentCount)
    m_blend_state.attachmentCount = attachment + 1u;
  m_blend_state.pAttachments = m_blend_attachments.data();
  m_ci.pColorBlendState = &m_blend_state;
}

// Does not raise the attachment count, so the slot must already be in use. Call it after
// SetBlendAttachment(), which overwrites the mask.
void Vulkan::GraphicsPipelineBuilder::SetColorWriteMask(u32 attachment, VkColorComponentFlags write_mask)
{
  DebugAssert(attachment < MAX_ATTACHMENTS);
  m_blend_attachments[attachment].colorWriteMask = write_mask;
}

// Bits only accumulate: ClearBlendAttachments() keeps them, and Clear() is what removes them.
void Vulkan::GraphicsPipelineBuilder::AddBlendFlags(u32 flags)
{
  m_blend_state.flags |= flags;
}

// Leaves zero attachments, which is what a pass without color targets needs. For other passes the
// count must match the number of color attachments before Create().
void Vulkan::GraphicsPipelineBuilder::ClearBlendAttachments()
{
  m_blend_attachments = {};
  m_blend_state.attachmentCount = 0;
}

// Resets to exactly one attachment that stores the shader's output unchanged. The factors and
// operations are only fillers while blending is off, but the write mask still applies, so it must
// include all four channels.
void Vulkan::GraphicsPipelineBuilder::SetNoBlendingState()
{
  ClearBlendAttachments();
  SetBlendAttachment(0, false, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE,
                     VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD,
                     VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                         VK_COLOR_COMPONENT_A_BIT);
}

// Does not look for repeats, and Vulkan rejects a state listed twice, so add each state once per
// pipeline.
void Vulkan::GraphicsPipelineBuilder::AddDynamicState(VkDynamicState state)
{
  DebugAssert(m_dynamic_state.dynamicStateCount < MAX_DYNAMIC_STATE);

  m_dynamic_state_values[m_dynamic_state.dynamicStateCount] = state;
  m_dynamic_state.dynamicStateCount++;
  m_dynamic_state.pDynamicStates = m_dynamic_state_values.data();
  m_ci.pDynamicState = &m_dynamic_state;
}

// The fixed viewport and scissor rectangles are then ignored, and both must be set in the command
// buffer before drawing.
void Vulkan::GraphicsPipelineBuilder::SetDynamicViewportAndScissorState()
{
  AddDynamicState(VK_DYNAMIC_STATE_VIEWPORT);
  AddDynamicState(VK_DYNAMIC_STATE_SCISSOR);
}

// The state points at m_viewport, so a later call simply overwrites the single viewport.
void Vulkan::GraphicsPipelineBuilder::SetViewport(float x, float y, float width, float height, float min_depth,
                                                  float max_depth)
{
  m_viewport.x = x;
  m_viewport.y = y;
  m_viewport.width = width;
  m_viewport.height = height;
  m_viewport.minDepth = min_depth;
  m_viewport.maxDepth = max_depth;

  m_viewport_state.pViewports = &m_viewport;
  m_viewport_state.viewportCount = 1u;
  m_ci.pViewportState = &m_viewport_state;
}

// The offset is signed by type, but Vulkan does not accept negative scissor offsets. Pixels
// outside the rectangle are discarded.
void Vulkan::GraphicsPipelineBuilder::SetScissorRect(s32 x, s32 y, u32 width, u32 height)
{
  m_scissor.offset.x = x;
  m_scissor.offset.y = y;
  m_scissor.extent.width = width;
  m_scissor.extent.height = height;

  m_viewport_state.pScissors = &m_scissor;
  m_viewport_state.scissorCount = 1u;
  m_ci.pViewportState = &m_viewport_state;
}

// Clear() leaves the layout null and no other setter fills it in, so set it again after each
// reset.
void Vulkan::GraphicsPipelineBuilder::SetPipelineLayout(VkPipelineLayout layout)
{
  m_ci.layout = layout;
}

// Used for pipelines tied to a render pass object. Leave it unset for dynamic rendering, because
// Vulkan reads the chained attachment formats only when the render pass is null.
void Vulkan::GraphicsPipelineBuilder::SetRenderPass(VkRenderPass render_pass, u32 subpass)
{
  m_ci.renderPass = render_pass;
  m_ci.subpass = subpass;
}

// The two attachment setters below call this themselves, so a direct call matters only for a
// pipeline that names no attachment formats.
void Vulkan::GraphicsPipelineBuilder::SetDynamicRendering()
{
  AddPointerToChain(&m_ci, &m_rendering);
}

// Formats are numbered in call order, the first being color attachment 0. Vulkan wants as many
// blend attachments as color formats, so two calls here need two blend attachments as well.
void Vulkan::GraphicsPipelineBuilder::AddDynamicRenderingColorAttachment(VkFormat format)
{
  SetDynamicRendering();

  DebugAssert(m_rendering.colorAttachmentCount < MAX_ATTACHMENTS);
  m_rendering_color_formats[m_rendering.colorAttachmentCount++] = format;
  m_rendering.pColorAttachmentFormats = m_rendering_color_formats.data();
}

// VK_FORMAT_UNDEFINED means the attachment is absent, and is also what Clear() leaves, so
// depth-only rendering passes it as the stencil format.
void Vulkan::GraphicsPipelineBuilder::SetDynamicRenderingDepthAttachment(VkFormat depth_format, VkFormat stencil_format)
{
  SetDynamicRendering();

  m_rendering.depthAttachmentFormat = depth_format;
  m_rendering.stencilAttachmentFormat = stencil_format;
}

// Fills slots in call order, the first call writing slot 0 and the next slot 1. Unlike the setters
// above, it does not link m_rendering, so the formats still have to be added separately.
void Vulkan::GraphicsPipelineBuilder::AddDynamicRenderingInputAttachment(u32 color_attachment_index)
{
  AddPointerToChain(&m_ci, &m_rendering_input_attachment_locations);

  DebugAssert(m_rendering_input_attachment_locations.colorAttachmentCount <
              m_rendering_input_attachment_indices.size());
  m_rendering_input_attachment_indices[m_rendering_input_attachment_locations.colorAttachmentCount++] =
      color_attachment_index;
  m_rendering_input_attachment_locations.pColorAttachmentLocations = m_rendering_input_attachment_indices.data();
}

Vulkan::ComputePipelineBuilder::ComputePipelineBuilder()
{
  Clear();
}

// The shader stage is embedded in the create info instead of being pointed to, so its structure
// type has to be restored as well.
void Vulkan::ComputePipelineBuilder::Clear()
{
  m_ci = {};
  m_ci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
  m_ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  m_si = {};
  m_smap_entries = {};
  m_smap_constants = {};
}

// Failures go to the log only, as there is no error object here. The state survives a failure, and
// also a success when clear is false.
VkPipeline Vulkan::ComputePipelineBuilder::Create(VkDevice device, VkPipelineCache pipeline_cache, bool clear)
{
  VkPipeline pipeline;
  const VkResult res = vkCreateComputePipelines(device, pipeline_cache, 1, &m_ci, nullptr, &pipeline);
  if (res != VK_SUCCESS)
  {
    LogCreateFailure(res, "vkCreateComputePipelines() failed: ");
    return VK_NULL_HANDLE;
  }

  if (clear)
    Clear();

  return pipeline;
}

// Keeps just the pointer to the entry point name, so the string must outlive Create(). The
// specialization pointer is untouched, so values may be set before or after the shader.
void Vulkan::ComputePipelineBuilder::SetShader(VkShaderModule module, const char* entry_point)
{
  m_ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  m_ci.stage.module = module;
  m_ci.stage.pName = entry_point;
}

void Vulkan::ComputePipelineBuilder::SetPipelineLayout(VkPipelineLayout layout)
{
  m_ci.layout = layout;
}

void Vulkan::ComputePipelineBuilder::SetSpecializationValue(u32 index, u32 value)
{
  DebugAssert(m_si.mapEntryCount < MAX_SPECIALIZATION_CONSTANTS && index < MAX_SPECIALIZATION_CONSTANTS);

  // Until the first value is set the pointer stays null, and the shader runs with the defaults
  // compiled into it.
  if (m_si.mapEntryCount == 0)
    m_ci.stage.pSpecializationInfo = &m_si;

  VkSpecializationMapEntry& e = m_smap_entries[m_si.mapEntryCount];
  e.constantID = index;
  e.offset = SPECIALIZATION_CONSTANT_SIZE * index;
  e.size = SPECIALIZATION_CONSTANT_SIZE;
  std::memcpy(&m_smap_constants[e.offset], &value, sizeof(value));

  m_si.mapEntryCount++;
  m_si.dataSize += SPECIALIZATION_CONSTANT_SIZE;
  m_si.pMapEntries = m_smap_entries.data();
  m_si.pData = m_smap_constants.data();
}

Vulkan::SamplerBuilder::SamplerBuilder()
{
  Clear();
}

// Zero is meaningful for these fields: it selects nearest filtering and repeat addressing, and a
// maximum LOD of 0 keeps sampling on the base level.
void Vulkan::SamplerBuilder::Clear()
{
  m_ci = {};
  m_ci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
}

VkSampler Vulkan::SamplerBuilder::Create(VkDevice device, bool clear)
{
  // The contents are kept either way: every caller fills a new builder.
  return CreateObject(vkCreateSampler, device, m_ci, "vkCreateSampler() failed: ");
}

// The first two filters work within a mip level, for enlarged and reduced textures. The third
// decides whether two neighboring levels are blended.
void Vulkan::SamplerBuilder::SetFilter(VkFilter mag_filter, VkFilter min_filter, VkSamplerMipmapMode mip_filter)
{
  m_ci.magFilter = mag_filter;
  m_ci.minFilter = min_filter;
  m_ci.mipmapMode = mip_filter;
}

void Vulkan::SamplerBuilder::SetAddressMode(VkSamplerAddressMode u, VkSamplerAddressMode v, VkSamplerAddressMode w)
{
  m_ci.addressModeU = u;
  m_ci.addressModeV = v;
  m_ci.addressModeW = w;
}

// Starts with Clear(), so it discards earlier settings; make other changes to the sampler after
// this call.
void Vulkan::SamplerBuilder::SetPointSampler(VkSamplerAddressMode address_mode)
{
  Clear();
  SetFilter(VK_FILTER_NEAREST, VK_FILTER_NEAREST, VK_SAMPLER_MIPMAP_MODE_NEAREST);
  SetAddressMode(address_mode, address_mode, address_mode);
}

// Like SetPointSampler(), it begins from an empty state and must come before any finer adjustment.
void Vulkan::SamplerBuilder::SetLinearSampler(bool mipmaps, VkSamplerAddressMode address_mode)
{
  Clear();
  SetFilter(VK_FILTER_LINEAR, VK_FILTER_LINEAR,
            mipmaps ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST);
  SetAddressMode(address_mode, address_mode, address_mode);

  // Clear() left the maximum LOD at 0, which would hold sampling at the base level. The huge upper
  // limit opens the range to as many levels as the view has.
  if (mipmaps)
  {
    m_ci.minLod = std::numeric_limits<float>::min();
    m_ci.maxLod = std::numeric_limits<float>::max();
  }
}

Vulkan::DescriptorSetUpdateBuilder::DescriptorSetUpdateBuilder()
{
  Clear();
}

// The zeroing is needed, not just the counters: AddWrite() does not set the array element or the
// three info pointers, so a reused slot would otherwise carry stale ones.
void Vulkan::DescriptorSetUpdateBuilder::Clear()
{
  m_writes = {};
  m_num_writes = 0;
  m_buffer_infos = {};
  m_image_infos = {};
  m_views = {};
  m_num_buffer_infos = 0;
  m_num_image_infos = 0;
  m_num_views = 0;
}

// An empty builder passes a count of 0 and a null pointer, which Vulkan treats as nothing to do.
// With clear set to false the same writes stay queued for another call.
void Vulkan::DescriptorSetUpdateBuilder::Update(VkDevice device, bool clear)
{
  vkUpdateDescriptorSets(device, m_num_writes, (m_num_writes > 0) ? m_writes.data() : nullptr, 0, nullptr);
  if (clear)
    Clear();
}

// The set is named by its index in the pipeline layout, and Vulkan ignores the descriptor set
// handle stored in each write. The layout at that index must have been created with SetPushFlag().
void Vulkan::DescriptorSetUpdateBuilder::PushUpdate(VkCommandBuffer cmdbuf, VkPipelineBindPoint bind_point,
                                                    VkPipelineLayout layout, u32 set, bool clear)
{
  vkCmdPushDescriptorSetKHR(cmdbuf, bind_point, layout, set, m_num_writes, m_writes.data());
  if (clear)
    Clear();
}

// Returns the queued write so the caller can attach the one pointer its descriptor type uses:
// image, buffer or texel buffer view. Count covers consecutive array elements of the binding,
// starting at element 0.
VkWriteDescriptorSet& Vulkan::DescriptorSetUpdateBuilder::AddWrite(VkDescriptorSet set, u32 binding,
                                                                   VkDescriptorType dtype, u32 count)
{
  DebugAssert(m_num_writes < MAX_WRITES);

  VkWriteDescriptorSet& dw = m_writes[m_num_writes++];
  dw.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  dw.dstSet = set;
  dw.dstBinding = binding;
  dw.descriptorCount = count;
  dw.descriptorType = dtype;
  return dw;
}

void Vulkan::DescriptorSetUpdateBuilder::AddImageInfoWrite(VkDescriptorSet set, u32 binding, VkDescriptorType dtype,
                                                           VkImageView view, VkSampler sampler, VkImageLayout layout)
{
  DebugAssert(m_num_image_infos < MAX_IMAGE_INFOS);

  // The write holds only a pointer to this entry, so it lives in the builder's array and not on
  // the stack, where it would be gone before Update() runs.
  VkDescriptorImageInfo& ii = m_image_infos[m_num_image_infos++];
  ii.imageView = view;
  ii.imageLayout = layout;
  ii.sampler = sampler;
  AddWrite(set, binding, dtype, 1).pImageInfo = &ii;
}

// A sampled image carries no sampler of its own, so that field is null; the shader pairs it with a
// separate sampler descriptor.
void Vulkan::DescriptorSetUpdateBuilder::AddImageDescriptorWrite(VkDescriptorSet set, u32 binding, VkImageView view,
                                                                 VkImageLayout layout)
{
  AddImageInfoWrite(set, binding, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, view, VK_NULL_HANDLE, layout);
}

// Vulkan reads only the sampler for this type, so the null view and undefined layout are never
// looked at.
void Vulkan::DescriptorSetUpdateBuilder::AddSamplerDescriptorWrite(VkDescriptorSet set, u32 binding, VkSampler sampler)
{
  AddImageInfoWrite(set, binding, VK_DESCRIPTOR_TYPE_SAMPLER, VK_NULL_HANDLE, sampler, VK_IMAGE_LAYOUT_UNDEFINED);
}

// Queues one write for a whole array of samplers, which needs their infos to sit side by side.
// With 2 infos used and 3 samplers, slots 2 to 4 are filled and the write points at slot 2. Vulkan
// requires at least one descriptor per write, so the number must not be 0.
void Vulkan::DescriptorSetUpdateBuilder::AddSamplerDescriptorWrites(VkDescriptorSet set, u32 binding,
                                                                    const VkSampler* samplers, u32 num_samplers)
{
  DebugAssert((m_num_image_infos + num_samplers) <= MAX_IMAGE_INFOS);

  // Taken before the loop, because the loop moves the counter past the start of this run.
  VkDescriptorImageInfo* const first = &m_image_infos[m_num_image_infos];
  for (u32 i = 0; i < num_samplers; i++)
  {
    VkDescriptorImageInfo& ii = m_image_infos[m_num_image_infos++];
    ii.imageView = VK_NULL_HANDLE;
    ii.imageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    ii.sampler = samplers[i];
  }
  AddWrite(set, binding, VK_DESCRIPTOR_TYPE_SAMPLER, num_samplers).pImageInfo = first;
}

// The layout must be the one the image will actually be in when the shader reads it; nothing here
// performs a transition.
void Vulkan::DescriptorSetUpdateBuilder::AddCombinedImageSamplerDescriptorWrite(VkDescriptorSet set, u32 binding,
                                                                                VkImageView view, VkSampler sampler,
                                                                                VkImageLayout layout)
{
  AddImageInfoWrite(set, binding, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, view, sampler, layout);
}

// Views and samplers are parallel arrays, both holding num_views entries: element i of the binding
// gets views[i] with samplers[i].
void Vulkan::DescriptorSetUpdateBuilder::AddCombinedImageSamplerDescriptorWrites(VkDescriptorSet set, u32 binding,
                                                                                 const VkImageView* views,
                                                                                 const VkSampler* samplers,
                                                                                 u32 num_views, VkImageLayout layout)
{
  DebugAssert((m_num_image_infos + num_views) <= MAX_IMAGE_INFOS);

  VkDescriptorImageInfo* const first = &m_image_infos[m_num_image_infos];
  for (u32 i = 0; i < num_views; i++)
  {
    VkDescriptorImageInfo& ii = m_image_infos[m_num_image_infos++];
    ii.imageView = views[i];
    ii.sampler = samplers[i];
    ii.imageLayout = layout;
  }
  AddWrite(set, binding, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, num_views).pImageInfo = first;
}

// Offset and size are in bytes. For the dynamic buffer types the offset is a base, to which the
// offset given when binding the set is added.
void Vulkan::DescriptorSetUpdateBuilder::AddBufferDescriptorWrite(VkDescriptorSet set, u32 binding,
                                                                  VkDescriptorType dtype, VkBuffer buffer, u32 offset,
                                                                  u32 size)
{
  DebugAssert(m_num_buffer_infos < MAX_BUFFER_INFOS);

  VkDescriptorBufferInfo& bi = m_buffer_infos[m_num_buffer_infos++];
  bi.buffer = buffer;
  bi.offset = offset;
  bi.range = size;
  AddWrite(set, binding, dtype, 1).pBufferInfo = &bi;
}

void Vulkan::DescriptorSetUpdateBuilder::AddBufferViewDescriptorWrite(VkDescriptorSet set, u32 binding,
                                                                      VkDescriptorType dtype, VkBufferView view)
{
  DebugAssert(m_num_views < MAX_VIEWS);

  // The write needs the address of a handle. Storing a copy in m_views gives it one that lasts,
  // whereas the address of the view parameter would dangle after the return.
  VkBufferView& bv = m_views[m_num_views++];
  bv = view;
  AddWrite(set, binding, dtype, 1).pTexelBufferView = &bv;
}

// Input attachments are read at the current pixel without filtering, so no sampler is given.
void Vulkan::DescriptorSetUpdateBuilder::AddInputAttachmentDescriptorWrite(VkDescriptorSet set, u32 binding,
                                                                           VkImageView view, VkImageLayout layout)
{
  AddImageInfoWrite(set, binding, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, view, VK_NULL_HANDLE, layout);
}

// Storage images are loaded and stored by texel coordinate, which is why this too passes a null
// sampler.
void Vulkan::DescriptorSetUpdateBuilder::AddStorageImageDescriptorWrite(VkDescriptorSet set, u32 binding,
                                                                        VkImageView view, VkImageLayout layout)
{
  AddImageInfoWrite(set, binding, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, view, VK_NULL_HANDLE, layout);
}

Vulkan::FramebufferBuilder::FramebufferBuilder()
{
  Clear();
}

void Vulkan::FramebufferBuilder::Clear()
{
  m_ci = {};
  m_ci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  m_images = {};
}

// Clears only if creation worked and the caller asked for it, so a failed attempt leaves the
// attachments in place.
VkFramebuffer Vulkan::FramebufferBuilder::Create(VkDevice device, bool clear)
{
  const VkFramebuffer fb = CreateObject(vkCreateFramebuffer, device, m_ci, "vkCreateFramebuffer() failed: ");
  if (fb != VK_NULL_HANDLE && clear)
    Clear();
  return fb;
}

// Call order must follow the render pass: the first view serves the attachment for which
// RenderPassBuilder::AddAttachment() returned 0.
void Vulkan::FramebufferBuilder::AddAttachment(VkImageView image)
{
  DebugAssert(m_ci.attachmentCount < MAX_ATTACHMENTS);

  m_images[m_ci.attachmentCount] = image;
  m_ci.attachmentCount++;
  m_ci.pAttachments = m_images.data();
}

// Width, height and layers must all be at least 1, and no attached view may be smaller. Clear()
// leaves them at 0, so this call cannot be left out.
void Vulkan::FramebufferBuilder::SetSize(u32 width, u32 height, u32 layers)
{
  m_ci.width = width;
  m_ci.height = height;
  m_ci.layers = layers;
}

// The framebuffer can later be used with this render pass or with any other that Vulkan counts as
// compatible with it.
void Vulkan::FramebufferBuilder::SetRenderPass(VkRenderPass render_pass)
{
  m_ci.renderPass = render_pass;
}

Vulkan::RenderPassBuilder::RenderPassBuilder()
{
  Clear();
}

// The subpasses hold pointers into the reference array, so both are wiped together along with the
// shared reference counter.
void Vulkan::RenderPassBuilder::Clear()
{
  m_ci = {};
  m_ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  m_attachments = {};
  m_attachment_references = {};
  m_num_attachment_references = 0;
  m_subpasses = {};
}

VkRenderPass Vulkan::RenderPassBuilder::Create(VkDevice device, bool clear)
{
  // The contents are kept either way: every caller fills a new builder.
  return CreateObject(vkCreateRenderPass, device, m_ci, "vkCreateRenderPass() failed: ");
}

// Returns the index that the subpass functions take as their attachment argument. The driver moves
// the image from the initial to the final layout over the course of the pass.
u32 Vulkan::RenderPassBuilder::AddAttachment(VkFormat format, VkSampleCountFlagBits samples, VkAttachmentLoadOp load_op,
                                             VkAttachmentStoreOp store_op, VkImageLayout initial_layout,
                                             VkImageLayout final_layout)
{
  DebugAssert(m_ci.attachmentCount < MAX_ATTACHMENTS);

  const u32 index = m_ci.attachmentCount;
  VkAttachmentDescription& ad = m_attachments[index];
  ad.format = format;
  ad.samples = samples;
  ad.loadOp = load_op;
  ad.storeOp = store_op;
  // Stencil contents are neither loaded nor kept, whatever the depth or color operations are.
  ad.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  ad.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  ad.initialLayout = initial_layout;
  ad.finalLayout = final_layout;

  m_ci.attachmentCount++;
  m_ci.pAttachments = m_attachments.data();
  return index;
}

// A subpass must exist before attachments can be added to it, and the returned index is what those
// calls take. It starts with no color or depth references.
u32 Vulkan::RenderPassBuilder::AddSubpass()
{
  DebugAssert(m_ci.subpassCount < MAX_SUBPASSES);

  const u32 index = m_ci.subpassCount;
  m_subpasses[index].pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  m_ci.subpassCount++;
  m_ci.pSubpasses = m_subpasses.data();
  return index;
}

// A subpass stores a pointer to its first color reference plus a count, so all its color
// references must be adjacent. Add them in one run: color, color, depth works, but color, depth,
// color would make the second color entry point at the depth reference. The shader's output
// location follows the order within the run.
void Vulkan::RenderPassBuilder::AddSubpassColorAttachment(u32 subpass, u32 attachment, VkImageLayout layout)
{
  DebugAssert(subpass < m_ci.subpassCount && m_num_attachment_references < MAX_ATTACHMENT_REFERENCES);

  VkAttachmentReference& ar = m_attachment_references[m_num_attachment_references++];
  ar.attachment = attachment;
  ar.layout = layout;

  VkSubpassDescription& sd = m_subpasses[subpass];
  // Only the first reference sets the pointer; later ones are found by counting on from it.
  if (sd.colorAttachmentCount == 0)
    sd.pColorAttachments = &ar;
  sd.colorAttachmentCount++;
}

// References come from the array shared with the color attachments. A subpass has a single depth
// pointer, so a second call replaces the first while still using up another slot.
void Vulkan::RenderPassBuilder::AddSubpassDepthAttachment(u32 subpass, u32 attachment, VkImageLayout layout)
{
  DebugAssert(subpass < m_ci.subpassCount && m_num_attachment_references < MAX_ATTACHMENT_REFERENCES);

  VkAttachmentReference& ar = m_attachment_references[m_num_attachment_references++];
  ar.attachment = attachment;
  ar.layout = layout;

  m_subpasses[subpass].pDepthStencilAttachment = &ar;
}

Vulkan::BufferViewBuilder::BufferViewBuilder()
{
  Clear();
}

void Vulkan::BufferViewBuilder::Clear()
{
  m_ci = {};
  m_ci.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
}

VkBufferView Vulkan::BufferViewBuilder::Create(VkDevice device, bool clear)
{
  // A new builder is made for every view, so there is nothing to clear.
  return CreateObject(vkCreateBufferView, device, m_ci, "vkCreateBufferView() failed: ");
}

// Offset and size are in bytes, while shaders index by texel: 1024 bytes viewed as
// VK_FORMAT_R16_UINT give 512 elements. The offset must respect the device's alignment for texel
// buffers.
void Vulkan::BufferViewBuilder::Set(VkBuffer buffer, VkFormat format, u32 offset, u32 size)
{
  m_ci.buffer = buffer;
  m_ci.format = format;
  m_ci.offset = offset;
  m_ci.range = size;
}
