#pragma once

#include "common/types.h"

#include "util/gpu_device/gpu_device.h"

#include <unordered_map>

// Keys of the framebuffer-object cache, shared by every instantiation.
class GPUFramebufferManagerBase
{
public:
  // Compared and hashed bytewise: unused colour entries must be null.
  struct Key
  {
    GPUTexture* rts[GPUDevice::MAX_RENDER_TARGETS];
    GPUTexture* ds;
    u32 num_rts;
    u32 flags;

    bool operator==(const Key& rhs) const;
    bool operator!=(const Key& rhs) const;

    bool ContainsRT(const GPUTexture* tex) const;

    static Key Make(GPUTexture* const* rts, u32 num_rts, GPUTexture* ds, u32 flags);
  };
  static_assert(sizeof(Key) == 48);

  struct KeyHash
  {
    size_t operator()(const Key& key) const;
  };
};

// One framebuffer object per combination of bound targets, made on first use and dropped with its textures. The
// factory returns an empty handle (0 or null) on failure, which is not cached.
template<typename FBType, FBType (*FactoryFunc)(GPUTexture* const* rts, u32 num_rts, GPUTexture* ds, u32 flags),
         void (*DestroyFunc)(FBType fbo)>
class GPUFramebufferManager : public GPUFramebufferManagerBase
{
public:
  GPUFramebufferManager() = default;
  ~GPUFramebufferManager() { Clear(); }

  GPUFramebufferManager(const GPUFramebufferManager&) = delete;
  GPUFramebufferManager& operator=(const GPUFramebufferManager&) = delete;

  size_t GetSize() const { return m_map.size(); }

  // The cached object for these targets, or a new one; possibly empty, which the caller reports.
  FBType Lookup(GPUTexture* const* rts, u32 num_rts, GPUTexture* ds, u32 flags)
  {
    const Key key = Key::Make(rts, num_rts, ds, flags);
    auto it = m_map.find(key);
    if (it != m_map.end())
      return it->second;

    const FBType fbo = FactoryFunc(rts, num_rts, ds, flags);
    if (fbo != FBType{})
      m_map.emplace(key, fbo);
    return fbo;
  }

  void RemoveRTReferences(const GPUTexture* tex)
  {
    RemoveIf([tex](const Key& key) { return key.ContainsRT(tex); });
  }

  void RemoveDSReferences(const GPUTexture* tex)
  {
    RemoveIf([tex](const Key& key) { return key.ds == tex; });
  }

  void Clear()
  {
    for (const auto& [key, fbo] : m_map)
    {
      if (fbo != FBType{})
        DestroyFunc(fbo);
    }
    m_map.clear();
  }

private:
  template<typename Pred>
  void RemoveIf(const Pred& pred)
  {
    for (auto it = m_map.begin(); it != m_map.end();)
    {
      if (pred(it->first))
      {
        if (it->second != FBType{})
          DestroyFunc(it->second);
        it = m_map.erase(it);
      }
      else
      {
        ++it;
      }
    }
  }

  std::unordered_map<Key, FBType, KeyHash> m_map;
};
