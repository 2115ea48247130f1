#pragma once

#include "util/gpu_device/gpu_device.h"

// A pipeline that draws one full-screen triangle from the vertex index: no vertex input, no culling, no depth
// tests, one sample. Tests and benchmarks change what they need on the result.
inline GPUPipeline::GraphicsConfig
ScreenQuadPipelineConfig(GPUShader* vs, GPUShader* fs,
                         GPUPipeline::Layout layout = GPUPipeline::Layout::SingleTextureAndPushConstants,
                         GPUTexture::Format color_format = GPUTexture::Format::RGBA8,
                         GPUTexture::Format depth_format = GPUTexture::Format::Unknown)
{
  GPUPipeline::GraphicsConfig config = {};
  config.layout = layout;
  config.primitive = GPUPipeline::Topology::Triangles;
  config.rasterization = GPUPipeline::RasterizationState::GetNoCullState();
  config.depth = GPUPipeline::DepthState::GetNoTestsState();
  config.blend = GPUPipeline::BlendState::GetNoBlendingState();
  config.vertex_shader = vs;
  config.fragment_shader = fs;
  config.SetTargetFormats(color_format, depth_format);
  config.samples = 1;
  return config;
}
