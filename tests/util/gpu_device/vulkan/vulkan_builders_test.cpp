/*
 * Checks the Vulkan helper layer without a driver: result names and their log text, the
 * create-info structures that the builders fill, and the calls they finally make. Tests that only
 * set builder state read it back through getters such as GetCreateInfo(), using made-up handles
 * that are compared and not dereferenced. Tests that reach a Vulkan command first assign a
 * captureless lambda to its global function pointer, and the descriptor fake reports through the
 * file-level s_fake. BuilderTest clears that record before a test and resets the pointers after
 * it, so fakes do not leak into the next test.
 */
#include "util/gpu_device/vulkan/vulkan_builders.h"

#include "common/error.h"

#include "support/log_recorder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

// Fake commands for the builders' calls; the library is never loaded in these tests.
struct FakeCalls
{
  // The count and the pointer start at values that the tested calls do not pass, so a later 0 or
  // null must have been written by the fake and cannot be a leftover default.
  u32 update_write_count = 0xFFFFFFFFu;
  const VkWriteDescriptorSet* update_writes = reinterpret_cast<const VkWriteDescriptorSet*>(1);
  int update_calls = 0;
};
FakeCalls s_fake;

class BuilderTest : public ::testing::Test
{
protected:
  void SetUp() override { s_fake = {}; }
  // gtest runs this after a failed ASSERT too, which is why the reset is here and not at the end
  // of the test bodies.
  void TearDown() override { Vulkan::ResetVulkanLibraryFunctionPointers(); }
};

} // namespace

TEST(VulkanResults, NamesEveryListedResult)
{
  struct Case
  {
    VkResult res;
    const char* name;
  };
  // The last row is a number outside the listed results. It must still give a printable name,
  // because the log and error helpers put the name straight into their text.
  static constexpr Case cases[] = {
      {VK_SUCCESS, "VK_SUCCESS"},
      {VK_NOT_READY, "VK_NOT_READY"},
      {VK_TIMEOUT, "VK_TIMEOUT"},
      {VK_EVENT_SET, "VK_EVENT_SET"},
      {VK_EVENT_RESET, "VK_EVENT_RESET"},
      {VK_INCOMPLETE, "VK_INCOMPLETE"},
      {VK_ERROR_OUT_OF_HOST_MEMORY, "VK_ERROR_OUT_OF_HOST_MEMORY"},
      {VK_ERROR_OUT_OF_DEVICE_MEMORY, "VK_ERROR_OUT_OF_DEVICE_MEMORY"},
      {VK_ERROR_INITIALIZATION_FAILED, "VK_ERROR_INITIALIZATION_FAILED"},
      {VK_ERROR_DEVICE_LOST, "VK_ERROR_DEVICE_LOST"},
      {VK_ERROR_MEMORY_MAP_FAILED, "VK_ERROR_MEMORY_MAP_FAILED"},
      {VK_ERROR_LAYER_NOT_PRESENT, "VK_ERROR_LAYER_NOT_PRESENT"},
      {VK_ERROR_EXTENSION_NOT_PRESENT, "VK_ERROR_EXTENSION_NOT_PRESENT"},
      {VK_ERROR_FEATURE_NOT_PRESENT, "VK_ERROR_FEATURE_NOT_PRESENT"},
      {VK_ERROR_INCOMPATIBLE_DRIVER, "VK_ERROR_INCOMPATIBLE_DRIVER"},
      {VK_ERROR_TOO_MANY_OBJECTS, "VK_ERROR_TOO_MANY_OBJECTS"},
      {VK_ERROR_FORMAT_NOT_SUPPORTED, "VK_ERROR_FORMAT_NOT_SUPPORTED"},
      {VK_ERROR_SURFACE_LOST_KHR, "VK_ERROR_SURFACE_LOST_KHR"},
      {VK_ERROR_NATIVE_WINDOW_IN_USE_KHR, "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR"},
      {VK_SUBOPTIMAL_KHR, "VK_SUBOPTIMAL_KHR"},
      {VK_ERROR_OUT_OF_DATE_KHR, "VK_ERROR_OUT_OF_DATE_KHR"},
      {VK_ERROR_INCOMPATIBLE_DISPLAY_KHR, "VK_ERROR_INCOMPATIBLE_DISPLAY_KHR"},
      {VK_ERROR_VALIDATION_FAILED_EXT, "VK_ERROR_VALIDATION_FAILED_EXT"},
      {VK_ERROR_INVALID_SHADER_NV, "VK_ERROR_INVALID_SHADER_NV"},
      {static_cast<VkResult>(12345), "UNKNOWN_VK_RESULT"},
  };
  // EXPECT_STREQ compares the characters; EXPECT_EQ on two char pointers would only compare
  // addresses. The numeric result is added to the failure text to show which row failed.
  for (const Case& c : cases)
    EXPECT_STREQ(Vulkan::VkResultToString(c.res), c.name) << c.res;
}

TEST(VulkanResults, LogAndErrorShowTheResultInHex)
{
  ScopedLogRecorder log;
  Vulkan::LogVulkanResult("Caller", VK_ERROR_OUT_OF_DATE_KHR, "vkFoo failed");
  const auto messages = log.GetMessages();
  // This has to be an ASSERT, as the lines below index messages[0].
  ASSERT_EQ(messages.size(), 1u);
  // The signed result is printed as its unsigned 32-bit pattern: VK_ERROR_OUT_OF_DATE_KHR is
  // -1000001004, and 4294967296 - 1000001004 = 3294966292, which is 0xC4653214.
  EXPECT_EQ(messages[0].text, "vkFoo failed (0xC4653214: VK_ERROR_OUT_OF_DATE_KHR)");
  EXPECT_EQ(messages[0].level, LOGLEVEL_ERROR);
  EXPECT_EQ(messages[0].channel, "VulkanDevice");
  EXPECT_EQ(messages[0].function, "Caller");

  Error error;
  Vulkan::SetErrorObject(&error, "vkFoo failed", VK_ERROR_OUT_OF_DATE_KHR);
  EXPECT_EQ(error.GetDescription(), "vkFoo failed (0xC4653214: VK_ERROR_OUT_OF_DATE_KHR)");
  // A null Error is a valid argument for callers that do not want the text; the check here is
  // simply that the call returns.
  Vulkan::SetErrorObject(nullptr, "vkFoo failed", VK_ERROR_OUT_OF_DATE_KHR);
}

// Sets vertex, fragment and vertex again. The builder looks up an existing entry by stage and
// overwrites its module in place, so the count stays at 2 and the vertex stage keeps index 0.
// Appending instead would hand Vulkan two vertex stages in one pipeline.
TEST(VulkanBuilders, SetShaderStageReplacesTheSameStage)
{
  Vulkan::GraphicsPipelineBuilder gpb;
  const VkShaderModule first = reinterpret_cast<VkShaderModule>(0x10);
  const VkShaderModule second = reinterpret_cast<VkShaderModule>(0x20);
  const VkShaderModule frag = reinterpret_cast<VkShaderModule>(0x30);
  gpb.SetVertexShader(first);
  gpb.SetFragmentShader(frag);
  gpb.SetVertexShader(second);

  const VkGraphicsPipelineCreateInfo& ci = gpb.GetCreateInfo();
  ASSERT_EQ(ci.stageCount, 2u);
  EXPECT_EQ(ci.pStages[0].stage, VK_SHADER_STAGE_VERTEX_BIT);
  EXPECT_EQ(ci.pStages[0].module, second);
  EXPECT_EQ(ci.pStages[1].stage, VK_SHADER_STAGE_FRAGMENT_BIT);
  EXPECT_EQ(ci.pStages[1].module, frag);
}

TEST(VulkanBuilders, GraphicsPipelineDefaults)
{
  Vulkan::GraphicsPipelineBuilder gpb;
  // The reference points into the builder, so the setters called further down are seen through it
  // without fetching it again.
  const VkGraphicsPipelineCreateInfo& ci = gpb.GetCreateInfo();
  EXPECT_EQ(ci.stageCount, 0u);
  EXPECT_EQ(ci.pNext, nullptr);
  EXPECT_EQ(ci.layout, VK_NULL_HANDLE);
  EXPECT_EQ(ci.renderPass, VK_NULL_HANDLE);
  EXPECT_EQ(ci.pInputAssemblyState->topology, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
  EXPECT_FALSE(ci.pInputAssemblyState->primitiveRestartEnable);
  EXPECT_EQ(ci.pRasterizationState->polygonMode, VK_POLYGON_MODE_FILL);
  EXPECT_EQ(ci.pRasterizationState->cullMode, VK_CULL_MODE_NONE);
  EXPECT_EQ(ci.pRasterizationState->frontFace, VK_FRONT_FACE_CLOCKWISE);
  EXPECT_EQ(ci.pRasterizationState->lineWidth, 1.0f);
  EXPECT_EQ(ci.pRasterizationState->pNext, nullptr);
  EXPECT_FALSE(ci.pDepthStencilState->depthTestEnable);
  EXPECT_EQ(ci.pDepthStencilState->depthCompareOp, VK_COMPARE_OP_ALWAYS);
  ASSERT_EQ(ci.pColorBlendState->attachmentCount, 1u);
  // 15 is the four component bits R, G, B and A together (1 + 2 + 4 + 8). With the factors ONE and
  // ZERO below, the default writes the source colour unchanged.
  EXPECT_EQ(ci.pColorBlendState->pAttachments[0].colorWriteMask, 15u);
  EXPECT_EQ(ci.pColorBlendState->pAttachments[0].srcColorBlendFactor, VK_BLEND_FACTOR_ONE);
  EXPECT_EQ(ci.pColorBlendState->pAttachments[0].dstColorBlendFactor, VK_BLEND_FACTOR_ZERO);
  ASSERT_EQ(ci.pViewportState->viewportCount, 1u);
  EXPECT_EQ(ci.pViewportState->pViewports[0].width, 1.0f);
  EXPECT_EQ(ci.pViewportState->pViewports[0].maxDepth, 1.0f);
  EXPECT_EQ(ci.pViewportState->pScissors[0].extent.width, 1u);
  EXPECT_EQ(ci.pMultisampleState->rasterizationSamples, VK_SAMPLE_COUNT_1_BIT);

  // Chained structures link once, however often they are asked for.
  gpb.SetProvokingVertex(VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT);
  // The second call must find the structure already linked and only change its mode. The null
  // pNext checked below shows that the structure was not linked behind itself, which would make
  // the chain endless.
  gpb.SetProvokingVertex(VK_PROVOKING_VERTEX_MODE_FIRST_VERTEX_EXT);
  const auto* pv =
      static_cast<const VkPipelineRasterizationProvokingVertexStateCreateInfoEXT*>(ci.pRasterizationState->pNext);
  ASSERT_NE(pv, nullptr);
  EXPECT_EQ(pv->pNext, nullptr);
  EXPECT_EQ(pv->provokingVertexMode, VK_PROVOKING_VERTEX_MODE_FIRST_VERTEX_EXT);

  gpb.AddDynamicRenderingColorAttachment(VK_FORMAT_R8G8B8A8_UNORM);
  gpb.SetDynamicRenderingDepthAttachment(VK_FORMAT_D32_SFLOAT, VK_FORMAT_UNDEFINED);
  // Both the colour and the depth call need the rendering info in the chain, yet it is linked
  // once: the create info points at it and its own pNext stays null.
  ASSERT_EQ(ci.pNext, &gpb.GetRenderingInfo());
  EXPECT_EQ(gpb.GetRenderingInfo().pNext, nullptr);
  EXPECT_EQ(gpb.GetRenderingInfo().colorAttachmentCount, 1u);
  EXPECT_EQ(gpb.GetRenderingInfo().depthAttachmentFormat, VK_FORMAT_D32_SFLOAT);
}

// Writing attachment 2 on a fresh builder raises the count from 1 to 2 + 1 = 3. Attachment 0 keeps
// its defaults, while attachment 1, which nobody set, is all zero and so writes no colour.
TEST(VulkanBuilders, SetBlendAttachmentRaisesTheCount)
{
  Vulkan::GraphicsPipelineBuilder gpb;
  gpb.SetBlendAttachment(2, true, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD,
                         VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_COLOR_COMPONENT_R_BIT);

  const VkPipelineColorBlendStateCreateInfo& bs = gpb.GetBlendState();
  ASSERT_EQ(bs.attachmentCount, 3u);
  EXPECT_FALSE(bs.pAttachments[0].blendEnable);
  EXPECT_EQ(bs.pAttachments[0].colorWriteMask, 15u);
  EXPECT_EQ(bs.pAttachments[1].colorWriteMask, 0u);
  EXPECT_EQ(bs.pAttachments[1].srcColorBlendFactor, VK_BLEND_FACTOR_ZERO);
  EXPECT_TRUE(bs.pAttachments[2].blendEnable);
  EXPECT_EQ(bs.pAttachments[2].srcColorBlendFactor, VK_BLEND_FACTOR_SRC_ALPHA);
  EXPECT_EQ(bs.pAttachments[2].colorWriteMask, static_cast<VkColorComponentFlags>(VK_COLOR_COMPONENT_R_BIT));

  // A lower index does not lower the count.
  gpb.SetColorWriteMask(0, 0);
  // Index 1 lies below the current count of 3, so only that entry changes. Shrinking the count
  // here would silently drop attachment 2.
  gpb.SetBlendAttachment(1, false, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, VK_BLEND_FACTOR_ONE,
                         VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD);
  EXPECT_EQ(bs.attachmentCount, 3u);
  EXPECT_EQ(bs.pAttachments[0].colorWriteMask, 0u);
}

TEST_F(BuilderTest, EmptyDescriptorUpdatePassesANullArray)
{
  // Function pointers take only lambdas without captures, so the arguments are kept in the static
  // s_fake.
  Vulkan::vkUpdateDescriptorSets =
      [](VkDevice, u32 write_count, const VkWriteDescriptorSet* writes, u32, const VkCopyDescriptorSet*)
  {
    s_fake.update_calls++;
    s_fake.update_write_count = write_count;
    s_fake.update_writes = writes;
  };

  Vulkan::DescriptorSetUpdateBuilder dsub;
  // With nothing queued the call is still made, once, with a count of 0 and a null array instead
  // of the address of unused storage.
  dsub.Update(VK_NULL_HANDLE);
  EXPECT_EQ(s_fake.update_calls, 1);
  EXPECT_EQ(s_fake.update_write_count, 0u);
  EXPECT_EQ(s_fake.update_writes, nullptr);

  const VkSampler samplers[2] = {reinterpret_cast<VkSampler>(1), reinterpret_cast<VkSampler>(2)};
  dsub.AddBufferDescriptorWrite(VK_NULL_HANDLE, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC,
                                reinterpret_cast<VkBuffer>(3), 0, 1024);
  dsub.AddSamplerDescriptorWrites(VK_NULL_HANDLE, 1, samplers, 2);
  ASSERT_EQ(dsub.GetWriteCount(), 2u);
  EXPECT_EQ(dsub.GetWrite(0).pBufferInfo->range, 1024u);
  // Two samplers make one write with two descriptors, not two writes; together with the buffer
  // that gives the write count of 2.
  EXPECT_EQ(dsub.GetWrite(1).descriptorCount, 2u);
  EXPECT_EQ(dsub.GetWrite(1).pImageInfo[1].sampler, samplers[1]);
  EXPECT_EQ(dsub.GetWrite(1).pImageInfo[1].imageLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  dsub.Update(VK_NULL_HANDLE);
  EXPECT_EQ(s_fake.update_write_count, 2u);
  EXPECT_NE(s_fake.update_writes, nullptr);
  // Update() empties the builder, so it can be filled again for the next set without sending the
  // old writes twice.
  EXPECT_EQ(dsub.GetWriteCount(), 0u);
}

TEST_F(BuilderTest, FailedCreateLeavesTheBuilderUnchanged)
{
  Vulkan::vkCreateGraphicsPipelines = [](VkDevice, VkPipelineCache, u32, const VkGraphicsPipelineCreateInfo*,
                                         const VkAllocationCallbacks*, VkPipeline* pipelines)
  {
    pipelines[0] = VK_NULL_HANDLE;
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  };
  // This fake leaves the output handle alone, so the null that Create() returns below has to come
  // from the builder's own handling of the error.
  Vulkan::vkCreateRenderPass = [](VkDevice, const VkRenderPassCreateInfo*, const VkAllocationCallbacks*, VkRenderPass*)
  { return VK_ERROR_OUT_OF_HOST_MEMORY; };

  Vulkan::GraphicsPipelineBuilder gpb;
  gpb.SetVertexShader(reinterpret_cast<VkShaderModule>(0x10));
  gpb.SetPrimitiveTopology(VK_PRIMITIVE_TOPOLOGY_LINE_LIST);
  gpb.AddVertexAttribute(0, 0, VK_FORMAT_R32G32_SFLOAT, 0);

  ScopedLogRecorder log;
  Error error;
  EXPECT_EQ(gpb.Create(VK_NULL_HANDLE, VK_NULL_HANDLE, true, &error), VK_NULL_HANDLE);
  // The two spaces are expected: the caller's text ends in one and the formatter puts another
  // before the bracket. The code is -2, which is 0xFFFFFFFE as unsigned 32 bits.
  EXPECT_EQ(error.GetDescription(), "vkCreateGraphicsPipelines() failed:  (0xFFFFFFFE: VK_ERROR_OUT_OF_DEVICE_MEMORY)");
  const auto msg = log.Find("vkCreateGraphicsPipelines() failed:  (0xFFFFFFFE: VK_ERROR_OUT_OF_DEVICE_MEMORY)");
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(msg->function, "Create");
  EXPECT_EQ(msg->level, LOGLEVEL_ERROR);

  const VkGraphicsPipelineCreateInfo& ci = gpb.GetCreateInfo();
  // Stage, topology and vertex attribute must all survive the failure, so that a caller could
  // retry or inspect the same description.
  EXPECT_EQ(ci.stageCount, 1u);
  EXPECT_EQ(ci.pInputAssemblyState->topology, VK_PRIMITIVE_TOPOLOGY_LINE_LIST);
  EXPECT_EQ(ci.pVertexInputState->vertexAttributeDescriptionCount, 1u);

  Vulkan::RenderPassBuilder rpb;
  const u32 att = rpb.AddAttachment(VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR,
                                    VK_ATTACHMENT_STORE_OP_STORE, VK_IMAGE_LAYOUT_UNDEFINED,
                                    VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  const u32 sp = rpb.AddSubpass();
  rpb.AddSubpassColorAttachment(sp, att, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  EXPECT_EQ(rpb.Create(VK_NULL_HANDLE), VK_NULL_HANDLE);
  EXPECT_TRUE(log.Contains("vkCreateRenderPass() failed:  (0xFFFFFFFF: VK_ERROR_OUT_OF_HOST_MEMORY)"));
  EXPECT_EQ(rpb.GetCreateInfo().attachmentCount, 1u);
  EXPECT_EQ(rpb.GetAttachment(0).stencilLoadOp, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
  EXPECT_EQ(rpb.GetCreateInfo().pSubpasses[0].colorAttachmentCount, 1u);
}

// Adds a, b, then a again. New structures go to the tail, giving head, a, b. The repeated a must
// be recognised, since appending it after b would close a loop and later walks of the chain would
// not end.
TEST(VulkanBuilders, AddPointerToChainLinksOnce)
{
  VkPhysicalDeviceFeatures2 head = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  VkPhysicalDeviceDynamicRenderingFeatures a = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES};
  VkPhysicalDeviceMaintenance4Features b = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_FEATURES};
  Vulkan::AddPointerToChain(&head, &a);
  Vulkan::AddPointerToChain(&head, &b);
  Vulkan::AddPointerToChain(&head, &a);
  EXPECT_EQ(head.pNext, &a);
  EXPECT_EQ(a.pNext, &b);
  EXPECT_EQ(b.pNext, nullptr);
}

TEST(VulkanBuilders, SpecializationConstantsSitAtFourTimesTheirId)
{
  Vulkan::ComputePipelineBuilder cpb;
  // The pointer stays null until a constant is set, so a shader without constants gets no
  // specialization info.
  EXPECT_EQ(cpb.GetCreateInfo().stage.pSpecializationInfo, nullptr);
  cpb.SetSpecializationBool(0, true);
  cpb.SetSpecializationValue(2, 0x12345678u);

  const VkSpecializationInfo* si = cpb.GetCreateInfo().stage.pSpecializationInfo;
  ASSERT_NE(si, nullptr);
  ASSERT_EQ(si->mapEntryCount, 2u);
  EXPECT_EQ(si->dataSize, 8u);
  // Entries are listed in the order of the calls, but the offset follows the id: the second entry
  // has id 2, so it sits at 2 * 4 = 8.
  EXPECT_EQ(si->pMapEntries[1].offset, 8u);
  u32 value;
  std::memcpy(&value, static_cast<const u8*>(si->pData) + 8, sizeof(value));
  EXPECT_EQ(value, 0x12345678u);
  // A bool takes a full 32-bit slot holding 1, matching the four-byte size of VkBool32.
  std::memcpy(&value, si->pData, sizeof(value));
  EXPECT_EQ(value, 1u);
}
