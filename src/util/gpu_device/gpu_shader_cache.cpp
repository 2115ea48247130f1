#include "util/gpu_device/gpu_shader_cache.h"

#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/md5_digest.h"

#include "util/gpu_device/gpu_device.h"

#include <unistd.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <cerrno>
#include <cstring>

LOG_CHANNEL(GPUShaderCache);

namespace
{
#pragma pack(push, 1)
struct CacheIndexRecord
{
  u8 shader_type;
  u8 shader_language;
  u8 unused[2];
  u32 source_length;
  u8 source_hash[16];
  u8 entry_point_hash[16];
  u32 file_offset;
  u32 compressed_size;
  u32 uncompressed_size;
};
#pragma pack(pop)
static_assert(sizeof(CacheIndexRecord) == GPUShaderCache::INDEX_RECORD_SIZE);
} // namespace

bool GPUShaderCache::CacheIndexKey::operator==(const CacheIndexKey& key) const
{
  return (std::memcmp(this, &key, sizeof(*this)) == 0);
}

bool GPUShaderCache::CacheIndexKey::operator!=(const CacheIndexKey& key) const
{
  return !(*this == key);
}

size_t GPUShaderCache::CacheIndexEntryHash::operator()(const CacheIndexKey& e) const noexcept
{
  // The digests are already well mixed.
  u64 a, b;
  std::memcpy(&a, e.source_hash, sizeof(a));
  std::memcpy(&b, e.entry_point_hash, sizeof(b));
  return static_cast<size_t>(a ^ (b * 0x9E3779B97F4A7C15ull) ^ e.source_length ^
                             (static_cast<u64>(e.shader_type) << 56) ^ (static_cast<u64>(e.shader_language) << 48));
}

GPUShaderCache::GPUShaderCache() = default;

GPUShaderCache::~GPUShaderCache()
{
  Close();
}

bool GPUShaderCache::Open(std::string_view base_filename, u32 version)
{
  m_base_filename = base_filename;
  m_version = version;

  if (base_filename.empty())
    return true;

  const std::string index_filename = fmt::format("{}.idx", m_base_filename);
  const std::string blob_filename = fmt::format("{}.bin", m_base_filename);
  return ReadExisting(index_filename, blob_filename);
}

bool GPUShaderCache::Create()
{
  const std::string index_filename = fmt::format("{}.idx", m_base_filename);
  const std::string blob_filename = fmt::format("{}.bin", m_base_filename);
  return CreateNew(index_filename, blob_filename);
}

void GPUShaderCache::Close()
{
  if (m_index_file)
  {
    std::fclose(m_index_file);
    m_index_file = nullptr;
  }
  if (m_blob_file)
  {
    std::fclose(m_blob_file);
    m_blob_file = nullptr;
  }
}

void GPUShaderCache::Clear()
{
  if (!IsOpen())
    return;

  Close();

  WARNING_LOG("Clearing shader cache at {}.", m_base_filename);

  const std::string index_filename = fmt::format("{}.idx", m_base_filename);
  const std::string blob_filename = fmt::format("{}.bin", m_base_filename);
  m_index.clear();
  CreateNew(index_filename, blob_filename);
}

bool GPUShaderCache::CreateNew(const std::string& index_filename, const std::string& blob_filename)
{
  if (FileSystem::FileExists(index_filename.c_str()))
  {
    WARNING_LOG("Removing existing index file '{}'", index_filename);
    FileSystem::DeleteFile(index_filename.c_str());
  }
  if (FileSystem::FileExists(blob_filename.c_str()))
  {
    WARNING_LOG("Removing existing blob file '{}'", blob_filename);
    FileSystem::DeleteFile(blob_filename.c_str());
  }

  m_index_file = FileSystem::OpenCFile(index_filename.c_str(), "wb");
  if (!m_index_file)
  {
    ERROR_LOG("Failed to open index file '{}' for writing", index_filename);
    return false;
  }

  const u32 file_version = m_version;
  if (std::fwrite(&file_version, sizeof(file_version), 1, m_index_file) != 1 || std::fflush(m_index_file) != 0)
  {
    ERROR_LOG("Failed to write version to index file '{}'", index_filename);
    std::fclose(m_index_file);
    m_index_file = nullptr;
    FileSystem::DeleteFile(index_filename.c_str());
    return false;
  }

  m_blob_file = FileSystem::OpenCFile(blob_filename.c_str(), "w+b");
  if (!m_blob_file)
  {
    ERROR_LOG("Failed to open blob file '{}' for writing", blob_filename);
    std::fclose(m_index_file);
    m_index_file = nullptr;
    FileSystem::DeleteFile(index_filename.c_str());
    return false;
  }

  return true;
}

bool GPUShaderCache::ReadExisting(const std::string& index_filename, const std::string& blob_filename)
{
  m_index_file = FileSystem::OpenCFile(index_filename.c_str(), "r+b");
  if (!m_index_file)
  {
    // Another instance holding the files should not make this one throw them away.
    if (errno == EACCES)
    {
      WARNING_LOG("Failed to open shader cache index with EACCES, are you running two instances?");
      return true;
    }

    return false;
  }

  u32 file_version = 0;
  if (std::fread(&file_version, sizeof(file_version), 1, m_index_file) != 1 || file_version != m_version)
  {
    ERROR_LOG("Bad file/data version in '{}'", index_filename);
    std::fclose(m_index_file);
    m_index_file = nullptr;
    return false;
  }

  m_blob_file = FileSystem::OpenCFile(blob_filename.c_str(), "a+b");
  if (!m_blob_file)
  {
    ERROR_LOG("Blob file '{}' is missing", blob_filename);
    std::fclose(m_index_file);
    m_index_file = nullptr;
    return false;
  }

  FileSystem::FSeek64(m_blob_file, 0, SEEK_END);
  const s64 blob_size = FileSystem::FTell64(m_blob_file);

  u32 whole_records = 0;
  for (;;)
  {
    CacheIndexRecord record;
    if (std::fread(&record, sizeof(record), 1, m_index_file) != 1)
      break;

    // A record that reaches past the blob, or claims a binary no shader has, is damage.
    if ((static_cast<s64>(record.file_offset) + record.compressed_size) > blob_size ||
        record.uncompressed_size > MAX_SHADER_SIZE)
    {
      break;
    }

    whole_records++;

    CacheIndexKey key;
    std::memset(&key, 0, sizeof(key));
    key.shader_type = record.shader_type;
    key.shader_language = record.shader_language;
    key.source_length = record.source_length;
    std::memcpy(key.source_hash, record.source_hash, sizeof(key.source_hash));
    std::memcpy(key.entry_point_hash, record.entry_point_hash, sizeof(key.entry_point_hash));

    const CacheIndexData data{record.file_offset, record.compressed_size, record.uncompressed_size};
    m_index.emplace(key, data);
  }

  if (std::feof(m_index_file))
  {
    // Cut a partial last record, so that new records stay on the record grid.
    const s64 valid_size = sizeof(u32) + static_cast<s64>(whole_records) * INDEX_RECORD_SIZE;
    std::fflush(m_index_file);
    if (FileSystem::FSize64(m_index_file) != valid_size && ftruncate(fileno(m_index_file), valid_size) != 0)
      WARNING_LOG("Failed to cut the partial record of '{}'", index_filename);
    std::clearerr(m_index_file);
    FileSystem::FSeek64(m_index_file, 0, SEEK_END);

    DEV_LOG("Read {} entries from '{}'", m_index.size(), index_filename);
    return true;
  }

  ERROR_LOG("Failed to read entry from '{}', corrupt file?", index_filename);
  m_index.clear();
  std::fclose(m_blob_file);
  m_blob_file = nullptr;
  std::fclose(m_index_file);
  m_index_file = nullptr;
  return false;
}

GPUShaderCache::CacheIndexKey GPUShaderCache::GetCacheKey(GPUShaderStage stage, GPUShaderLanguage language,
                                                          std::string_view shader_code, std::string_view entry_point)
{
  CacheIndexKey key;
  std::memset(&key, 0, sizeof(key));
  key.shader_type = static_cast<u8>(stage);
  key.shader_language = static_cast<u8>(language);
  key.source_length = static_cast<u32>(shader_code.length());

  MD5Digest digest;
  digest.Update(shader_code.data(), static_cast<u32>(shader_code.length()));
  digest.Final(key.source_hash);

  digest.Reset();
  digest.Update(entry_point.data(), static_cast<u32>(entry_point.length()));
  digest.Final(key.entry_point_hash);

  return key;
}

bool GPUShaderCache::Lookup(const CacheIndexKey& key, DynamicHeapArray<u8>* binary)
{
  const auto iter = m_index.find(key);
  if (iter == m_index.end())
    return false;

  const CacheIndexData& data = iter->second;
  const char* stage_name = GPUShader::GetStageName(static_cast<GPUShaderStage>(key.shader_type));
  binary->resize(data.uncompressed_size);

  DynamicHeapArray<u8> compressed_data(data.compressed_size);
  if (!m_blob_file || FileSystem::FSeek64(m_blob_file, data.file_offset, SEEK_SET) != 0 ||
      std::fread(compressed_data.data(), data.compressed_size, 1, m_blob_file) != 1)
  {
    ERROR_LOG("Read {} byte {} shader from file failed", data.compressed_size, stage_name);
    return false;
  }

  const size_t decompress_result =
      ZSTD_decompress(binary->data(), binary->size(), compressed_data.data(), compressed_data.size());
  if (ZSTD_isError(decompress_result))
  {
    ERROR_LOG("Failed to decompress shader: {}", ZSTD_getErrorName(decompress_result));
    return false;
  }

  return true;
}

bool GPUShaderCache::Insert(const CacheIndexKey& key, const void* data, u32 data_size)
{
  const char* stage_name = GPUShader::GetStageName(static_cast<GPUShaderStage>(key.shader_type));

  DynamicHeapArray<u8> compress_buffer(ZSTD_compressBound(data_size));
  const size_t compress_result =
      ZSTD_compress(compress_buffer.data(), compress_buffer.size(), data, data_size, ZSTD_CLEVEL_DEFAULT);
  if (ZSTD_isError(compress_result))
  {
    ERROR_LOG("Failed to compress shader: {}", ZSTD_getErrorName(compress_result));
    return false;
  }

  if (!m_blob_file || FileSystem::FSeek64(m_blob_file, 0, SEEK_END) != 0)
    return false;

  CacheIndexData idata;
  idata.file_offset = static_cast<u32>(FileSystem::FTell64(m_blob_file));
  idata.compressed_size = static_cast<u32>(compress_result);
  idata.uncompressed_size = data_size;

  CacheIndexRecord record;
  std::memset(&record, 0, sizeof(record));
  record.shader_type = key.shader_type;
  record.shader_language = key.shader_language;
  record.source_length = key.source_length;
  std::memcpy(record.source_hash, key.source_hash, sizeof(key.source_hash));
  std::memcpy(record.entry_point_hash, key.entry_point_hash, sizeof(key.entry_point_hash));
  record.file_offset = idata.file_offset;
  record.compressed_size = idata.compressed_size;
  record.uncompressed_size = idata.uncompressed_size;

  if (std::fwrite(compress_buffer.data(), compress_result, 1, m_blob_file) != 1 || std::fflush(m_blob_file) != 0 ||
      !m_index_file || std::fwrite(&record, sizeof(record), 1, m_index_file) != 1 || std::fflush(m_index_file) != 0)
  {
    ERROR_LOG("Failed to write {} byte {} shader blob to file", data_size, stage_name);
    return false;
  }

  DEV_LOG("Cached compressed {} shader: {} -> {} bytes", stage_name, data_size, compress_result);
  m_index.emplace(key, idata);
  return true;
}
