/*
 * Declares the OpenGL shader and pipeline objects, plus the key, hash and item types for two maps:
 * one of vertex arrays, one of programs. A program key embeds a vertex array key, so the same
 * shaders with two vertex layouts give two program entries. A pipeline keeps its program key,
 * program id and an iterator into the vertex array map, along with its own copies of the
 * fixed-function state.
 */
#pragma once

#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/gpu_shader_cache.h"
#include "util/gpu_device/opengl/opengl_loader.h"

#include <cstring>
#include <optional>
#include <string>

class Error;

class OpenGLShader final : public GPUShader
{
public:
  OpenGLShader(GPUShaderStage stage, const GPUShaderCache::CacheIndexKey& key, std::string source);
  ~OpenGLShader() override;

  void SetDebugName(std::string_view name) override;

  // Compiles on first use; a shader that failed once is never compiled again.
  bool Compile(Error* error);

  // Needs an id in m_id, so call it only after Compile() has succeeded; value() fails on an empty
  // optional.
  ALWAYS_INLINE GLuint GetGLId() const { return m_id.value(); }
  ALWAYS_INLINE const GPUShaderCache::CacheIndexKey& GetKey() const { return m_key; }
  ALWAYS_INLINE const std::string& GetSource() const { return m_source; }

private:
  GPUShaderCache::CacheIndexKey m_key;
  std::string m_source;
  std::optional<GLuint> m_id;
  // An empty m_id can't tell "not compiled yet" from "failed"; this flag separates the two.
  bool m_compile_tried = false;
};

class OpenGLPipeline final : public GPUPipeline
{
public:
  static constexpr u32 MAX_VERTEX_ATTRIBUTES = 7;

  struct VertexArrayCacheKey
  {
    VertexAttribute vertex_attributes[MAX_VERTEX_ATTRIBUTES];
    u32 vertex_attribute_stride;
    u32 num_vertex_attributes;

    // Compares raw bytes, including attribute slots past num_vertex_attributes, so unused slots
    // must be filled the same way in every key or equal layouts won't match.
    bool operator==(const VertexArrayCacheKey& rhs) const { return std::memcmp(this, &rhs, sizeof(*this)) == 0; }
  };
  static_assert(sizeof(VertexArrayCacheKey) == 36);

  struct VertexArrayCacheKeyHash
  {
    size_t operator()(const VertexArrayCacheKey& key) const;
  };

  struct ProgramCacheKey
  {
    u8 vs_hash[16];
    u8 gs_hash[16];
    u8 fs_hash[16];
    u32 vs_length;
    u32 gs_length;
    u32 fs_length;
    VertexArrayCacheKey va_key;

    bool operator==(const ProgramCacheKey& rhs) const { return std::memcmp(this, &rhs, sizeof(*this)) == 0; }
  };
  // Three 16-byte hashes, three u32 lengths and the 36-byte layout key: 48 + 12 + 36 = 96. Padding
  // between members would hold unspecified bytes and upset the memcmp.
  static_assert(sizeof(ProgramCacheKey) == 96);

  struct ProgramCacheKeyHash
  {
    size_t operator()(const ProgramCacheKey& key) const;
  };

  struct ProgramCacheItem
  {
    GLuint program_id;
    u32 reference_count;
    GLenum file_format;
    u32 file_offset;
    u32 file_compressed_size;
    u32 file_uncompressed_size;
  };

  struct VertexArrayCacheItem
  {
    GLuint vao_id;
    u32 reference_count;
  };

  using VertexArrayCache = std::unordered_map<VertexArrayCacheKey, VertexArrayCacheItem, VertexArrayCacheKeyHash>;
  using ProgramCache = std::unordered_map<ProgramCacheKey, ProgramCacheItem, ProgramCacheKeyHash>;

  OpenGLPipeline(const ProgramCacheKey& key, GLuint program, VertexArrayCache::const_iterator vao,
                 const RasterizationState& rs, const DepthState& ds, const BlendState& bs, GLenum topology);
  ~OpenGLPipeline() override;

  void SetDebugName(std::string_view name) override;

  static ProgramCacheKey GetProgramCacheKey(const GraphicsConfig& plconfig);

  ALWAYS_INLINE const ProgramCacheKey& GetKey() const { return m_key; }
  ALWAYS_INLINE GLuint GetProgram() const { return m_program; }
  ALWAYS_INLINE VertexArrayCache::const_iterator GetVAO() const { return m_vao; }
  ALWAYS_INLINE const RasterizationState& GetRasterizationState() const { return m_rasterization_state; }
  ALWAYS_INLINE const DepthState& GetDepthState() const { return m_depth_state; }
  ALWAYS_INLINE const BlendState& GetBlendState() const { return m_blend_state; }
  ALWAYS_INLINE GLenum GetTopology() const { return m_topology; }

private:
  ProgramCacheKey m_key;
  // The map entry must outlive this pipeline's use of the iterator, as erasing it leaves the
  // iterator dangling.
  VertexArrayCache::const_iterator m_vao;
  GLuint m_program;
  BlendState m_blend_state;
  RasterizationState m_rasterization_state;
  DepthState m_depth_state;
  GLenum m_topology;
};
