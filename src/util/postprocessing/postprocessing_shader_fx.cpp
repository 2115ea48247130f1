#include "util/postprocessing/postprocessing_shader_fx.h"

#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/string_util.h"

#include "util/gpu_device/gpu_device.h"

#include "core/system/emu_folders.h"
#include "core/system/host.h"

#include "reshadefx/effect_codegen_checked.h"
#include "reshadefx/effect_codegen_glsl.h"
#include "reshadefx/effect_parser.h"
#include "reshadefx/effect_preprocessor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

LOG_CHANNEL(ReShadeFXShader);

// STAND-IN(postprocessing_shader_fx): effects load and list their options, but their passes are not drawn (the
// pipelines fail to compile) / the effect's textures, samplers, pipelines and drawing replace it.

namespace
{

using PostProcessing::ShaderOption;

constexpr u32 MAX_RENDER_TARGETS = 4;
constexpr u32 MAX_SAMPLERS = 8;
constexpr s32 CONFIG_BUFFER_WIDTH = 3840;
constexpr s32 CONFIG_BUFFER_HEIGHT = 2160;

bool PreprocessorFileExistsCallback(const std::string& path)
{
  if (Path::IsAbsolute(path))
    return FileSystem::FileExists(path.c_str());
  return Host::ResourceFileExists(path, true);
}

bool PreprocessorReadFileCallback(const std::string& path, std::string& data)
{
  std::optional<std::string> text =
      Path::IsAbsolute(path) ? FileSystem::ReadFileToString(path.c_str()) : Host::ReadResourceFileToString(path, true);
  if (!text.has_value())
    return false;
  data = std::move(text.value());
  return true;
}

const reshadefx::annotation* FindAnnotation(const std::vector<reshadefx::annotation>& annotations,
                                            std::string_view name)
{
  for (const reshadefx::annotation& an : annotations)
  {
    if (an.name == name)
      return &an;
  }
  return nullptr;
}

std::string GetStringAnnotation(const std::vector<reshadefx::annotation>& annotations, std::string_view name)
{
  for (const reshadefx::annotation& an : annotations)
  {
    if (an.name == name && an.type.base == reshadefx::type::base_string)
      return an.value.text;
  }
  return {};
}

bool GetBoolAnnotation(const std::vector<reshadefx::annotation>& annotations, std::string_view name)
{
  for (const reshadefx::annotation& an : annotations)
  {
    if (an.name == name && an.type.base == reshadefx::type::base_bool)
      return an.value.scalars[0] != 0;
  }
  return false;
}

bool IsIntegerKind(u8 base)
{
  return base == reshadefx::type::base_int || base == reshadefx::type::base_uint ||
         base == reshadefx::type::base_min16int || base == reshadefx::type::base_min16uint;
}

bool IsIntegralKind(u8 base)
{
  return base == reshadefx::type::base_bool || IsIntegerKind(base);
}

bool IsFloatKind(u8 base)
{
  return base == reshadefx::type::base_float || base == reshadefx::type::base_min16float;
}

s32 ParseIntAnnotation(const std::string& text)
{
  if (text == "BUFFER_WIDTH")
    return CONFIG_BUFFER_WIDTH;
  if (text == "BUFFER_HEIGHT")
    return CONFIG_BUFFER_HEIGHT;
  s32 value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // from_chars takes no plus sign and no blanks, as the leading-integer reading wants.
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr == first)
    return 1000;
  return value;
}

float ParseFloatAnnotation(const std::string& text)
{
  if (text == "BUFFER_WIDTH")
    return static_cast<float>(CONFIG_BUFFER_WIDTH);
  if (text == "BUFFER_HEIGHT")
    return static_cast<float>(CONFIG_BUFFER_HEIGHT);
  float value = 0.0f;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr == text.data())
    return 1000.0f;
  return value;
}

// The annotation's components converted to the uniform's kind over the fallback; components it lacks keep it.
ShaderOption::ValueVector GetVectorAnnotationValue(const reshadefx::uniform_info& uniform, std::string_view name,
                                                   const ShaderOption::ValueVector& fallback)
{
  ShaderOption::ValueVector result = fallback;
  const reshadefx::annotation* an = FindAnnotation(uniform.annotations, name);
  if (!an)
    return result;

  const u8 from = an->type.base;
  const u8 to = uniform.type.base;
  const u32 count = std::min<u32>(an->type.components(), ShaderOption::MAX_VECTOR_COMPONENTS);
  if (from == to || (IsIntegralKind(from) && IsIntegralKind(to)))
  {
    for (u32 i = 0; i < count; i++)
      result[i].int_value = an->value.int_at(i);
  }
  else if (IsIntegralKind(from) && IsFloatKind(to))
  {
    for (u32 i = 0; i < count; i++)
    {
      result[i].float_value = (from == reshadefx::type::base_uint || from == reshadefx::type::base_min16uint)
                                  ? static_cast<float>(an->value.scalars[i])
                                  : static_cast<float>(an->value.int_at(i));
    }
  }
  else if (IsFloatKind(from) && IsIntegerKind(to))
  {
    for (u32 i = 0; i < count; i++)
      result[i].int_value = static_cast<s32>(an->value.float_at(i));
  }
  else if (IsFloatKind(from) && to == reshadefx::type::base_bool)
  {
    for (u32 i = 0; i < count; i++)
      result[i].int_value = (an->value.float_at(i) != 0.0f) ? 1 : 0;
  }
  else if (from == reshadefx::type::base_string)
  {
    if (IsIntegerKind(to))
      result[0].int_value = ParseIntAnnotation(an->value.text);
    else if (IsFloatKind(to))
      result[0].float_value = ParseFloatAnnotation(an->value.text);
    else
      ERROR_LOG("Unhandled string value for '{}' (annotation type: {}, uniform type {})", uniform.name,
                an->type.description(), uniform.type.description());
  }
  return result;
}

ShaderOption::ValueVector Fill(float value)
{
  ShaderOption::ValueVector result;
  for (ShaderOption::Value& v : result)
    v.float_value = value;
  return result;
}

} // namespace

PostProcessing::ReShadeFXShader::ReShadeFXShader() = default;

PostProcessing::ReShadeFXShader::~ReShadeFXShader() = default;

bool PostProcessing::ReShadeFXShader::LoadFromFile(std::string name, std::string filename, bool only_config,
                                                   Error* error)
{
  std::optional<std::string> code = FileSystem::ReadFileToString(filename.c_str(), error);
  if (!code.has_value())
  {
    ERROR_LOG("Failed to read '{}'.", filename);
    return false;
  }
  return LoadFromString(std::move(name), std::move(filename), std::move(code.value()), only_config, error);
}

bool PostProcessing::ReShadeFXShader::LoadFromString(std::string name, std::string filename, std::string code,
                                                     bool only_config, Error* error)
{
  m_name = std::move(name);
  m_filename = std::move(filename);
  if (code.empty() || code.back() != '\n')
    code.push_back('\n');

  s32 buffer_width = CONFIG_BUFFER_WIDTH;
  s32 buffer_height = CONFIG_BUFFER_HEIGHT;
  if (!only_config)
  {
    if (!g_gpu_device)
    {
      Error::SetStringView(error, "No device to run the effect on.");
      return false;
    }
    buffer_width = g_gpu_device->GetWindowWidth();
    buffer_height = static_cast<s32>(g_gpu_device->GetWindowInfo().height);
  }

  reshadefx::module mod;
  if (!CreateModule(buffer_width, buffer_height, &mod, std::move(code), error) || !CreateOptions(mod, error))
    return false;

  bool any_pass = false;
  for (const reshadefx::technique_info& technique : mod.techniques)
  {
    for (const reshadefx::pass_info& pass : technique.passes)
    {
      any_pass = true;
      // Only the leading named targets count.
      u32 targets = 0;
      while (targets < pass.render_target_names.size() && !pass.render_target_names[targets].empty())
        targets++;
      if (targets > MAX_RENDER_TARGETS)
      {
        Error::SetStringFmt(error, "Too many render targets ({}) in pass {}, only {} are supported.", targets,
                            pass.name, MAX_RENDER_TARGETS);
        return false;
      }
      if (pass.samplers.size() > MAX_SAMPLERS)
      {
        Error::SetStringFmt(error, "Too many samplers ({}) in pass {}, only {} are supported.", pass.samplers.size(),
                            pass.name, MAX_SAMPLERS);
        return false;
      }
    }
  }
  if (!mod.techniques.empty() && !any_pass)
  {
    Error::SetStringView(error, "No passes defined in file.");
    return false;
  }

  m_valid = true;
  return true;
}

bool PostProcessing::ReShadeFXShader::CreateModule(s32 buffer_width, s32 buffer_height, reshadefx::module* mod,
                                                   std::string code, Error* error)
{
  reshadefx::preprocessor pp;
  pp.set_include_callbacks(&PreprocessorFileExistsCallback, &PreprocessorReadFileCallback);
  if (!m_filename.empty())
    pp.add_include_path(std::string(Path::GetDirectory(m_filename)));
  pp.add_include_path(Path::Combine(EmuFolders::Shaders, "reshade/Shaders"));
  pp.add_include_path("shaders/reshade/Shaders");

  const RenderAPI api = g_gpu_device ? g_gpu_device->GetRenderAPI() : RenderAPI::None;
  const bool hlsl_renderer = !g_gpu_device || api == RenderAPI::D3D11 || api == RenderAPI::D3D12;
  const auto define = [&pp](const char* name, std::string value)
  {
    reshadefx::preprocessor::macro m;
    m.replacement_list = std::move(value);
    pp.add_macro_definition(name, m);
  };
  define("__RESHADE__", "50901");
  define("BUFFER_WIDTH", std::to_string(buffer_width));
  define("BUFFER_HEIGHT", std::to_string(buffer_height));
  define("BUFFER_RCP_WIDTH", StringUtil::ToChars(1.0f / static_cast<float>(buffer_width)));
  define("BUFFER_RCP_HEIGHT", StringUtil::ToChars(1.0f / static_cast<float>(buffer_height)));
  define("BUFFER_COLOR_BIT_DEPTH", "32");
  define("RESHADE_DEPTH_INPUT_IS_UPSIDE_DOWN", "0");
  define("RESHADE_DEPTH_INPUT_IS_LOGARITHMIC", "0");
  define("RESHADE_DEPTH_LINEARIZATION_FAR_PLANE", "1000.0");
  define("RESHADE_DEPTH_INPUT_IS_REVERSED", "0");
  define("__RENDERER__", hlsl_renderer ? "0x0B000" : "0x14300");

  if (!pp.append_string(std::move(code), m_filename))
  {
    Error::SetStringFmt(error, "Failed to preprocess:\n{}", pp.errors());
    return false;
  }

  // Every render API that exists here takes GLSL. Without a device (the settings pages listing options) the GLSL
  // generator serves as well: options come from the uniforms and their annotations, whatever the generator.
  const bool debug = g_gpu_device && g_gpu_device->IsDebugDevice();
  const bool vulkan = (api == RenderAPI::Vulkan || api == RenderAPI::Metal);
  std::unique_ptr<reshadefx::codegen> cg =
      reshadefx::create_codegen_glsl(api == RenderAPI::OpenGLES, vulkan, debug, false, false, api != RenderAPI::Metal);
#ifndef NDEBUG
  // A slip of the parser in the generator's calling order fails the stage loudly instead of compiling wrong text.
  cg = reshadefx::create_checked_codegen(std::move(cg), [](const std::string& message)
                                         { ERROR_LOG("Effect generator called out of order: {}", message); });
#endif

  reshadefx::parser parser;
  if (!parser.parse(pp.output(), cg.get()))
  {
    Error::SetStringFmt(error, "Failed to parse:\n{}", parser.errors());
    return false;
  }
  cg->write_result(*mod);
  return true;
}

bool PostProcessing::ReShadeFXShader::GetSourceOption(const reshadefx::uniform_info& ui, SourceOptionType* si,
                                                      Error* error)
{
  const std::string source = GetStringAnnotation(ui.annotations, "source");
  const reshadefx::type& t = ui.type;
  const bool is_float = t.base == reshadefx::type::base_float;
  const bool floating = t.is_floating();
  const bool numeric = floating || t.is_integral();
  const u32 components = t.components();

  if (source.empty())
  {
    const std::string& initial = ui.initializer_value.text;
    if (initial == "BUFFER_WIDTH")
      *si = is_float ? SourceOptionType::BufferWidthF : SourceOptionType::BufferWidth;
    else if (initial == "BUFFER_HEIGHT")
      *si = is_float ? SourceOptionType::BufferHeightF : SourceOptionType::BufferHeight;
    else
      *si = SourceOptionType::None;
    return true;
  }

  const auto unexpected = [&]()
  {
    Error::SetStringFmt(error, "Unexpected type '{}' for {} source in uniform '{}'", t.description(), source, ui.name);
    return false;
  };
  // The F form for float uniforms, the integer form for every other kind.
  const auto by_kind = [&](SourceOptionType integer, SourceOptionType as_float)
  {
    *si = is_float ? as_float : integer;
    return true;
  };
  const auto floating_with = [&](u32 wanted, SourceOptionType type)
  {
    if (!floating || components != wanted)
      return unexpected();
    *si = type;
    return true;
  };

  if (source == "overlay_active")
  {
    *si = SourceOptionType::Zero;
    return true;
  }
  if (source == "mousebutton")
  {
    WARNING_LOG("Ignoring mousebutton source in uniform '{}', not supported.", ui.name);
    *si = SourceOptionType::Zero;
    return true;
  }
  if (source == "has_depth")
  {
    *si = SourceOptionType::HasDepth;
    return true;
  }
  if (source == "timer" || source == "frametime")
  {
    if (!is_float || components > 1)
      return unexpected();
    *si = source == "timer" ? SourceOptionType::Timer : SourceOptionType::FrameTime;
    return true;
  }
  if (source == "framecount")
  {
    if (!numeric || components > 1)
      return unexpected();
    return by_kind(SourceOptionType::FrameCount, SourceOptionType::FrameCountF);
  }
  if (source == "pingpong" || source == "mousepoint")
  {
    if (!floating || components < 2)
      return unexpected();
    *si = source == "pingpong" ? SourceOptionType::PingPong : SourceOptionType::MousePoint;
    return true;
  }
  if (source == "random")
  {
    if (!numeric || components != 1)
    {
      Error::SetStringFmt(error, "Unexpected type '{}' ({} components) for random source in uniform '{}'",
                          t.description(), components, ui.name);
      return false;
    }
    return by_kind(SourceOptionType::Random, SourceOptionType::RandomF);
  }
  if (source == "bufferwidth")
    return by_kind(SourceOptionType::BufferWidth, SourceOptionType::BufferWidthF);
  if (source == "bufferheight")
    return by_kind(SourceOptionType::BufferHeight, SourceOptionType::BufferHeightF);
  if (source == "internalwidth")
    return by_kind(SourceOptionType::InternalWidth, SourceOptionType::InternalWidthF);
  if (source == "internalheight")
    return by_kind(SourceOptionType::InternalHeight, SourceOptionType::InternalHeightF);
  if (source == "nativewidth")
    return by_kind(SourceOptionType::NativeWidth, SourceOptionType::NativeWidthF);
  if (source == "nativeheight")
    return by_kind(SourceOptionType::NativeHeight, SourceOptionType::NativeHeightF);
  if (source == "upscale_multiplier")
    return floating_with(1, SourceOptionType::UpscaleMultiplier);
  if (source == "viewportx")
    return floating_with(1, SourceOptionType::ViewportX);
  if (source == "viewporty")
    return floating_with(1, SourceOptionType::ViewportY);
  if (source == "viewportwidth")
    return floating_with(1, SourceOptionType::ViewportWidth);
  if (source == "viewportheight")
    return floating_with(1, SourceOptionType::ViewportHeight);
  if (source == "viewportoffset")
    return floating_with(2, SourceOptionType::ViewportOffset);
  if (source == "viewportsize")
    return floating_with(2, SourceOptionType::ViewportSize);
  if (source == "internal_pixel_size")
    return floating_with(2, SourceOptionType::InternalPixelSize);
  if (source == "normalized_internal_pixel_size")
    return floating_with(2, SourceOptionType::InternalNormPixelSize);
  if (source == "native_pixel_size")
    return floating_with(2, SourceOptionType::NativePixelSize);
  if (source == "normalized_native_pixel_size")
    return floating_with(2, SourceOptionType::NativeNormPixelSize);
  if (source == "buffer_to_viewport_ratio")
    return floating_with(2, SourceOptionType::BufferToViewportRatio);

  Error::SetStringFmt(error, "Unknown source '{}' in uniform '{}'", source, ui.name);
  return false;
}

bool PostProcessing::ReShadeFXShader::CreateOptions(const reshadefx::module& mod, Error* error)
{
  for (const reshadefx::uniform_info& ui : mod.uniforms)
  {
    SourceOptionType so;
    if (!GetSourceOption(ui, &so, error))
      return false;

    if (so != SourceOptionType::None)
    {
      DEV_LOG("Add source based option {} at offset {} ({})", static_cast<u32>(so), ui.offset, ui.name);
      SourceOption sopt;
      sopt.source = so;
      sopt.offset = ui.offset;
      sopt.min = GetVectorAnnotationValue(ui, "min", {})[0];
      sopt.max = GetVectorAnnotationValue(ui, "max", Fill(1.0f))[0];
      sopt.smoothing = GetVectorAnnotationValue(ui, "smoothing", {})[0];
      ShaderOption::ValueVector step_fallback = {};
      step_fallback[0].float_value = 0.0f;
      step_fallback[1].float_value = 1.0f;
      step_fallback[2].float_value = 0.0f;
      step_fallback[3].float_value = 1.0f;
      const ShaderOption::ValueVector step = GetVectorAnnotationValue(ui, "step", step_fallback);
      sopt.step = {step[0], step[1]};
      if (ui.has_initializer_value)
      {
        for (u32 i = 0; i < ShaderOption::MAX_VECTOR_COMPONENTS; i++)
          sopt.value[i].int_value = ui.initializer_value.int_at(i);
      }
      m_source_options.push_back(sopt);
      continue;
    }

    ShaderOption opt;
    opt.name = ui.name;
    opt.category = GetStringAnnotation(ui.annotations, "ui_category");
    opt.tooltip = GetStringAnnotation(ui.annotations, "ui_tooltip");
    if (!GetBoolAnnotation(ui.annotations, "hidden"))
    {
      opt.ui_name = GetStringAnnotation(ui.annotations, "ui_label");
      if (opt.ui_name.empty())
        opt.ui_name = ui.name;
    }

    switch (ui.type.base)
    {
    case reshadefx::type::base_bool:
      opt.type = ShaderOption::Type::Bool;
      break;
    case reshadefx::type::base_int:
    case reshadefx::type::base_uint:
      opt.type = ShaderOption::Type::Int;
      break;
    case reshadefx::type::base_float:
      opt.type = ShaderOption::Type::Float;
      break;
    default:
      Error::SetStringFmt(error, "Unhandled uniform type {} ({})", static_cast<u32>(ui.type.base), ui.name);
      return false;
    }

    opt.buffer_size = ui.size;
    opt.buffer_offset = ui.offset;
    opt.vector_size = ui.type.components();
    if (opt.vector_size == 0 || opt.vector_size > ShaderOption::MAX_VECTOR_COMPONENTS)
    {
      Error::SetStringFmt(error, "Unhandled vector size {} ({})", opt.vector_size, ui.name);
      return false;
    }

    // Without ui_min or ui_max the fallback is the default-value array, which is not filled yet at this point:
    // the limit is 0 in every component.
    opt.min_value = GetVectorAnnotationValue(ui, "ui_min", opt.default_value);
    opt.max_value = GetVectorAnnotationValue(ui, "ui_max", opt.default_value);
    ShaderOption::ValueVector default_step = {};
    for (u32 i = 0; i < opt.vector_size; i++)
    {
      if (opt.type == ShaderOption::Type::Float)
      {
        default_step[i].float_value = (opt.max_value[i].float_value - opt.min_value[i].float_value) / 100.0f;
      }
      else if (opt.type == ShaderOption::Type::Int)
      {
        default_step[i].int_value =
            std::max((opt.max_value[i].int_value - opt.min_value[i].int_value) / 100, static_cast<s32>(1));
      }
    }
    opt.step_value = GetVectorAnnotationValue(ui, "ui_step", default_step);

    if (!FindAnnotation(ui.annotations, "ui_max") && FindAnnotation(ui.annotations, "ui_step"))
    {
      for (u32 i = 0; i < opt.vector_size; i++)
      {
        if (opt.type == ShaderOption::Type::Float)
          opt.max_value[i].float_value = opt.min_value[i].float_value + 100.0f * opt.step_value[i].float_value;
        else if (opt.type == ShaderOption::Type::Int)
          opt.max_value[i].int_value = opt.min_value[i].int_value + 100 * opt.step_value[i].int_value;
      }
    }

    if (ui.has_initializer_value)
    {
      for (u32 i = 0; i < opt.vector_size; i++)
        opt.default_value[i].int_value = ui.initializer_value.int_at(i);
    }
    opt.value = opt.default_value;

    const std::string ui_type = GetStringAnnotation(ui.annotations, "ui_type");
    if (!ui_type.empty() && opt.vector_size > 1)
    {
      WARNING_LOG("Uniform '{}' has UI type of '{}' but is vector not scalar ({}), ignoring", opt.name, ui_type,
                  opt.vector_size);
    }
    else if ((ui_type == "combo" || ui_type == "radio") && opt.type == ShaderOption::Type::Int)
    {
      const std::string items = GetStringAnnotation(ui.annotations, "ui_items");
      size_t start = 0;
      while (start <= items.size())
      {
        size_t end = items.find('\0', start);
        if (end == std::string::npos)
          end = items.size();
        if (end > start)
          opt.choice_options.push_back(items.substr(start, end - start));
        start = end + 1;
      }
      if (!opt.choice_options.empty())
      {
        opt.max_value[0].int_value =
            std::max(opt.max_value[0].int_value, static_cast<s32>(opt.choice_options.size()) - 1);
      }
    }

    // Grouped by category in order of first appearance, declaration order within one.
    auto insert_at = m_options.end();
    for (auto it = m_options.begin(); it != m_options.end(); ++it)
    {
      if (it->category == opt.category)
        insert_at = it + 1;
    }
    m_options.insert(insert_at, std::move(opt));
  }

  m_uniforms_size = mod.total_uniform_size;
  DEV_LOG("{}: {} options", m_filename, m_options.size());
  return true;
}

bool PostProcessing::ReShadeFXShader::IsValid() const
{
  return m_valid;
}

bool PostProcessing::ReShadeFXShader::WantsDepthBuffer() const
{
  return m_wants_depth_buffer;
}

bool PostProcessing::ReShadeFXShader::ResizeOutput(GPUTexture::Format format, u32 width, u32 height)
{
  return false;
}

bool PostProcessing::ReShadeFXShader::CompilePipeline(GPUTexture::Format format, u32 width, u32 height,
                                                      ProgressCallback* progress)
{
  ERROR_LOG("ReShade FX effects are not drawn yet: '{}'.", m_filename);
  return false;
}

bool PostProcessing::ReShadeFXShader::Apply(GPUTexture* input_color, GPUTexture* input_depth, GPUTexture* final_target,
                                            GSVector4i final_rect, s32 orig_width, s32 orig_height, s32 native_width,
                                            s32 native_height, u32 target_width, u32 target_height)
{
  return false;
}
