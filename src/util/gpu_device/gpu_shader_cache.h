#pragma once

#include "common/heap_array.h"
#include "common/types.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>

enum class GPUShaderStage : u8;
enum class GPUShaderLanguage : u8;

// Compiled shader binaries kept on disk between runs: an index of fixed-size records and a blob file of zstd frames.
class GPUShaderCache
{
public:
  struct alignas(8) CacheIndexKey
  {
    u8 shader_type;
    u8 shader_language;
    u8 unused[2];
    u32 source_length;
    u8 source_hash[16];
    u8 entry_point_hash[16];

    bool operator==(const CacheIndexKey& key) const;
    bool operator!=(const CacheIndexKey& key) const;
  };
  static_assert(sizeof(CacheIndexKey) == 40);

  struct CacheIndexEntryHash
  {
    size_t operator()(const CacheIndexKey& e) const noexcept;
  };

  struct CacheIndexData
  {
    u32 file_offset;
    u32 compressed_size;
    u32 uncompressed_size;
  };

  // Bytes of one index record: the key, then the data.
  static constexpr u32 INDEX_RECORD_SIZE = 52;
  // A cached shader binary is never larger than this; a record claiming more is damage.
  static constexpr u32 MAX_SHADER_SIZE = 64 * 1024 * 1024;

  GPUShaderCache();
  ~GPUShaderCache();

  GPUShaderCache(const GPUShaderCache&) = delete;
  GPUShaderCache& operator=(const GPUShaderCache&) = delete;

  ALWAYS_INLINE const std::string& GetBaseFilename() const { return m_base_filename; }
  ALWAYS_INLINE u32 GetVersion() const { return m_version; }
  ALWAYS_INLINE bool IsOpen() const { return (m_index_file != nullptr); }

  // An empty name succeeds at once without files.
  bool Open(std::string_view base_filename, u32 version);
  bool Create();
  void Close();
  void Clear();

  static CacheIndexKey GetCacheKey(GPUShaderStage stage, GPUShaderLanguage language, std::string_view shader_code,
                                   std::string_view entry_point);

  bool Lookup(const CacheIndexKey& key, DynamicHeapArray<u8>* binary);
  bool Insert(const CacheIndexKey& key, const void* data, u32 data_size);

private:
  using CacheIndex = std::unordered_map<CacheIndexKey, CacheIndexData, CacheIndexEntryHash>;

  bool CreateNew(const std::string& index_filename, const std::string& blob_filename);
  bool ReadExisting(const std::string& index_filename, const std::string& blob_filename);

  CacheIndex m_index;

  std::string m_base_filename;
  u32 m_version = 0;

  std::FILE* m_index_file = nullptr;
  std::FILE* m_blob_file = nullptr;
};
