#include "util/gpu_device/opengl/opengl_pipeline.h"

#include "common/assert.h"
#include "common/error.h"
#include "common/file_system.h"
#include "common/heap_array.h"
#include "common/log.h"

#include "util/gpu_device/opengl/opengl_device.h"
#include "util/gpu_device/shadergen.h"

#include <fmt/format.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>

LOG_CHANNEL(OpenGLDevice);

namespace
{

struct PipelineDiskCacheFooter
{
  u32 version;
  u32 num_programs;
  char driver_vendor[128];
  char driver_renderer[128];
  char driver_version[128];
};
static_assert(sizeof(PipelineDiskCacheFooter) == 392);

struct PipelineDiskCacheIndexEntry
{
  OpenGLPipeline::ProgramCacheKey key;
  u32 format;
  u32 offset;
  u32 uncompressed_size;
  u32 compressed_size;
};
static_assert(sizeof(PipelineDiskCacheIndexEntry) == 112);

// No program binary comes near this; an entry claiming more is damage, not a program.
constexpr u32 MAX_PROGRAM_BINARY_SIZE = 64 * 1024 * 1024;

template<typename T>
void HashCombine(size_t& seed, const T& value)
{
  seed ^= std::hash<T>{}(value) + 0x9E3779B9u + (seed << 6) + (seed >> 2);
}

void HashVertexArrayKey(size_t& h, const OpenGLPipeline::VertexArrayCacheKey& k)
{
  HashCombine(h, k.num_vertex_attributes);
  HashCombine(h, k.vertex_attribute_stride);
  for (const GPUPipeline::VertexAttribute& va : k.vertex_attributes)
    HashCombine(h, va.key);
}

void HashDigest(size_t& h, const u8* digest)
{
  u64 lo, hi;
  std::memcpy(&lo, digest, sizeof(lo));
  std::memcpy(&hi, digest + 8, sizeof(hi));
  HashCombine(h, lo);
  HashCombine(h, hi);
}

GLenum GetGLShaderType(GPUShaderStage stage)
{
  switch (stage)
  {
  case GPUShaderStage::Vertex:
    return GL_VERTEX_SHADER;
  case GPUShaderStage::Fragment:
    return GL_FRAGMENT_SHADER;
  case GPUShaderStage::Geometry:
    return GL_GEOMETRY_SHADER;
  case GPUShaderStage::Compute:
  default:
    return GL_COMPUTE_SHADER;
  }
}

u32 GetLayoutTextureCount(GPUPipeline::Layout layout)
{
  return (layout == GPUPipeline::Layout::MultiTextureAndUBO ||
          layout == GPUPipeline::Layout::MultiTextureAndPushConstants)
             ? GPUDevice::MAX_TEXTURE_SAMPLERS
             : 1;
}

void FillFooter(PipelineDiskCacheFooter* footer, u32 version)
{
  std::memset(footer, 0, sizeof(*footer));
  footer->version = version;
  const auto copy = [](char* dst, GLenum name)
  {
    const char* str = reinterpret_cast<const char*>(glGetString(name));
    if (str)
      std::strncpy(dst, str, 127);
    dst[127] = '\0';
  };
  copy(footer->driver_vendor, GL_VENDOR);
  copy(footer->driver_renderer, GL_RENDERER);
  copy(footer->driver_version, GL_VERSION);
}

bool FooterMatches(const PipelineDiskCacheFooter& a, const PipelineDiskCacheFooter& b)
{
  return (a.version == b.version && std::strncmp(a.driver_vendor, b.driver_vendor, 128) == 0 &&
          std::strncmp(a.driver_renderer, b.driver_renderer, 128) == 0 &&
          std::strncmp(a.driver_version, b.driver_version, 128) == 0);
}

} // namespace

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Shaders
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

OpenGLShader::OpenGLShader(GPUShaderStage stage, const GPUShaderCache::CacheIndexKey& key, std::string source)
    : GPUShader(stage), m_key(key), m_source(std::move(source))
{
}

OpenGLShader::~OpenGLShader()
{
  if (m_id.has_value())
    glDeleteShader(m_id.value());
}

void OpenGLShader::SetDebugName(std::string_view name) {}

bool OpenGLShader::Compile(Error* error)
{
  if (m_compile_tried)
  {
    if (m_id.has_value())
      return true;

    Error::SetStringView(error, "Shader previously failed to compile.");
    return false;
  }

  m_compile_tried = true;

  glGetError();

  const GLuint shader = glCreateShader(GetGLShaderType(m_stage));
  if (const GLenum err = glGetError(); err != GL_NO_ERROR)
  {
    ERROR_LOG("glCreateShader() failed: {}", err);
    OpenGLDevice::SetErrorObject(error, "glCreateShader() failed: ", err);
    return false;
  }

  const GLchar* string = m_source.data();
  const GLint length = static_cast<GLint>(m_source.length());
  glShaderSource(shader, 1, &string, &length);
  glCompileShader(shader);

  GLint status = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);

  GLint info_log_length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &info_log_length);

  if (status == GL_FALSE || info_log_length > 0)
  {
    std::string info_log;
    info_log.resize(static_cast<size_t>(info_log_length) + 1);
    glGetShaderInfoLog(shader, info_log_length, &info_log_length, info_log.data());
    info_log.resize(static_cast<size_t>(std::max(info_log_length, 0)));

    if (status != GL_TRUE)
    {
      ERROR_LOG("Shader failed to compile:\n{}", info_log);
      Error::SetStringFmt(error, "Shader failed to compile:\n{}", info_log);
      GPUDevice::DumpBadShader(m_source, info_log);
      glDeleteShader(shader);
      return false;
    }

    ERROR_LOG("Shader compiled with warnings:\n{}", info_log);
  }

  m_id = shader;
  return true;
}

std::unique_ptr<GPUShader> OpenGLDevice::CreateShaderFromBinary(GPUShaderStage stage, std::span<const u8> data,
                                                                Error* error)
{
  Error::SetStringView(error, "Not supported.");
  return {};
}

std::unique_ptr<GPUShader> OpenGLDevice::CreateShaderFromSource(GPUShaderStage stage, GPUShaderLanguage language,
                                                                std::string_view source, const char* entry_point,
                                                                DynamicHeapArray<u8>* out_binary, Error* error)
{
  const GPUShaderLanguage expected_language = IsGLES() ? GPUShaderLanguage::GLSLES : GPUShaderLanguage::GLSL;
  if (language != expected_language)
  {
    return TranspileAndCreateShaderFromSource(stage, language, source, entry_point, expected_language,
                                              ShaderGen::GetGLSLVersion(GetRenderAPI()), out_binary, error);
  }

  if (std::strcmp(entry_point, "main") != 0)
  {
    ERROR_LOG("Entry point must be 'main', but got '{}' instead.", entry_point);
    Error::SetStringFmt(error, "Entry point must be 'main', but got '{}' instead.", entry_point);
    return {};
  }

  return std::make_unique<OpenGLShader>(stage, GPUShaderCache::GetCacheKey(stage, language, source, entry_point),
                                        std::string(source));
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Pipelines
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

size_t OpenGLPipeline::VertexArrayCacheKeyHash::operator()(const VertexArrayCacheKey& key) const
{
  size_t h = 0;
  HashVertexArrayKey(h, key);
  return h;
}

size_t OpenGLPipeline::ProgramCacheKeyHash::operator()(const ProgramCacheKey& key) const
{
  size_t h = 0;
  HashVertexArrayKey(h, key.va_key);
  HashDigest(h, key.vs_hash);
  HashCombine(h, key.vs_length);
  HashDigest(h, key.fs_hash);
  HashCombine(h, key.fs_length);
  HashDigest(h, key.gs_hash);
  HashCombine(h, key.gs_length);
  return h;
}

OpenGLPipeline::ProgramCacheKey OpenGLPipeline::GetProgramCacheKey(const GraphicsConfig& plconfig)
{
  Assert(plconfig.input_layout.vertex_attributes.size() <= MAX_VERTEX_ATTRIBUTES);

  const GPUShaderCache::CacheIndexKey& vs_key = static_cast<const OpenGLShader*>(plconfig.vertex_shader)->GetKey();
  const GPUShaderCache::CacheIndexKey& fs_key = static_cast<const OpenGLShader*>(plconfig.fragment_shader)->GetKey();

  ProgramCacheKey ret;
  std::memset(&ret, 0, sizeof(ret));
  std::memcpy(ret.vs_hash, vs_key.source_hash, sizeof(ret.vs_hash));
  std::memcpy(ret.fs_hash, fs_key.source_hash, sizeof(ret.fs_hash));
  ret.vs_length = vs_key.source_length;
  ret.fs_length = fs_key.source_length;
  if (plconfig.geometry_shader)
  {
    const GPUShaderCache::CacheIndexKey& gs_key = static_cast<const OpenGLShader*>(plconfig.geometry_shader)->GetKey();
    std::memcpy(ret.gs_hash, gs_key.source_hash, sizeof(ret.gs_hash));
    ret.gs_length = gs_key.source_length;
  }

  ret.va_key.num_vertex_attributes = static_cast<u32>(plconfig.input_layout.vertex_attributes.size());
  ret.va_key.vertex_attribute_stride = (ret.va_key.num_vertex_attributes > 0) ? plconfig.input_layout.vertex_stride : 0;
  for (u32 i = 0; i < ret.va_key.num_vertex_attributes; i++)
    ret.va_key.vertex_attributes[i] = plconfig.input_layout.vertex_attributes[i];

  return ret;
}

OpenGLPipeline::OpenGLPipeline(const ProgramCacheKey& key, GLuint program, VertexArrayCache::const_iterator vao,
                               const RasterizationState& rs, const DepthState& ds, const BlendState& bs,
                               GLenum topology)
    : m_key(key), m_vao(vao), m_program(program), m_blend_state(bs), m_rasterization_state(rs), m_depth_state(ds),
      m_topology(topology)
{
}

OpenGLPipeline::~OpenGLPipeline()
{
  OpenGLDevice& dev = OpenGLDevice::GetInstance();
  dev.UnbindPipeline(this);
  dev.UnrefProgram(m_key);
  dev.UnrefVAO(m_key.va_key);
}

void OpenGLPipeline::SetDebugName(std::string_view name) {}

std::unique_ptr<GPUPipeline> OpenGLDevice::CreatePipeline(const GPUPipeline::GraphicsConfig& config, Error* error)
{
  if (!config.vertex_shader || !config.fragment_shader)
  {
    Error::SetStringView(error, "Pipelines need a vertex and a fragment shader.");
    return {};
  }

  const OpenGLPipeline::ProgramCacheKey pkey = OpenGLPipeline::GetProgramCacheKey(config);

  const GLuint program_id = LookupProgramCache(pkey, config, error);
  if (program_id == 0)
    return {};

  const OpenGLPipeline::VertexArrayCache::const_iterator vao = LookupVAOCache(pkey.va_key, error);
  if (vao == m_vao_cache.cend())
  {
    UnrefProgram(pkey);
    return {};
  }

  static constexpr std::array<GLenum, static_cast<u32>(GPUPipeline::Topology::MaxCount)> primitives = {{
      GL_POINTS,
      GL_LINES,
      GL_TRIANGLES,
      GL_TRIANGLE_STRIP,
  }};

  return std::make_unique<OpenGLPipeline>(pkey, program_id, vao, config.rasterization, config.depth, config.blend,
                                          primitives[static_cast<u8>(config.primitive)]);
}

GLuint OpenGLDevice::LookupProgramCache(const OpenGLPipeline::ProgramCacheKey& key,
                                        const GPUPipeline::GraphicsConfig& plconfig, Error* error)
{
  auto it = m_program_cache.find(key);
  if (it != m_program_cache.end())
  {
    if (it->second.program_id != 0)
    {
      it->second.reference_count++;
      return it->second.program_id;
    }

    if (it->second.file_uncompressed_size > 0)
    {
      it->second.program_id = CreateProgramFromPipelineCache(it->second, plconfig);
      if (it->second.program_id != 0)
      {
        it->second.reference_count++;
        return it->second.program_id;
      }

      ERROR_LOG("Failed to create program from binary.");
      m_program_cache.erase(it);
      DiscardPipelineCache();
    }
  }

  const GLuint program_id = CompileProgram(plconfig, error);
  if (program_id == 0)
    return 0;

  OpenGLPipeline::ProgramCacheItem item = {};
  item.program_id = program_id;
  item.reference_count = 1;
  if (m_pipeline_disk_cache_file)
    AddToPipelineCache(&item);

  m_program_cache.emplace(key, item);
  return program_id;
}

GLuint OpenGLDevice::CompileProgram(const GPUPipeline::GraphicsConfig& plconfig, Error* error)
{
  OpenGLShader* vertex_shader = static_cast<OpenGLShader*>(plconfig.vertex_shader);
  OpenGLShader* fragment_shader = static_cast<OpenGLShader*>(plconfig.fragment_shader);
  OpenGLShader* geometry_shader = static_cast<OpenGLShader*>(plconfig.geometry_shader);
  if (!vertex_shader || !fragment_shader || !vertex_shader->Compile(error) || !fragment_shader->Compile(error) ||
      (geometry_shader && !geometry_shader->Compile(error)))
  {
    return 0;
  }

  glGetError();
  const GLuint program_id = glCreateProgram();
  if (const GLenum err = glGetError(); err != GL_NO_ERROR)
  {
    SetErrorObject(error, "glCreateProgram() failed: ", err);
    return 0;
  }

  if (m_pipeline_disk_cache_file)
    glProgramParameteri(program_id, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);

  Assert(plconfig.vertex_shader && plconfig.fragment_shader);
  glAttachShader(program_id, vertex_shader->GetGLId());
  glAttachShader(program_id, fragment_shader->GetGLId());
  if (geometry_shader)
    glAttachShader(program_id, geometry_shader->GetGLId());

  if (!ShaderGen::UseGLSLBindingLayout())
  {
    static constexpr std::array<const char*, static_cast<u8>(GPUPipeline::VertexAttribute::Semantic::MaxCount)>
        semantics = {{"a_pos", "a_tex", "a_col"}};
    for (u32 i = 0; i < static_cast<u32>(plconfig.input_layout.vertex_attributes.size()); i++)
    {
      const GPUPipeline::VertexAttribute& va = plconfig.input_layout.vertex_attributes[i];
      if (va.GetSemantic() == GPUPipeline::VertexAttribute::Semantic::Position && va.GetSemanticIndex() == 0)
      {
        glBindAttribLocation(program_id, i, "a_pos");
      }
      else
      {
        const std::string name =
            fmt::format("{}{}", semantics[static_cast<u8>(va.GetSemantic())], va.GetSemanticIndex());
        glBindAttribLocation(program_id, i, name.c_str());
      }
    }

    glBindFragDataLocation(program_id, 0, "o_col0");
    if (m_features.dual_source_blend)
    {
      if (GLAD_GL_VERSION_3_3 || GLAD_GL_ARB_blend_func_extended)
        glBindFragDataLocationIndexed(program_id, 1, 0, "o_col1");
      else if (GLAD_GL_EXT_blend_func_extended)
        glBindFragDataLocationIndexedEXT(program_id, 1, 0, "o_col1");
    }
  }

  glLinkProgram(program_id);

  GLint status = GL_FALSE;
  glGetProgramiv(program_id, GL_LINK_STATUS, &status);

  GLint info_log_length = 0;
  glGetProgramiv(program_id, GL_INFO_LOG_LENGTH, &info_log_length);

  if (status == GL_FALSE || info_log_length > 0)
  {
    std::string info_log;
    info_log.resize(static_cast<size_t>(info_log_length) + 1);
    glGetProgramInfoLog(program_id, info_log_length, &info_log_length, info_log.data());
    info_log.resize(static_cast<size_t>(std::max(info_log_length, 0)));

    if (status != GL_TRUE)
    {
      std::string sources = "########## VERTEX SHADER ##########\n";
      sources += vertex_shader->GetSource();
      if (geometry_shader)
      {
        sources += "\n########## GEOMETRY SHADER ##########\n";
        sources += geometry_shader->GetSource();
      }
      sources += "\n########## FRAGMENT SHADER ##########\n";
      sources += fragment_shader->GetSource();
      sources += "\n#####################################\n";
      DumpBadShader(sources, info_log);

      ERROR_LOG("Program failed to link:\n{}", info_log);
      Error::SetStringFmt(error, "Program failed to link:\n{}", info_log);
      glDeleteProgram(program_id);
      return 0;
    }

    ERROR_LOG("Program linked with warnings:\n{}", info_log);
  }

  PostLinkProgram(plconfig, program_id);
  return program_id;
}

void OpenGLDevice::PostLinkProgram(const GPUPipeline::GraphicsConfig& plconfig, GLuint program_id)
{
  if (ShaderGen::UseGLSLBindingLayout())
    return;

  const GLuint ubo_index = glGetUniformBlockIndex(program_id, "UBOBlock");
  if (ubo_index != GL_INVALID_INDEX)
    glUniformBlockBinding(program_id, ubo_index, 0);

  glUseProgram(program_id);
  const u32 num_textures = std::max<u32>(GetLayoutTextureCount(plconfig.layout), 1);
  for (u32 i = 0; i < num_textures; i++)
  {
    const std::string name = fmt::format("samp{}", i);
    const GLint location = glGetUniformLocation(program_id, name.c_str());
    if (location >= 0)
      glUniform1i(location, static_cast<GLint>(i));
  }
  glUseProgram(m_last_program);
}

void OpenGLDevice::UnrefProgram(const OpenGLPipeline::ProgramCacheKey& key)
{
  auto it = m_program_cache.find(key);
  Assert(it != m_program_cache.end() && it->second.program_id != 0 && it->second.reference_count > 0);

  if ((--it->second.reference_count) > 0)
    return;

  if (m_last_program == it->second.program_id)
  {
    m_last_program = 0;
    glUseProgram(0);
  }

  glDeleteProgram(it->second.program_id);
  it->second.program_id = 0;

  // A program in the file keeps its entry: the index written at close lists it, and it reloads from there.
  if (it->second.file_uncompressed_size == 0)
    m_program_cache.erase(it);
}

OpenGLPipeline::VertexArrayCache::const_iterator
OpenGLDevice::LookupVAOCache(const OpenGLPipeline::VertexArrayCacheKey& key, Error* error)
{
  auto it = m_vao_cache.find(key);
  if (it != m_vao_cache.end())
  {
    it->second.reference_count++;
    return it;
  }

  const GLuint vao_id =
      CreateVAO(std::span<const GPUPipeline::VertexAttribute>(key.vertex_attributes, key.num_vertex_attributes),
                key.vertex_attribute_stride, error);
  if (vao_id == 0)
    return m_vao_cache.cend();

  return m_vao_cache.emplace(key, OpenGLPipeline::VertexArrayCacheItem{vao_id, 1}).first;
}

GLuint OpenGLDevice::CreateVAO(std::span<const GPUPipeline::VertexAttribute> attributes, u32 stride, Error* error)
{
  glGetError();
  GLuint vao;
  glGenVertexArrays(1, &vao);
  if (const GLenum err = glGetError(); err != GL_NO_ERROR)
  {
    ERROR_LOG("Failed to create vertex array object: {}", err);
    SetErrorObject(error, "glGenVertexArrays() failed: ", err);
    return 0;
  }

  glBindVertexArray(vao);
  m_vertex_buffer->Bind();
  m_index_buffer->Bind();

  struct VAMapping
  {
    GLenum type;
    GLboolean normalized;
    GLboolean integer;
  };
  static constexpr std::array<VAMapping, static_cast<u8>(GPUPipeline::VertexAttribute::Type::MaxCount)> format_mapping =
      {{
          {GL_FLOAT, GL_FALSE, GL_FALSE},         // Float
          {GL_UNSIGNED_BYTE, GL_FALSE, GL_TRUE},  // UInt8
          {GL_BYTE, GL_FALSE, GL_TRUE},           // SInt8
          {GL_UNSIGNED_BYTE, GL_TRUE, GL_FALSE},  // UNorm8
          {GL_UNSIGNED_SHORT, GL_FALSE, GL_TRUE}, // UInt16
          {GL_SHORT, GL_FALSE, GL_TRUE},          // SInt16
          {GL_UNSIGNED_SHORT, GL_TRUE, GL_FALSE}, // UNorm16
          {GL_UNSIGNED_INT, GL_FALSE, GL_TRUE},   // UInt32
          {GL_INT, GL_FALSE, GL_TRUE},            // SInt32
      }};

  for (u32 i = 0; i < static_cast<u32>(attributes.size()); i++)
  {
    const GPUPipeline::VertexAttribute& va = attributes[i];
    const VAMapping& m = format_mapping[static_cast<u8>(va.GetType())];
    const void* ptr = reinterpret_cast<const void*>(static_cast<uintptr_t>(va.GetOffset()));
    glEnableVertexAttribArray(i);
    if (m.integer)
      glVertexAttribIPointer(i, static_cast<GLint>(va.GetComponents()), m.type, static_cast<GLsizei>(stride), ptr);
    else
      glVertexAttribPointer(i, static_cast<GLint>(va.GetComponents()), m.type, m.normalized,
                            static_cast<GLsizei>(stride), ptr);
  }

  if (m_last_vao)
    glBindVertexArray(m_last_vao->second.vao_id);

  return vao;
}

void OpenGLDevice::UnrefVAO(const OpenGLPipeline::VertexArrayCacheKey& key)
{
  auto it = m_vao_cache.find(key);
  Assert(it != m_vao_cache.end() && it->second.reference_count > 0);

  if ((--it->second.reference_count) > 0)
    return;

  if (m_last_vao == &(*it))
  {
    m_last_vao = nullptr;
    glBindVertexArray(0);
  }

  glDeleteVertexArrays(1, &it->second.vao_id);
  m_vao_cache.erase(it);
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Program binary cache file
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

bool OpenGLDevice::ReadPipelineCache(const std::string& path)
{
  DebugAssert(!m_pipeline_disk_cache_file);

  Error error;
  m_pipeline_disk_cache_file = FileSystem::OpenCFile(path.c_str(), "r+b", &error);
  m_pipeline_disk_cache_filename = path;

  if (!m_pipeline_disk_cache_file)
  {
    const int err = errno;
    if (err == EACCES)
    {
      m_pipeline_disk_cache_filename = {};
      return true;
    }
    if (err != ENOENT)
    {
      WARNING_LOG("Failed to open shader cache: {}", error.GetDescription());
      m_pipeline_disk_cache_filename = {};
      return false;
    }

    // A first start has none yet, which is no fault.
    INFO_LOG("Disk cache does not exist, creating.");
    return DiscardPipelineCache();
  }

  const s64 size = FileSystem::FSize64(m_pipeline_disk_cache_file);
  if (size < static_cast<s64>(sizeof(PipelineDiskCacheFooter)) || size >= static_cast<s64>(0xFFFFFFFFu))
    return DiscardPipelineCache();

  const auto fail = [this](const char* message)
  {
    ERROR_LOG("{}", message);
    return DiscardPipelineCache();
  };

  PipelineDiskCacheFooter file_footer;
  if (FileSystem::FSeek64(m_pipeline_disk_cache_file, size - sizeof(PipelineDiskCacheFooter), SEEK_SET) != 0 ||
      std::fread(&file_footer, sizeof(file_footer), 1, m_pipeline_disk_cache_file) != 1)
  {
    return fail("Failed to read disk cache footer.");
  }

  PipelineDiskCacheFooter expected_footer;
  FillFooter(&expected_footer, m_shader_cache.GetVersion());
  if (!FooterMatches(file_footer, expected_footer))
    return fail("Disk cache does not match expected driver/version.");

  const s64 index_size = static_cast<s64>(file_footer.num_programs) * sizeof(PipelineDiskCacheIndexEntry);
  const s64 data_end = size - static_cast<s64>(sizeof(PipelineDiskCacheFooter)) - index_size;
  if (data_end < 0 || FileSystem::FSeek64(m_pipeline_disk_cache_file, data_end, SEEK_SET) != 0)
    return fail("Failed to seek to start of index entries.");
  m_pipeline_disk_cache_data_end = static_cast<u32>(data_end);

  for (u32 i = 0; i < file_footer.num_programs; i++)
  {
    PipelineDiskCacheIndexEntry entry;
    if (std::fread(&entry, sizeof(entry), 1, m_pipeline_disk_cache_file) != 1 ||
        (static_cast<s64>(entry.offset) + entry.compressed_size) >= size ||
        entry.uncompressed_size > MAX_PROGRAM_BINARY_SIZE)
    {
      return fail("Failed to read disk cache entry.");
    }

    if (m_program_cache.find(entry.key) != m_program_cache.end())
      return fail("Duplicate program in disk cache.");

    OpenGLPipeline::ProgramCacheItem pitem = {};
    pitem.file_format = entry.format;
    pitem.file_offset = entry.offset;
    pitem.file_uncompressed_size = entry.uncompressed_size;
    pitem.file_compressed_size = entry.compressed_size;
    m_program_cache.emplace(entry.key, pitem);
  }

  VERBOSE_LOG("Read {} programs from disk cache.", m_program_cache.size());
  return true;
}

bool OpenGLDevice::GetPipelineCacheData(DynamicHeapArray<u8>* data)
{
  // The cache file is written by this device itself, at close.
  return false;
}

GLuint OpenGLDevice::CreateProgramFromPipelineCache(const OpenGLPipeline::ProgramCacheItem& it,
                                                    const GPUPipeline::GraphicsConfig& plconfig)
{
  DynamicHeapArray<u8> data(it.file_uncompressed_size);
  DynamicHeapArray<u8> compressed_data(it.file_compressed_size);

  if (FileSystem::FSeek64(m_pipeline_disk_cache_file, it.file_offset, SEEK_SET) != 0 ||
      std::fread(compressed_data.data(), it.file_compressed_size, 1, m_pipeline_disk_cache_file) != 1)
  {
    ERROR_LOG("Failed to read program from disk cache.");
    return 0;
  }

  const size_t decompress_result =
      ZSTD_decompress(data.data(), data.size(), compressed_data.data(), compressed_data.size());
  if (ZSTD_isError(decompress_result))
  {
    ERROR_LOG("Failed to decompress program from disk cache: {}", ZSTD_getErrorName(decompress_result));
    return 0;
  }

  glGetError();
  const GLuint prog = glCreateProgram();
  if (const GLenum err = glGetError(); err != GL_NO_ERROR)
  {
    ERROR_LOG("Failed to create program object: {}", err);
    return 0;
  }

  glProgramBinary(prog, it.file_format, data.data(), it.file_uncompressed_size);

  GLint link_status = GL_FALSE;
  glGetProgramiv(prog, GL_LINK_STATUS, &link_status);
  if (link_status != GL_TRUE)
  {
    ERROR_LOG("Failed to create GL program from binary: status {}, discarding cache.", link_status);
    glDeleteProgram(prog);
    return 0;
  }

  PostLinkProgram(plconfig, prog);
  return prog;
}

void OpenGLDevice::AddToPipelineCache(OpenGLPipeline::ProgramCacheItem* it)
{
  DebugAssert(it->program_id != 0 && it->file_uncompressed_size == 0);
  DebugAssert(m_pipeline_disk_cache_file);

  GLint binary_size = 0;
  glGetProgramiv(it->program_id, GL_PROGRAM_BINARY_LENGTH, &binary_size);
  if (binary_size == 0)
  {
    WARNING_LOG("glGetProgramiv(GL_PROGRAM_BINARY_LENGTH) returned 0");
    return;
  }

  GLenum format = 0;
  DynamicHeapArray<u8> uncompressed_data(static_cast<size_t>(binary_size));
  GLsizei returned_size = 0;
  glGetProgramBinary(it->program_id, binary_size, &returned_size, &format, uncompressed_data.data());
  if (returned_size == 0)
  {
    WARNING_LOG("glGetProgramBinary() failed");
    return;
  }
  else if (returned_size != binary_size)
  {
    WARNING_LOG("Size changed from {} to {} after glGetProgramBinary()", binary_size, returned_size);
  }

  DynamicHeapArray<u8> compressed_data(ZSTD_compressBound(static_cast<size_t>(returned_size)));
  const size_t compress_result = ZSTD_compress(compressed_data.data(), compressed_data.size(), uncompressed_data.data(),
                                               static_cast<size_t>(returned_size), 0);
  if (ZSTD_isError(compress_result))
  {
    ERROR_LOG("Failed to compress program: {}", ZSTD_getErrorName(compress_result));
    return;
  }

  DEV_LOG("Program binary retrieved and compressed, {} -> {} bytes, format {}", returned_size, compress_result, format);

  if (FileSystem::FSeek64(m_pipeline_disk_cache_file, m_pipeline_disk_cache_data_end, SEEK_SET) != 0 ||
      std::fwrite(compressed_data.data(), compress_result, 1, m_pipeline_disk_cache_file) != 1)
  {
    // Not recorded: the index written at close must never name bytes the file does not hold.
    ERROR_LOG("Failed to write binary to disk cache.");
    return;
  }

  it->file_format = format;
  it->file_offset = m_pipeline_disk_cache_data_end;
  it->file_uncompressed_size = static_cast<u32>(returned_size);
  it->file_compressed_size = static_cast<u32>(compress_result);
  m_pipeline_disk_cache_data_end += static_cast<u32>(compress_result);
  m_pipeline_disk_cache_changed = true;
}

bool OpenGLDevice::DiscardPipelineCache()
{
  for (auto it = m_program_cache.begin(); it != m_program_cache.end();)
  {
    if (it->second.program_id != 0)
    {
      it->second.file_format = 0;
      it->second.file_offset = 0;
      it->second.file_uncompressed_size = 0;
      it->second.file_compressed_size = 0;
      ++it;
      continue;
    }

    it = m_program_cache.erase(it);
  }

  if (m_pipeline_disk_cache_file)
    std::fclose(m_pipeline_disk_cache_file);
  m_pipeline_disk_cache_data_end = 0;

  Error error;
  m_pipeline_disk_cache_file = FileSystem::OpenCFile(m_pipeline_disk_cache_filename.c_str(), "w+b", &error);
  if (!m_pipeline_disk_cache_file)
  {
    ERROR_LOG("Failed to reopen pipeline cache: {}", error.GetDescription());
    m_pipeline_disk_cache_filename = {};
    return false;
  }

  return true;
}

void OpenGLDevice::ClosePipelineCache()
{
  if (!m_pipeline_disk_cache_file)
    return;

  if (!m_pipeline_disk_cache_changed)
    VERBOSE_LOG("Not updating pipeline cache because it has not changed.");
  else
    WritePipelineCacheIndex();

  std::fclose(m_pipeline_disk_cache_file);
  m_pipeline_disk_cache_file = nullptr;
  m_pipeline_disk_cache_changed = false;
}

void OpenGLDevice::WritePipelineCacheIndex()
{
  if (FileSystem::FSeek64(m_pipeline_disk_cache_file, m_pipeline_disk_cache_data_end, SEEK_SET) != 0)
  {
    ERROR_LOG("Failed to seek to data end.");
    return;
  }

  u32 count = 0;
  for (const auto& [key, item] : m_program_cache)
  {
    if (item.file_uncompressed_size == 0)
      continue;

    PipelineDiskCacheIndexEntry entry;
    std::memcpy(&entry.key, &key, sizeof(key));
    entry.format = item.file_format;
    entry.offset = item.file_offset;
    entry.compressed_size = item.file_compressed_size;
    entry.uncompressed_size = item.file_uncompressed_size;
    if (std::fwrite(&entry, sizeof(entry), 1, m_pipeline_disk_cache_file) != 1)
    {
      ERROR_LOG("Failed to write index entry.");
      return;
    }

    count++;
  }

  PipelineDiskCacheFooter footer;
  FillFooter(&footer, m_shader_cache.GetVersion());
  footer.num_programs = count;

  if (std::fwrite(&footer, sizeof(footer), 1, m_pipeline_disk_cache_file) != 1)
    ERROR_LOG("Failed to write footer.");
}
