// Effects compiled by the GLSL generator, run on lavapipe with the validation layer.

#include "common/error.h"

#include "util/gpu_device/vulkan/vulkan_device.h"
#include "util/gpu_device/vulkan/vulkan_texture.h"

#include "support/effect_glsl_tools.h"
#include "support/glslang_spirv.h"
#include "support/offscreen_gpu_device.h"
#include "support/screen_quad_pipeline.h"
#include "support/vulkan_device_access.h"
#include "support/vulkan_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Access = VulkanDeviceTestAccess;

// Matching is by substring and the first hit in module order wins, so the names inside one effect
// must not contain each other: asking for "PS" in the pixel effect below could give either pixel
// entry. The returned pointer points into m, so m has to outlive it.
const reshadefx::entry_point* FindEntry(const reshadefx::module& m, const std::string& name)
{
  for (const reshadefx::entry_point& entry : m.entry_points)
  {
    if (entry.name.find(name) != std::string::npos)
      return &entry;
  }
  return nullptr;
}

// The section as the host builds it, compiled to SPIR-V.
std::vector<u32> CompileEntry(const reshadefx::module& m, const std::string& name)
{
  const reshadefx::entry_point* entry = FindEntry(m, name);
  if (!entry)
  {
    // A missing entry is recorded as a failure without ending the test; the empty vector is what
    // tells the caller that there is no code.
    ADD_FAILURE() << "no entry point " << name;
    return {};
  }
  // Whatever is neither vertex nor pixel is compiled as compute.
  const glslang_stage_t stage = entry->type == reshadefx::shader_type::vertex  ? GLSLANG_STAGE_VERTEX
                                : entry->type == reshadefx::shader_type::pixel ? GLSLANG_STAGE_FRAGMENT
                                                                               : GLSLANG_STAGE_COMPUTE;
  return CompileGLSLToSPIRV(stage, reshadefx_test::section_source(m, "#version 450", "", *entry));
}

// Wraps SPIR-V words as a byte view and has the device build a shader from them; the view only
// borrows spv, and its length is in bytes, four per word. A failure is recorded but does not stop
// the test, so callers have to check for null themselves. What lands in binary is not looked at.
std::unique_ptr<GPUShader> MakeShader(GPUShaderStage stage, const std::vector<u32>& spv)
{
  DynamicHeapArray<u8> binary;
  Error error;
  std::unique_ptr<GPUShader> shader = Access::CreateShaderFromSource(
      VulkanDevice::GetInstance(), stage, GPUShaderLanguage::SPV,
      std::string_view(reinterpret_cast<const char*>(spv.data()), spv.size() * 4), &binary, &error);
  EXPECT_NE(shader, nullptr) << error.GetDescription();
  return shader;
}

// A compile error is noted here with EXPECT, because ASSERT expands to a plain return and cannot
// be used in a function that returns a value. Tests therefore assert effect.ok again before they
// touch the module.
reshadefx_test::glsl_effect Compile(const char* text)
{
  reshadefx_test::glsl_effect effect =
      reshadefx_test::compile_glsl(text, "lavapipe.fx", "", {.vulkan = true, .flip = true});
  EXPECT_TRUE(effect.ok) << effect.errors;
  return effect;
}

// Gives each test a Vulkan device of its own, created before the body and destroyed after it.
class VulkanEffectGlslTest : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(CreateOffscreenGPUDevice(RenderAPI::Vulkan)); }
  void TearDown() override { DestroyOffscreenGPUDevice(); }

  // Draws the pixel entry point over a 4x4 RGBA8 target and reads it back.
  std::vector<u8> DrawPixelEntry(const reshadefx::module& m, const std::string& pixel)
  {
    // Both entry points come from the same module, so the pixel shader is drawn with the vertex
    // shader the effect itself declares.
    std::unique_ptr<GPUShader> vs = MakeShader(GPUShaderStage::Vertex, CompileEntry(m, "VS"));
    std::unique_ptr<GPUShader> fs = MakeShader(GPUShaderStage::Fragment, CompileEntry(m, pixel));
    if (!vs || !fs)
      return {};
    Error error;
    std::unique_ptr<GPUPipeline> pipeline =
        g_gpu_device->CreatePipeline(ScreenQuadPipelineConfig(vs.get(), fs.get()), &error);
    EXPECT_NE(pipeline, nullptr) << error.GetDescription();
    std::unique_ptr<GPUTexture> target =
        g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
    if (!pipeline || !target)
      return {};
    // Pixels the triangle fails to cover keep this zero and then miss the expected values by far
    // more than the tolerance of 1.
    g_gpu_device->ClearRenderTarget(target.get(), 0);
    g_gpu_device->SetRenderTarget(target.get());
    g_gpu_device->SetViewportAndScissor(0, 0, 4, 4);
    g_gpu_device->SetPipeline(pipeline.get());
    // No vertex buffer is bound; the vertex shader makes the positions from the indices 0, 1 and
    // 2.
    g_gpu_device->Draw(3, 0);
    return ReadOffscreenTexture(target.get());
  }

  // Being a fixture member, it is constructed before SetUp and destroyed after TearDown, so it is
  // alive for the whole life of the device, creation and destruction included.
  ScopedVulkanValidationWatcher m_watcher;
};

// Two pixel entries share one vertex shader. Ids 0, 1 and 2 give uv (0,0), (2,0) and (0,2), hence
// positions (-1,-1), (3,-1) and (-1,3): one triangle that covers the whole viewport, with the
// excess clipped. The matrix has different values off its diagonal, 0.5 and 0.75, so reading it
// transposed changes the colour.
const char* const PIXEL_EFFECT = R"(
void VS(uint id : SV_VertexID, out float4 p : SV_Position)
{
	float2 uv = float2((id << 1) & 2, id & 2);
	p = float4(uv * 2.0 - 1.0, 0.0, 1.0);
}
float4 ColorPS(float4 pos : SV_Position) : SV_Target
{
	return float4(0.25, 0.5, 0.75, 1.0);
}
float4 MatrixPS(float4 pos : SV_Position) : SV_Target
{
	float2x2 m = float2x2(0.25, 0.5, 0.75, 1.0);
	// Row 0, column 1 through the element swizzle, two indices and an index and a component.
	return float4(m._m01, m[0][1], m[0].y, m._m10);
}
technique T
{
	pass { VertexShader = VS; PixelShader = ColorPS; }
	pass { VertexShader = VS; PixelShader = MatrixPS; }
}
)";

} // namespace

TEST_F(VulkanEffectGlslTest, PixelShaderWritesItsColour)
{
  const reshadefx_test::glsl_effect effect = Compile(PIXEL_EFFECT);
  ASSERT_TRUE(effect.ok);
  const std::vector<u8> texels = DrawPixelEntry(effect.module, "ColorPS");
  // 4 x 4 texels of 4 bytes. The check also catches the empty vector of a failed draw, over which
  // the loop below would pass without comparing anything.
  ASSERT_EQ(texels.size(), 64u);
  // 0.25 * 255 is 63.75 and 0.75 * 255 is 191.25, but 0.5 * 255 is 127.5 and may round either way,
  // hence the tolerance of 1.
  const int expected[4] = {64, 128, 191, 255};
  for (size_t i = 0; i < texels.size(); i++)
    EXPECT_LE(std::abs(texels[i] - expected[i % 4]), 1) << "byte " << i << " is " << int(texels[i]);
}

TEST_F(VulkanEffectGlslTest, MatrixElementFormsReadTheSameElement)
{
  const reshadefx_test::glsl_effect effect = Compile(PIXEL_EFFECT);
  ASSERT_TRUE(effect.ok);
  const std::vector<u8> texels = DrawPixelEntry(effect.module, "MatrixPS");
  ASSERT_EQ(texels.size(), 64u);
  // m._m01 is 0.5 in all three forms; the transposed element would be 0.75. m._m10 is 0.75.
  const int expected[4] = {128, 128, 128, 191};
  for (size_t i = 0; i < texels.size(); i++)
    EXPECT_LE(std::abs(texels[i] - expected[i % 4]), 1) << "byte " << i << " is " << int(texels[i]);
}

// The dispatch is built from raw Vulkan objects instead of the device's pipeline classes, so the
// test itself sets up the layouts, the pipeline and the descriptor set, and has to destroy them at
// the end.
TEST_F(VulkanEffectGlslTest, ComputeAtomicsCountEveryThread)
{
  const reshadefx_test::glsl_effect effect = Compile(R"(
texture2D CounterTex { Width = 1; Height = 1; Format = R32U; };
storage2D<uint> Counter { Texture = CounterTex; };
void CountCS(uint3 id : SV_DispatchThreadID)
{
	atomicAdd(Counter, int2(0, 0), 1u);
}
technique T { pass { ComputeShader = CountCS<8, 8>; DispatchSizeX = 8; DispatchSizeY = 8; } }
)");
  ASSERT_TRUE(effect.ok);
  ASSERT_EQ(effect.module.storages.size(), 1u);
  const std::vector<u32> spv = CompileEntry(effect.module, "CountCS");
  ASSERT_FALSE(spv.empty());

  // The shader only adds, so the texel needs a known starting value for the final count to mean
  // anything.
  const u32 zero = 0;
  std::unique_ptr<GPUTexture> counter = g_gpu_device->CreateTexture(1, 1, 1, 1, 1, GPUTexture::Type::RWTexture,
                                                                    GPUTexture::Format::R32U, &zero, sizeof(zero));
  ASSERT_NE(counter, nullptr);
  VulkanTexture* vk_counter = static_cast<VulkanTexture*>(counter.get());
  const VkDevice device = VulkanDevice::GetInstance().GetVulkanDevice();

  // The storage's binding in set 0, as the generator declares it.
  VkDescriptorSetLayoutBinding binding = {};
  // Taken from the module and not written as a constant; the same number is used for the
  // descriptor write below, so layout, set and shader agree.
  binding.binding = effect.module.storages[0].binding;
  binding.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  binding.descriptorCount = 1;
  binding.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
  VkDescriptorSetLayoutCreateInfo set_layout_ci = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  set_layout_ci.bindingCount = 1;
  set_layout_ci.pBindings = &binding;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  ASSERT_EQ(Vulkan::vkCreateDescriptorSetLayout(device, &set_layout_ci, nullptr, &set_layout), VK_SUCCESS);

  VkPipelineLayoutCreateInfo layout_ci = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  layout_ci.setLayoutCount = 1;
  layout_ci.pSetLayouts = &set_layout;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  ASSERT_EQ(Vulkan::vkCreatePipelineLayout(device, &layout_ci, nullptr, &layout), VK_SUCCESS);

  VkShaderModuleCreateInfo module_ci = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  // Vulkan wants the size in bytes, while the vector counts 32-bit words.
  module_ci.codeSize = spv.size() * sizeof(u32);
  module_ci.pCode = spv.data();
  VkShaderModule shader = VK_NULL_HANDLE;
  ASSERT_EQ(Vulkan::vkCreateShaderModule(device, &module_ci, nullptr, &shader), VK_SUCCESS);

  VkComputePipelineCreateInfo pipeline_ci = {VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  pipeline_ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  pipeline_ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  pipeline_ci.stage.module = shader;
  // A GLSL shader starts at main, whatever the effect calls its entry point.
  pipeline_ci.stage.pName = "main";
  pipeline_ci.layout = layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  ASSERT_EQ(Vulkan::vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &pipeline_ci, nullptr, &pipeline), VK_SUCCESS);

  // Room for exactly the one set with one storage image that is allocated below.
  VkDescriptorPoolSize pool_size = {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1};
  VkDescriptorPoolCreateInfo pool_ci = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pool_ci.maxSets = 1;
  pool_ci.poolSizeCount = 1;
  pool_ci.pPoolSizes = &pool_size;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  ASSERT_EQ(Vulkan::vkCreateDescriptorPool(device, &pool_ci, nullptr, &pool), VK_SUCCESS);
  VkDescriptorSetAllocateInfo set_ai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  set_ai.descriptorPool = pool;
  set_ai.descriptorSetCount = 1;
  set_ai.pSetLayouts = &set_layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  ASSERT_EQ(Vulkan::vkAllocateDescriptorSets(device, &set_ai, &set), VK_SUCCESS);

  // The layout named here has to be the one the image is in when the dispatch runs; the transition
  // further down brings it there. A storage image takes no sampler.
  VkDescriptorImageInfo image_info = {VK_NULL_HANDLE, vk_counter->GetView(), VK_IMAGE_LAYOUT_GENERAL};
  VkWriteDescriptorSet write = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
  write.dstSet = set;
  write.dstBinding = binding.binding;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  write.pImageInfo = &image_info;
  // The set is filled before it is bound, since changing it after binding would invalidate the
  // command buffer.
  Vulkan::vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);

  // 8 x 8 groups of 8 x 8 threads: 4096 increments of the one texel.
  vk_counter->TransitionToLayout(VulkanTexture::Layout::ComputeReadWriteImage);
  // The dispatch is recorded into the device's current command buffer, so it goes out with the
  // device's own submission instead of a separate one.
  const VkCommandBuffer cmd = VulkanDevice::GetInstance().GetCurrentCommandBuffer();
  Vulkan::vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
  Vulkan::vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0, nullptr);
  Vulkan::vkCmdDispatch(cmd, 8, 8, 1);

  const std::vector<u32> value = ReadOffscreenTexture<u32>(counter.get());
  ASSERT_EQ(value.size(), 1u);
  // Increments that were not atomic could overwrite each other and leave a smaller number.
  EXPECT_EQ(value[0], 4096u);

  // The GPU must be done with these objects before they go. Destroying the pool also frees the
  // set, which therefore has no call of its own.
  g_gpu_device->ExecuteAndWaitForGPUIdle();
  Vulkan::vkDestroyDescriptorPool(device, pool, nullptr);
  Vulkan::vkDestroyPipeline(device, pipeline, nullptr);
  Vulkan::vkDestroyShaderModule(device, shader, nullptr);
  Vulkan::vkDestroyPipelineLayout(device, layout, nullptr);
  Vulkan::vkDestroyDescriptorSetLayout(device, set_layout, nullptr);
}
