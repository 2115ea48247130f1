/*
 * Static helpers take an OpenGLDevice and read or change its members directly, so a test can force
 * a condition or inspect state without going through the device's own calls.
 */
#pragma once

#include "util/gpu_device/opengl/opengl_device.h"

// What the OpenGL device tests reach inside the device.
struct OpenGLDeviceTestAccess
{
  // Writes only the two recorded numbers; no surface is resized here.
  static void SetWindow(OpenGLDevice& dev, u32 width, u32 height)
  {
    dev.m_window_info.width = width;
    dev.m_window_info.height = height;
  }
  static OpenGLStreamBuffer* UploadStream(OpenGLDevice& dev) { return dev.m_texture_stream_buffer.get(); }
  static GLuint CurrentFramebuffer(const OpenGLDevice& dev) { return dev.m_current_fbo; }
  static size_t FramebufferCacheSize(const OpenGLDevice& dev) { return dev.m_framebuffer_manager.GetSize(); }
  static void SetPBOUploadsDisabled(OpenGLDevice& dev, bool disabled) { dev.m_disable_pbo = disabled; }
  static void SetAsyncDownloadDisabled(OpenGLDevice& dev, bool disabled) { dev.m_disable_async_download = disabled; }
  // UploadStream() returns null after this, for as long as the device has no other stream.
  static void DropUploadStream(OpenGLDevice& dev) { dev.m_texture_stream_buffer.reset(); }
  // Changes through this reference act on the device itself and stay until they are written back.
  static GPUDevice::DeviceFeatures& Features(OpenGLDevice& dev) { return dev.m_features; }
  static void SetMaxShaderStorageBlockSize(OpenGLDevice& dev, s64 size) { dev.m_max_shader_storage_block_size = size; }
};
