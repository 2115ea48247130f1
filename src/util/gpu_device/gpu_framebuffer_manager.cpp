#include "util/gpu_device/gpu_framebuffer_manager.h"

#include <xxhash.h>

#include <cstring>

bool GPUFramebufferManagerBase::Key::operator==(const Key& rhs) const
{
  return (std::memcmp(this, &rhs, sizeof(*this)) == 0);
}

bool GPUFramebufferManagerBase::Key::operator!=(const Key& rhs) const
{
  return !(*this == rhs);
}

bool GPUFramebufferManagerBase::Key::ContainsRT(const GPUTexture* tex) const
{
  for (const GPUTexture* rt : rts)
  {
    if (rt == tex)
      return true;
  }
  return false;
}

GPUFramebufferManagerBase::Key GPUFramebufferManagerBase::Key::Make(GPUTexture* const* rts, u32 num_rts, GPUTexture* ds,
                                                                    u32 flags)
{
  Key key;
  std::memset(&key, 0, sizeof(key));
  for (u32 i = 0; i < num_rts && i < GPUDevice::MAX_RENDER_TARGETS; i++)
    key.rts[i] = rts[i];
  key.ds = ds;
  key.num_rts = num_rts;
  key.flags = flags;
  return key;
}

size_t GPUFramebufferManagerBase::KeyHash::operator()(const Key& key) const
{
  return static_cast<size_t>(XXH3_64bits(&key, sizeof(key)));
}
