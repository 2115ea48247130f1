/*
 * Turns API-neutral shader and pipeline descriptions into Vulkan objects. Shader source is
 * compiled to SPIR-V unless it already is SPIR-V, and both routes end in CreateShaderFromBinary,
 * which wraps the module in a VulkanShader. CreatePipeline reads those modules back, translates
 * the config's enums through constant tables, collects the state in a builder and wraps the result
 * in a VulkanPipeline. The wrappers own their handles and release them through the global
 * VulkanDevice instance, so they must be destroyed while that device still exists.
 */
#include "util/gpu_device/vulkan/vulkan_pipeline.h"

#include "common/assert.h"
#include "common/error.h"
#include "common/heap_array.h"
#include "common/log.h"

#include "util/gpu_device/vulkan/vulkan_builders.h"
#include "util/gpu_device/vulkan/vulkan_device.h"

#include <array>
#include <cstring>

LOG_CHANNEL(VulkanDevice);

using namespace Vulkan;

VulkanShader::VulkanShader(GPUShaderStage stage, VkShaderModule mod) : GPUShader(stage), m_module(mod) {}

// The module is destroyed at once, with no deferral: Vulkan needs it only while a pipeline is
// being created, so pipelines already built from it keep working.
VulkanShader::~VulkanShader()
{
  vkDestroyShaderModule(VulkanDevice::GetInstance().GetVulkanDevice(), m_module, nullptr);
}

void VulkanShader::SetDebugName(std::string_view name) {}

// The data must be whole 32-bit SPIR-V words, suitably aligned, because it is read through a u32
// pointer. The size is still given in bytes: a module of 5 words passes 20. Failure is logged,
// written to error and returned as null.
std::unique_ptr<GPUShader> VulkanDevice::CreateShaderFromBinary(GPUShaderStage stage, std::span<const u8> data,
                                                                Error* error)
{
  // Left uninitialised, so it may be read only after the result check below has passed.
  VkShaderModule mod;
  const VkShaderModuleCreateInfo ci = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, data.size(),
                                       reinterpret_cast<const u32*>(data.data())};
  const VkResult res = vkCreateShaderModule(m_device, &ci, nullptr, &mod);
  if (res != VK_SUCCESS)
  {
    LogVulkanResult("CreateShaderFromBinary", res, "vkCreateShaderModule() failed: ");
    Error::SetStringFmt(error, "vkCreateShaderModule() failed: {}", VkResultToString(res));
    return {};
  }

  return std::make_unique<VulkanShader>(stage, mod);
}

std::unique_ptr<GPUShader> VulkanDevice::CreateShaderFromSource(GPUShaderStage stage, GPUShaderLanguage language,
                                                                std::string_view source, const char* entry_point,
                                                                DynamicHeapArray<u8>* out_binary, Error* error)
{
  // The string view holds SPIR-V bytes here, not text. Nothing is compiled, and entry_point is
  // ignored on this path.
  if (language == GPUShaderLanguage::SPV)
  {
    if (out_binary)
    {
      // The resize also happens for empty input, so the caller's buffer never keeps old contents.
      // The copy is then skipped, as an empty view may hold a null pointer, which memcpy does not
      // allow.
      out_binary->resize(source.length());
      if (!source.empty())
        std::memcpy(out_binary->data(), source.data(), source.length());
    }

    return CreateShaderFromBinary(stage, std::span<const u8>(reinterpret_cast<const u8*>(source.data()), source.size()),
                                  error);
  }

  // Declared at function scope because the span passed to CreateShaderFromBinary may point into
  // it. It can be dropped on return, since vkCreateShaderModule does not need the code after the
  // call.
  DynamicHeapArray<u8> local_binary;
  // The compiler gets a destination in either case, so a caller that does not want the binary can
  // pass null.
  DynamicHeapArray<u8>* const dest_binary = out_binary ? out_binary : &local_binary;
  if (!CompileGLSLShaderToVulkanSpv(stage, language, source, entry_point, !m_debug_device,
                                    m_optional_extensions.vk_khr_shader_non_semantic_info, dest_binary, error))
  {
    return {};
  }

  // SPIR-V is a stream of 4-byte words and Vulkan requires codeSize to be a multiple of 4: 1024
  // bytes pass, 1026 would trip the assertion.
  AssertMsg((dest_binary->size() % 4) == 0, "Compile result should be 4 byte aligned.");
  return CreateShaderFromBinary(stage, dest_binary->cspan(), error);
}

VulkanPipeline::VulkanPipeline(VkPipeline pipeline, Layout layout, u8 vertices_per_primitive,
                               RenderPassFlag render_pass_flags)
    : GPUPipeline(), m_pipeline(pipeline), m_layout(layout), m_vertices_per_primitive(vertices_per_primitive),
      m_render_pass_flags(render_pass_flags)
{
}

// Unbinding comes first, so the device does not go on referring to an object that is being
// destroyed. The raw handle is then queued instead of destroyed, because submitted command buffers
// may still use the pipeline and Vulkan forbids destroying it before they finish.
VulkanPipeline::~VulkanPipeline()
{
  VulkanDevice& dev = VulkanDevice::GetInstance();
  dev.UnbindPipeline(this);
  dev.DeferPipelineDestruction(m_pipeline);
}

void VulkanPipeline::SetDebugName(std::string_view name) {}

// The vertex and fragment shaders must be non-null, as they are dereferenced without a check; the
// geometry shader is optional. The tables below are indexed by the numeric enum value, so their
// order must follow the enum declarations: reordering or inserting an enumerator without changing
// its table silently selects the wrong state. Returns null on failure.
std::unique_ptr<GPUPipeline> VulkanDevice::CreatePipeline(const GPUPipeline::GraphicsConfig& config, Error* error)
{
  // Each entry pairs the topology with the vertices that form one primitive. Strips count 3 like
  // lists, although after the first triangle each further vertex adds another.
  static constexpr std::array<std::pair<VkPrimitiveTopology, u32>, static_cast<u32>(GPUPipeline::Topology::MaxCount)>
      primitives = {{
          {VK_PRIMITIVE_TOPOLOGY_POINT_LIST, 1},     // Points
          {VK_PRIMITIVE_TOPOLOGY_LINE_LIST, 2},      // Lines
          {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, 3},  // Triangles
          {VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, 3}, // TriangleStrips
      }};

  static constexpr u32 MAX_COMPONENTS = 4;
  // The row is the attribute type and the column is the component count minus one. UNorm8 with 4
  // components reads row 3, column 3, giving VK_FORMAT_R8G8B8A8_UNORM.
  static constexpr const VkFormat format_mapping[static_cast<u8>(
      GPUPipeline::VertexAttribute::Type::MaxCount)][MAX_COMPONENTS] = {
      {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32_SFLOAT,
       VK_FORMAT_R32G32B32A32_SFLOAT},                                                                        // Float
      {VK_FORMAT_R8_UINT, VK_FORMAT_R8G8_UINT, VK_FORMAT_R8G8B8_UINT, VK_FORMAT_R8G8B8A8_UINT},               // UInt8
      {VK_FORMAT_R8_SINT, VK_FORMAT_R8G8_SINT, VK_FORMAT_R8G8B8_SINT, VK_FORMAT_R8G8B8A8_SINT},               // SInt8
      {VK_FORMAT_R8_UNORM, VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8B8_UNORM, VK_FORMAT_R8G8B8A8_UNORM},           // UNorm8
      {VK_FORMAT_R16_UINT, VK_FORMAT_R16G16_UINT, VK_FORMAT_R16G16B16_UINT, VK_FORMAT_R16G16B16A16_UINT},     // UInt16
      {VK_FORMAT_R16_SINT, VK_FORMAT_R16G16_SINT, VK_FORMAT_R16G16B16_SINT, VK_FORMAT_R16G16B16A16_SINT},     // SInt16
      {VK_FORMAT_R16_UNORM, VK_FORMAT_R16G16_UNORM, VK_FORMAT_R16G16B16_UNORM, VK_FORMAT_R16G16B16A16_UNORM}, // UNorm16
      {VK_FORMAT_R32_UINT, VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32B32_UINT, VK_FORMAT_R32G32B32A32_UINT},     // UInt32
      {VK_FORMAT_R32_SINT, VK_FORMAT_R32G32_SINT, VK_FORMAT_R32G32B32_SINT, VK_FORMAT_R32G32B32A32_SINT},     // SInt32
  };

  // Front and back are relative to the clockwise winding passed to SetRasterizationState below.
  static constexpr std::array<VkCullModeFlagBits, static_cast<u32>(GPUPipeline::CullMode::MaxCount)> cull_mapping = {{
      VK_CULL_MODE_NONE,      // None
      VK_CULL_MODE_FRONT_BIT, // Front
      VK_CULL_MODE_BACK_BIT,  // Back
  }};

  static constexpr std::array<VkCompareOp, static_cast<u32>(GPUPipeline::DepthFunc::MaxCount)> compare_mapping = {{
      VK_COMPARE_OP_NEVER,            // Never
      VK_COMPARE_OP_ALWAYS,           // Always
      VK_COMPARE_OP_LESS,             // Less
      VK_COMPARE_OP_LESS_OR_EQUAL,    // LessEqual
      VK_COMPARE_OP_GREATER,          // Greater
      VK_COMPARE_OP_GREATER_OR_EQUAL, // GreaterEqual
      VK_COMPARE_OP_EQUAL,            // Equal
  }};

  // The same table serves colour and alpha factors. The SRC1 entries read the fragment shader's
  // second colour output and need the device's dual-source blending feature; the CONSTANT entries
  // use the blend constants set further down.
  static constexpr std::array<VkBlendFactor, static_cast<u32>(GPUPipeline::BlendFunc::MaxCount)> blend_mapping = {{
      VK_BLEND_FACTOR_ZERO,                     // Zero
      VK_BLEND_FACTOR_ONE,                      // One
      VK_BLEND_FACTOR_SRC_COLOR,                // SrcColor
      VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,      // InvSrcColor
      VK_BLEND_FACTOR_DST_COLOR,                // DstColor
      VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,      // InvDstColor
      VK_BLEND_FACTOR_SRC_ALPHA,                // SrcAlpha
      VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,      // InvSrcAlpha
      VK_BLEND_FACTOR_SRC1_ALPHA,               // SrcAlpha1
      VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA,     // InvSrcAlpha1
      VK_BLEND_FACTOR_DST_ALPHA,                // DstAlpha
      VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,      // InvDstAlpha
      VK_BLEND_FACTOR_CONSTANT_COLOR,           // ConstantColor
      VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR, // InvConstantColor
  }};

  static constexpr std::array<VkBlendOp, static_cast<u32>(GPUPipeline::BlendOp::MaxCount)> op_mapping = {{
      VK_BLEND_OP_ADD,              // Add
      VK_BLEND_OP_SUBTRACT,         // Subtract
      VK_BLEND_OP_REVERSE_SUBTRACT, // ReverseSubtract
      VK_BLEND_OP_MIN,              // Min
      VK_BLEND_OP_MAX,              // Max
  }};

  // Only collects state; no Vulkan pipeline exists until Create() is called at the end.
  Vulkan::GraphicsPipelineBuilder gpb;
  gpb.SetVertexShader(static_cast<const VulkanShader*>(config.vertex_shader)->GetModule());
  gpb.SetFragmentShader(static_cast<const VulkanShader*>(config.fragment_shader)->GetModule());
  if (config.geometry_shader)
    gpb.SetGeometryShader(static_cast<const VulkanShader*>(config.geometry_shader)->GetModule());

  // Pipelines without attributes get no vertex buffer binding, which suits vertex shaders that
  // derive positions from the vertex index.
  if (!config.input_layout.vertex_attributes.empty())
  {
    gpb.AddVertexBuffer(0, config.input_layout.vertex_stride);
    // The position in the list becomes the shader location, so the third attribute is location 2.
    // List order must therefore match the shader's inputs. All attributes read from binding 0,
    // interleaved at their own offsets.
    for (u32 i = 0; i < static_cast<u32>(config.input_layout.vertex_attributes.size()); i++)
    {
      const GPUPipeline::VertexAttribute& va = config.input_layout.vertex_attributes[i];
      // Guards the column index: 0 components would give column -1, and 5 would read past the row.
      DebugAssert(va.GetComponents() > 0 && va.GetComponents() <= MAX_COMPONENTS);
      gpb.AddVertexAttribute(i, 0, format_mapping[static_cast<u8>(va.GetType())][va.GetComponents() - 1],
                             va.GetOffset());
    }
  }

  const auto& [topology, vertices_per_primitive] = primitives[static_cast<u8>(config.primitive)];
  gpb.SetPrimitiveTopology(topology);

  gpb.SetRasterizationState(VK_POLYGON_MODE_FILL, cull_mapping[static_cast<u8>(config.rasterization.GetCullMode())],
                            VK_FRONT_FACE_CLOCKWISE);
  // With a count of 0 or 1 the builder's own multisample state is left as it is, and
  // per_sample_shading has no effect.
  if (config.samples > 1)
    gpb.SetMultisamples(config.samples, config.per_sample_shading);

  // Vulkan writes depth only while the depth test is enabled, so Always with writes on must still
  // enable the test. Always with writes off turns it off, since it could neither reject nor store
  // anything; LessEqual with writes off keeps it on.
  gpb.SetDepthState(config.depth.GetDepthTest() != GPUPipeline::DepthFunc::Always || config.depth.GetDepthWrite(),
                    config.depth.GetDepthWrite(), compare_mapping[static_cast<u8>(config.depth.GetDepthTest())]);
  gpb.SetNoStencilState();

  // Formats must be packed from index 0, because the first Unknown ends the list: known, Unknown,
  // known sets up one attachment and ignores the third. Each attachment in use gets the same blend
  // state and write mask.
  for (u32 i = 0; i < MAX_RENDER_TARGETS; i++)
  {
    if (config.color_formats[i] == GPUTexture::Format::Unknown)
      break;

    gpb.SetBlendAttachment(i, config.blend.GetEnable(), blend_mapping[static_cast<u8>(config.blend.GetSrcBlend())],
                           blend_mapping[static_cast<u8>(config.blend.GetDstBlend())],
                           op_mapping[static_cast<u8>(config.blend.GetBlendOp())],
                           blend_mapping[static_cast<u8>(config.blend.GetSrcAlphaBlend())],
                           blend_mapping[static_cast<u8>(config.blend.GetDstAlphaBlend())],
                           op_mapping[static_cast<u8>(config.blend.GetAlphaBlendOp())], config.blend.GetWriteMask());
  }

  const std::array<float, 4> constant = config.blend.GetConstantFloat4();
  gpb.SetBlendConstants(constant[0], constant[1], constant[2], constant[3]);

  // Viewport and scissor are not part of the pipeline, so they must be set in the command buffer
  // before drawing.
  gpb.SetDynamicViewportAndScissorState();

  // The layout depends on the render pass flags as well as on config.layout, which is why both are
  // also stored in the VulkanPipeline.
  gpb.SetPipelineLayout(GetPipelineLayout(GetPipelineLayoutType(config.render_pass_flags), config.layout));

  // With dynamic rendering the attachment formats are given to the pipeline directly and must
  // agree with those used when rendering begins. Otherwise a VkRenderPass object carries them.
  if (UsesDynamicRendering(config.render_pass_flags))
  {
    gpb.SetDynamicRendering();
    // Stops at the same entry as the blend loop above, which keeps the number of colour formats
    // equal to the number of blend attachments, as Vulkan requires.
    for (u32 i = 0; i < MAX_RENDER_TARGETS; i++)
    {
      if (config.color_formats[i] == GPUTexture::Format::Unknown)
        break;
      gpb.AddDynamicRenderingColorAttachment(TEXTURE_FORMAT_MAPPING[static_cast<u8>(config.color_formats[i])]);
    }

    if (config.depth_format != GPUTexture::Format::Unknown)
    {
      // The stencil format is undefined, in line with the stencil state being disabled above.
      gpb.SetDynamicRenderingDepthAttachment(TEXTURE_FORMAT_MAPPING[static_cast<u8>(config.depth_format)],
                                             VK_FORMAT_UNDEFINED);
    }

    // In a feedback loop the fragment shader also reads the target it draws to, so attachment 0 is
    // declared as an input attachment too.
    if (config.render_pass_flags & GPUPipeline::ColorFeedbackLoop)
      gpb.AddDynamicRenderingInputAttachment(0);
  }
  else
  {
    // The render pass is not released here on either outcome, and the returned pipeline does not
    // take ownership of it.
    const VkRenderPass render_pass = GetRenderPass(config);
    if (render_pass == VK_NULL_HANDLE)
    {
      Error::SetStringView(error, "Failed to create render pass");
      return {};
    }
    gpb.SetRenderPass(render_pass, 0);
  }

  // Create() receives error itself, so a null pipeline is passed on without adding a message here.
  const VkPipeline pipeline = gpb.Create(m_device, m_pipeline_cache, false, error);
  if (pipeline == VK_NULL_HANDLE)
    return {};

  // Narrowing the vertex count to u8 loses nothing, as the table holds only 1 to 3. From here the
  // VulkanPipeline owns the handle.
  return std::make_unique<VulkanPipeline>(pipeline, config.layout, static_cast<u8>(vertices_per_primitive),
                                          config.render_pass_flags);
}
