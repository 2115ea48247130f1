/*
 * Pairs a VkShaderModule and a VkPipeline with the facts the renderer needs about them, and
 * returns both through inline getters that do no checks.
 */
#pragma once

#include "common/types.h"

#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/vulkan/vulkan_loader.h"

#include <string_view>

class VulkanShader final : public GPUShader
{
public:
  VulkanShader(GPUShaderStage stage, VkShaderModule mod);
  ~VulkanShader() override;

  ALWAYS_INLINE VkShaderModule GetModule() const { return m_module; }

  void SetDebugName(std::string_view name) override;

private:
  VkShaderModule m_module;
};

class VulkanPipeline final : public GPUPipeline
{
public:
  VulkanPipeline(VkPipeline pipeline, Layout layout, u8 vertices_per_primitive, RenderPassFlag render_pass_flags);
  ~VulkanPipeline() override;

  ALWAYS_INLINE VkPipeline GetPipeline() const { return m_pipeline; }
  ALWAYS_INLINE Layout GetLayout() const { return m_layout; }
  ALWAYS_INLINE u8 GetVerticesPerPrimitive() const { return m_vertices_per_primitive; }
  ALWAYS_INLINE RenderPassFlag GetRenderPassFlags() const { return m_render_pass_flags; }

  void SetDebugName(std::string_view name) override;

private:
  /* A VkPipeline handle can't be queried for the state it was built with, so the layout, vertices
     per primitive and render pass flags are stored beside it. */
  VkPipeline m_pipeline;
  Layout m_layout;
  u8 m_vertices_per_primitive;
  RenderPassFlag m_render_pass_flags;
};
