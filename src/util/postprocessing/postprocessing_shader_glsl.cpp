/*
 * Turns one GLSL fragment source into a post-processing stage that can be drawn. Options are
 * parsed out of a text block in the source, and the generated shaders put a uniform block with
 * those options ahead of the source, so its code can use an option by its bare name.
 * CompilePipeline builds both shaders and the pipeline; Apply then fills the uniforms and draws
 * one triangle over the picture. The block's text, its byte size and the code that fills it walk
 * the same option list in the same order, so they have to change together. Apply needs a
 * successful CompilePipeline after the last load.
 */
#include "util/postprocessing/postprocessing_shader_glsl.h"

#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/string_util.h"

#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/shadergen.h"
#include "util/postprocessing/postprocessing.h"

#include <cstring>
#include <sstream>

LOG_CHANNEL(PostProcessing);

namespace
{
class PostProcessingGLSLShaderGen final : public ShaderGen
{
public:
  PostProcessingGLSLShaderGen(RenderAPI api, bool dual_source_blend, bool framebuffer_fetch)
      : ShaderGen(api, GPUShaderLanguage::GLSLVK, dual_source_blend, framebuffer_fetch)
  {
  }

  // Declares the fixed members and then one slot of four components per option, padded by hand.
  // FillUniformBuffer copies a whole ValueVector for each option, so each option has to start on a
  // 16-byte boundary whatever its width. The fixed part is 16 + 11 * 8 + 2 * 4 = 112 bytes, a
  // multiple of 16, so the first option starts aligned without filler.
  void WriteUniformBuffer(std::stringstream& ss, const PostProcessing::Shader& shader)
  {
    WriteUniformBufferDeclaration(ss, false);
    ss << "{\n";
    // The values arrive by position, not by name, so the order and widths here have to match
    // CommonUniforms in FillUniformBuffer. The static_assert there compares the total size only
    // and does not notice two members that trade places.
    static constexpr const char* common_members[] = {
        "float4 u_src_rect",
        "float2 u_src_size",
        "float2 u_window_size",
        "float2 u_rcp_window_size",
        "float2 u_viewport_size",
        "float2 u_window_to_viewport_ratio",
        "float2 u_internal_size",
        "float2 u_internal_pixel_size",
        "float2 u_norm_internal_pixel_size",
        "float2 u_native_size",
        "float2 u_native_pixel_size",
        "float2 u_norm_native_pixel_size",
        "float u_upscale_multiplier",
        "float u_time",
    };
    for (const char* member : common_members)
      ss << "  " << member << ";\n";
    ss << "\n";

    static constexpr const char* suffixes[] = {"", "", "2", "3", "4"};
    u32 pad_counter = 0;
    for (const PostProcessing::ShaderOption& option : shader.GetOptions())
    {
      // A width of 0 becomes 1 and a width above 4 becomes 4, which keeps the index inside the
      // five suffixes. Entries 0 and 1 are both empty because a scalar type carries no number.
      const u32 size = std::min<u32>(std::max<u32>(option.vector_size, 1), 4);
      const char* pad_type;
      if (option.type == PostProcessing::ShaderOption::Type::Bool)
      {
        // Declared as int because LoadOptions stores a bool as the integer 0 or 1, and
        // OptionEnabled compares the member with 0.
        ss << "  int " << option.name << ";\n";
        pad_type = "int";
      }
      else if (option.type == PostProcessing::ShaderOption::Type::Int)
      {
        ss << "  int" << suffixes[size] << " " << option.name << ";\n";
        pad_type = "int";
      }
      else
      {
        ss << "  float" << suffixes[size] << " " << option.name << ";\n";
        pad_type = "float";
      }

      // A bool is one component whatever its vector size says.
      const u32 used = (option.type == PostProcessing::ShaderOption::Type::Bool) ? 1 : size;
      // Fills the rest of the slot: a float2 gets two pads, a float3 one, a bool three. Scalars
      // align to 4 bytes, so they follow the option without a gap. The running counter keeps the
      // names unique, since one block may not declare a name twice.
      for (u32 i = used; i < 4; i++)
        ss << "  " << pad_type << " u_ubo_pad" << pad_counter++ << ";\n";
    }
    ss << "};\n\n";
  }
};

// Goes between the generated declarations and the stage's own code. It uses samp0 and the u_
// members, so both must be declared before it. SampleOffset is a macro because textureOffset wants
// a constant expression, which a function parameter is not. GetOption is a macro too, so that it
// works for options of any type.
constexpr const char* FRAGMENT_PROLOGUE = R"(
layout(location = 0) in VertexData {
  vec2 v_tex0;
};

layout(location = 0) out float4 o_col0;

float4 Sample() { return texture(samp0, v_tex0); }
float4 SampleLocation(float2 location) { return texture(samp0, location); }
#define SampleOffset(offset) textureOffset(samp0, v_tex0, offset)
float2 GetFragCoord() { return gl_FragCoord.xy; }
float2 GetCoordinates() { return v_tex0; }
float2 GetWindowSize() { return u_window_size; }
float2 GetInvWindowSize() { return u_rcp_window_size; }
float2 GetViewportSize() { return u_viewport_size; }
float2 GetWindowToViewportRatio() { return u_window_to_viewport_ratio; }
float2 GetInternalSize() { return u_internal_size; }
float2 GetInternalPixelSize() { return u_internal_pixel_size; }
float2 GetInvInternalPixelSize() { return u_norm_internal_pixel_size; }
float2 GetNativeSize() { return u_native_size; }
float2 GetNativePixelSize() { return u_native_pixel_size; }
float2 GetInvNativePixelSize() { return u_norm_native_pixel_size; }
float GetUpscaleMultiplier() { return u_upscale_multiplier; }
float GetTime() { return u_time; }
void SetOutput(float4 color) { o_col0 = color; }

// Deprecated, only present for backwards compatibility.
float2 GetResolution() { return u_window_size; }
float2 GetInvResolution() { return u_rcp_window_size; }
float2 GetOriginalSize() { return u_internal_size; }
float2 GetPaddedOriginalSize() { return u_internal_size * u_window_to_viewport_ratio; }
float2 GetWindowResolution() { return u_window_size; }

#define GetOption(x) (x)
#define OptionEnabled(x) ((x) != 0)

)";
} // namespace

PostProcessing::GLSLShader::GLSLShader() = default;

PostProcessing::GLSLShader::GLSLShader(std::string name, std::string code)
    : Shader(std::move(name)), m_code(std::move(code))
{
  LoadOptions();
}

PostProcessing::GLSLShader::~GLSLShader() = default;

bool PostProcessing::GLSLShader::LoadFromFile(std::string name, const char* path, Error* error)
{
  std::optional<std::string> code = FileSystem::ReadFileToString(path, error);
  // A file that cannot be read, or is empty, is refused before LoadFromString replaces the name,
  // code and options, so the object stays as it was.
  if (!code.has_value() || code->empty())
    return false;
  return LoadFromString(std::move(name), std::move(code.value()), error);
}

bool PostProcessing::GLSLShader::LoadFromString(std::string name, std::string code, Error* error)
{
  m_name = std::move(name);
  m_code = std::move(code);
  // LoadOptions appends, so without this the options of an earlier source would stay in front and
  // take up slots in the uniform block. It also reads m_code, which therefore has to be set first.
  m_options.clear();
  LoadOptions();
  return true;
}

bool PostProcessing::GLSLShader::IsValid() const
{
  return !m_name.empty() && !m_code.empty();
}

bool PostProcessing::GLSLShader::WantsDepthBuffer() const
{
  return false;
}

bool PostProcessing::GLSLShader::ResizeOutput(GPUTexture::Format format, u32 width, u32 height)
{
  return true;
}

u32 PostProcessing::GLSLShader::GetUniformsSize() const
{
  // Has to equal what FillUniformBuffer writes, because Apply maps exactly this many bytes. With
  // 16-byte value vectors, three options need 112 + 3 * 16 = 160 bytes.
  return COMMON_UNIFORMS_SIZE + static_cast<u32>(m_options.size()) * sizeof(ShaderOption::ValueVector);
}

// Writes GetUniformsSize() bytes to buffer. The window, viewport, original and native sizes all
// serve as divisors, so none of them may be zero.
void PostProcessing::GLSLShader::FillUniformBuffer(void* buffer, s32 x, s32 y, s32 w, s32 h, u32 window_width,
                                                   u32 window_height, s32 orig_width, s32 orig_height, s32 native_width,
                                                   s32 native_height, float time) const
{
  struct alignas(16) CommonUniforms
  {
    float src_rect[4];
    float src_size[2];
    float window_size[2];
    float rcp_window_size[2];
    float viewport_size[2];
    float window_to_viewport_ratio[2];
    float internal_size[2];
    float internal_pixel_size[2];
    float norm_internal_pixel_size[2];
    float native_size[2];
    float native_pixel_size[2];
    float norm_native_pixel_size[2];
    float upscale_multiplier;
    float time;
  };
  static_assert(sizeof(CommonUniforms) == COMMON_UNIFORMS_SIZE);

  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const float ww = static_cast<float>(window_width), wh = static_cast<float>(window_height);
  const float ow = static_cast<float>(orig_width), oh = static_cast<float>(orig_height);
  const float nw = static_cast<float>(native_width), nh = static_cast<float>(native_height);

  CommonUniforms u;
  // Take a 1920 wide window with the picture at x = 240, 1440 wide, 640 wide originally and 320
  // natively. The source rectangle starts at 240 / 1920 = 0.125 and ends at the last pixel, 1679 /
  // 1920, while the source size is 0.75. An original pixel covers 1440 / 640 = 2.25 window pixels,
  // a native one 4.5, and the upscale multiplier is 640 / 320 = 2.
  u.src_rect[0] = fx / ww;
  u.src_rect[1] = fy / wh;
  u.src_rect[2] = (fx + fw - 1.0f) / ww;
  u.src_rect[3] = (fy + fh - 1.0f) / wh;
  u.src_size[0] = fw / ww;
  u.src_size[1] = fh / wh;
  u.window_size[0] = ww;
  u.window_size[1] = wh;
  u.rcp_window_size[0] = 1.0f / ww;
  u.rcp_window_size[1] = 1.0f / wh;
  u.viewport_size[0] = fw;
  u.viewport_size[1] = fh;
  u.window_to_viewport_ratio[0] = ww / fw;
  u.window_to_viewport_ratio[1] = wh / fh;
  u.internal_size[0] = ow;
  u.internal_size[1] = oh;
  u.internal_pixel_size[0] = fw / ow;
  u.internal_pixel_size[1] = fh / oh;
  u.norm_internal_pixel_size[0] = fw / ow / ww;
  u.norm_internal_pixel_size[1] = fh / oh / wh;
  u.native_size[0] = nw;
  u.native_size[1] = nh;
  u.native_pixel_size[0] = fw / nw;
  u.native_pixel_size[1] = fh / nh;
  u.norm_native_pixel_size[0] = fw / nw / ww;
  u.norm_native_pixel_size[1] = fh / nh / wh;
  u.upscale_multiplier = ow / nw;
  u.time = time;

  u8* out = static_cast<u8*>(buffer);
  std::memcpy(out, &u, sizeof(u));
  out += sizeof(u);
  // Copies all components of each option, used or not; the unused ones land on the pad members
  // that WriteUniformBuffer declares after it.
  for (const ShaderOption& option : m_options)
  {
    std::memcpy(out, option.value.data(), sizeof(option.value));
    out += sizeof(option.value);
  }
}

std::string PostProcessing::GLSLShader::GenerateUniformBlock(RenderAPI api) const
{
  PostProcessingGLSLShaderGen shadergen(api, false, false);
  std::stringstream ss;
  shadergen.WriteUniformBuffer(ss, *this);
  return ss.str();
}

std::string PostProcessing::GLSLShader::GenerateVertexShader(RenderAPI api, bool dual_source_blend,
                                                             bool framebuffer_fetch) const
{
  PostProcessingGLSLShaderGen shadergen(api, dual_source_blend, framebuffer_fetch);
  std::stringstream ss;
  shadergen.WriteHeader(ss);
  shadergen.WriteUniformBuffer(ss, *this);
  shadergen.DeclareTexture(ss, "samp0", 0);
  shadergen.DeclareVertexEntryPoint(ss, {}, 0, 1, {}, true, "", false, false, false);
  ss << "{\n";
  // Vertices 0, 1 and 2 give (0,0), (2,0) and (0,2). The next line turns these into (-1,1), (3,1)
  // and (-1,-3), one triangle that covers the whole viewport without a vertex buffer.
  ss << "  v_tex0 = float2(float((v_id << 1) & 2u), float(v_id & 2u));\n";
  ss << "  v_pos = float4(v_tex0 * float2(2.0f, -2.0f) + float2(-1.0f, 1.0f), 0.0f, 1.0f);\n";
  ss << "  #if API_OPENGL || API_OPENGL_ES || API_VULKAN\n";
  ss << "    v_pos.y = -v_pos.y;\n";
  ss << "  #endif\n";
  // Comes after the position, which is computed from the unscaled coordinates. Across the viewport
  // the coordinate now runs from the source rectangle's corner over the source size, for example
  // from 0.125 to 0.875, so the picture alone is sampled and not the borders around it.
  ss << "  v_tex0 = u_src_rect.xy + (u_src_size * v_tex0);\n";
  ss << "}\n";
  return ss.str();
}

std::string PostProcessing::GLSLShader::GenerateFragmentShader(RenderAPI api, bool dual_source_blend,
                                                               bool framebuffer_fetch) const
{
  PostProcessingGLSLShaderGen shadergen(api, dual_source_blend, framebuffer_fetch);
  std::stringstream ss;
  shadergen.WriteHeader(ss);
  shadergen.WriteUniformBuffer(ss, *this);
  shadergen.DeclareTexture(ss, "samp0", 0);
  ss << FRAGMENT_PROLOGUE;
  ss << m_code;
  return ss.str();
}

bool PostProcessing::GLSLShader::CompilePipeline(GPUTexture::Format format, u32 width, u32 height,
                                                 ProgressCallback* progress)
{
  // Dropped first, so that a failed compile leaves no pipeline built from older code or for
  // another target format.
  m_pipeline.reset();

  const RenderAPI api = g_gpu_device->GetRenderAPI();
  const GPUDevice::DeviceFeatures& features = g_gpu_device->GetFeatures();
  const std::string vs_source = GenerateVertexShader(api, features.dual_source_blend, features.framebuffer_fetch);
  const std::string fs_source = GenerateFragmentShader(api, features.dual_source_blend, features.framebuffer_fetch);

  std::unique_ptr<GPUShader> vs =
      g_gpu_device->CreateShader(GPUShaderStage::Vertex, GPUShaderLanguage::GLSLVK, vs_source, nullptr, "main");
  std::unique_ptr<GPUShader> fs =
      g_gpu_device->CreateShader(GPUShaderStage::Fragment, GPUShaderLanguage::GLSLVK, fs_source, nullptr, "main");
  if (!vs || !fs)
    return false;

  GPUPipeline::GraphicsConfig plconfig = {};
  plconfig.layout = GPUPipeline::Layout::SingleTextureAndUBO;
  plconfig.primitive = GPUPipeline::Topology::Triangles;
  plconfig.input_layout.vertex_attributes = {};
  plconfig.input_layout.vertex_stride = 0;
  plconfig.rasterization = GPUPipeline::RasterizationState::GetNoCullState();
  plconfig.depth = GPUPipeline::DepthState::GetNoTestsState();
  plconfig.blend = GPUPipeline::BlendState::GetNoBlendingState();
  plconfig.SetTargetFormats(format);
  plconfig.samples = 1;
  plconfig.per_sample_shading = false;
  plconfig.render_pass_flags = GPUPipeline::NoRenderPassFlags;
  // The configuration only borrows the shaders; vs and fs keep them alive until CreatePipeline has
  // returned.
  plconfig.vertex_shader = vs.get();
  plconfig.fragment_shader = fs.get();
  plconfig.geometry_shader = nullptr;

  m_pipeline = g_gpu_device->CreatePipeline(plconfig, nullptr);
  if (!m_pipeline)
    return false;

  // The sampler depends on neither the source nor the target format, so it is made once and kept
  // through later compiles.
  if (!m_sampler)
  {
    GPUSampler::Config config = GPUSampler::GetNearestConfig();
    config.SetAddressU(GPUSampler::AddressMode::ClampToBorder);
    config.SetAddressV(GPUSampler::AddressMode::ClampToBorder);
    config.SetBorderColor(0xFF000000u);
    m_sampler = g_gpu_device->CreateSampler(config);
  }

  return static_cast<bool>(m_sampler);
}

bool PostProcessing::GLSLShader::Apply(GPUTexture* input_color, GPUTexture* input_depth, GPUTexture* final_target,
                                       GSVector4i final_rect, s32 orig_width, s32 orig_height, s32 native_width,
                                       s32 native_height, u32 target_width, u32 target_height)
{
  // A null final_target means drawing straight to the display through BeginPresent. When that
  // refuses, nothing is drawn and the caller gets false.
  if (final_target)
  {
    g_gpu_device->ClearRenderTarget(final_target, 0);
    g_gpu_device->SetRenderTarget(final_target);
  }
  else if (!g_gpu_device->BeginPresent(false, 0xFF000000u))
  {
    return false;
  }

  g_gpu_device->SetPipeline(m_pipeline.get());
  g_gpu_device->SetTextureSampler(0, input_color, m_sampler.get());
  g_gpu_device->SetViewportAndScissor(final_rect);

  // One size serves for mapping and unmapping, and the data has to be complete before the draw
  // that reads it.
  const u32 uniforms_size = GetUniformsSize();
  void* uniforms = g_gpu_device->MapUniformBuffer(uniforms_size);
  FillUniformBuffer(uniforms, final_rect.left, final_rect.top, final_rect.width(), final_rect.height(), target_width,
                    target_height, orig_width, orig_height, native_width, native_height,
                    static_cast<float>(PostProcessing::GetTimer().GetTimeSeconds()));
  g_gpu_device->UnmapUniformBuffer(uniforms_size);
  g_gpu_device->Draw(3, 0);
  return true;
}

void PostProcessing::GLSLShader::LoadOptions()
{
  const size_t start = m_code.find("[configuration]");
  if (start == std::string::npos)
    return;
  const size_t block_start = start + std::strlen("[configuration]");
  size_t block_end = m_code.find("[/configuration]");
  // Without a closing tag, or with one that stands before the opening tag, everything up to the
  // end of the source is taken as the block.
  if (block_end == std::string::npos || block_end < block_start)
    block_end = m_code.size();
  const std::string_view block = std::string_view(m_code).substr(block_start, block_end - block_start);

  ShaderOption current;
  bool in_option = false;
  // Stores the option collected so far and starts an empty one. It runs at each new header and
  // once after the loop, since nothing in the text marks an option's end. An option without a name
  // or without a readable value vector is dropped, and a missing GUIName is replaced by the name.
  const auto finish_option = [this, &current, &in_option]()
  {
    if (!in_option)
      return;
    current.value = current.default_value;
    if (current.ui_name.empty())
      current.ui_name = current.name;
    if (!current.name.empty() && current.vector_size != 0)
      m_options.push_back(std::move(current));
    current = ShaderOption();
    in_option = false;
  };

  size_t pos = 0;
  // The last line may lack a line break: eol is then the block's size, pos becomes one more than
  // that, and the loop ends.
  while (pos <= block.size())
  {
    size_t eol = block.find('\n', pos);
    if (eol == std::string_view::npos)
      eol = block.size();
    std::string_view line = block.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.empty())
      continue;

    if (line.front() == '[')
    {
      const size_t close = line.find(']');
      if (close != std::string_view::npos)
      {
        // The previous option is finished before the type is looked at, so an unknown header still
        // closes it. The keys under the unknown header are then skipped, as in_option stays false
        // until the next known one.
        finish_option();
        const std::string_view type_name = line.substr(1, close - 1);
        if (type_name == "OptionBool")
          current.type = ShaderOption::Type::Bool;
        else if (type_name == "OptionRangeInteger")
          current.type = ShaderOption::Type::Int;
        else if (type_name == "OptionRangeFloat")
          current.type = ShaderOption::Type::Float;
        else
        {
          ERROR_LOG("Invalid option type: '{}'", line);
          continue;
        }
        in_option = true;
        continue;
      }
    }

    if (!in_option)
      continue;

    std::string_view key, value;
    ParseKeyValue(line, &key, &value);
    if (key.empty() || value.empty())
      continue;

    // Stays null for the text keys, which are complete at this point. For the others it picks the
    // vector to fill, so the parsing by type below is written once.
    ShaderOption::ValueVector* target = nullptr;
    if (key == "GUIName")
      current.ui_name = value;
    else if (key == "OptionName")
      current.name = value;
    else if (key == "DependentOption")
      current.dependent_option = value;
    else if (key == "MinValue")
      target = &current.min_value;
    else if (key == "MaxValue")
      target = &current.max_value;
    else if (key == "DefaultValue")
      target = &current.default_value;
    else if (key == "StepAmount")
      target = &current.step_value;
    else
      ERROR_LOG("Invalid option key: '{}'", line);

    if (!target)
      continue;

    u32 count;
    if (current.type == ShaderOption::Type::Float)
      count = ShaderOption::ParseFloatVector(value, target);
    else if (current.type == ShaderOption::Type::Int)
      count = ShaderOption::ParseIntVector(value, target);
    else
    {
      const std::optional<bool> parsed = StringUtil::FromChars<bool>(value);
      (*target) = {};
      (*target)[0].int_value = parsed.value_or(false) ? 1 : 0;
      count = 1;
    }
    // The smallest count among the keys wins, so that each component has a default, minimum,
    // maximum and step. A DefaultValue with two numbers and a MinValue with one make a scalar
    // option.
    current.vector_size = (current.vector_size == 0) ? count : std::min(current.vector_size, count);
  }

  finish_option();
}
