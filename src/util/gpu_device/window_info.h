#pragma once

#include "common/types.h"

#include "util/gpu_device/gpu_texture.h"

#include <optional>

// Where a GPU device presents: the kind of window, its view, and the surface's size, scale, refresh rate and format.
// A plain value record; it owns neither the view nor the layer.
struct WindowInfo
{
  enum class Type : u32
  {
    Surfaceless = 0,
    MacOS = 4,
  };

  Type type = Type::Surfaceless;
  // Opaque display-server connection; kept as given, never read here.
  void* connection = nullptr;
  void* view = nullptr;
  u32 width = 0;
  u32 height = 0;
  // Hz; 0 when unknown.
  float refresh_rate = 0.0f;
  float scale = 1.0f;
  GPUTexture::Format format = GPUTexture::Format::Unknown;
  void* layer = nullptr;

  bool IsSurfaceless() const { return (type == Type::Surfaceless); }

  // Forgets the window and its surface; the connection stays.
  void SetSurfaceless();

  // The refresh rate of the display the window is on, when the platform can tell.
  std::optional<float> QueryRefreshRateForWindow() const;
};
