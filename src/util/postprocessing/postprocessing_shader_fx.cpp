/*
 * Turns an effect source into a chain of GPU draws: the text is preprocessed and parsed into a
 * module, from which come the user options, the textures and the passes. Loading gathers options
 * and checks limits, and can do so without a device. CompilePipeline then reads the source again
 * and builds passes and pipelines, ResizeOutput gives the render targets their textures, and Apply
 * fills the uniform buffer and draws; these three depend on that order. Passes refer to textures
 * by number, either an index into m_textures or a negative reserved id for an input or the output,
 * which GetTextureByID resolves when drawing.
 */
#include "util/postprocessing/postprocessing_shader_fx.h"

#include "common/assert.h"
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/progress_callback.h"
#include "common/string_util.h"

#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/shadergen.h"
#include "util/image.h"
#include "util/input/input_manager.h"
#include "util/postprocessing/postprocessing.h"

#include "core/system/emu_folders.h"
#include "core/system/host.h"

#include "reshadefx/effect_codegen_checked.h"
#include "reshadefx/effect_codegen_glsl.h"
#include "reshadefx/effect_parser.h"
#include "reshadefx/effect_preprocessor.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

LOG_CHANNEL(ReShadeFXShader);

namespace
{

using PostProcessing::ShaderOption;

constexpr u32 MAX_RENDER_TARGETS = 4;
// CreatePasses numbers the samplers of a pass from 0 upwards, so refusing more than eight at load
// time limits the slots to 0 to 7.
constexpr u32 MAX_SAMPLERS = 8;
// The size told to an effect that is loaded for its options only. The annotation parsers below use
// it even with a device present, so a limit written as BUFFER_WIDTH reads as 3840 whatever the
// window measures.
constexpr s32 CONFIG_BUFFER_WIDTH = 3840;
constexpr s32 CONFIG_BUFFER_HEIGHT = 2160;

bool PreprocessorFileExistsCallback(const std::string& path)
{
  // Absolute paths mean the disk and relative ones the program's resources. The read callback and
  // FindCaseVariant split in the same way, so the three must change together, or a file reported
  // as existing could not be read.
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

// Effects are written where file names ignore letter case: a missing file is the one file of its folder (on disk, or
// among the resources) whose name differs only in case, when there is exactly one.
std::optional<std::string> FindCaseVariant(const std::string& path)
{
  // Only the last part of the path is matched without regard to case; the folder has to be spelled
  // right.
  const std::string folder(Path::GetDirectory(path));
  const std::string_view name = Path::GetFileName(path);
  std::vector<std::string> names;
  if (Path::IsAbsolute(path))
  {
    FileSystem::FindResultsArray files;
    FileSystem::FindFiles(folder.c_str(), "*", FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_RELATIVE_PATHS, &files);
    for (FILESYSTEM_FIND_DATA& fd : files)
      names.push_back(std::move(fd.FileName));
  }
  else
  {
    for (std::string& file : Host::FindResourceFiles(folder, "*"))
    {
      // A name with a slash lies in a deeper folder, which is not where the missing file was asked
      // for.
      if (file.find('/') == std::string::npos)
        names.push_back(std::move(file));
    }
  }

  std::optional<std::string> found;
  for (const std::string& other : names)
  {
    // For a missing "Blur.fxh", "blur.fxh" is a match. If "BLUR.fxh" is there as well, the second
    // match ends the search with nothing, since the choice would otherwise hang on the order of
    // the listing.
    if (other == name || !StringUtil::EqualNoCase(other, name))
      continue;
    if (found.has_value())
      return std::nullopt;
    found = Path::Combine(folder, other);
  }
  return found;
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
    // The type is part of the match: an annotation of the right name that holds a number is passed
    // over, and the caller gets an empty string, the same as for a missing one.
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
  // Text that does not begin with a number, or whose number overflows, gives 1000, while "12px"
  // gives 12, because reading stops at the first character that does not fit.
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
  // Equal kinds need no conversion and the integral kinds share one 32-bit form, so the words go
  // over through int_value as they are. The branches after this one convert by value: a float of
  // 2.9 gives 2 for an int uniform.
  if (from == to || (IsIntegralKind(from) && IsIntegralKind(to)))
  {
    for (u32 i = 0; i < count; i++)
      result[i].int_value = an->value.int_at(i);
  }
  else if (IsIntegralKind(from) && IsFloatKind(to))
  {
    for (u32 i = 0; i < count; i++)
    {
      // Unsigned words must not pass through a signed integer on the way: 3000000000 would come
      // out as a negative float.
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
    // A string such as "BUFFER_WIDTH" yields a single number, so only component 0 is set and the
    // others keep the fallback.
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

PostProcessing::ReShadeFXShader::~ReShadeFXShader()
{
  m_passes.clear();
  // DestroyTextures goes through the device pointer, which can be null for an object that was made
  // just to list options, so the call depends on a device being there.
  if (g_gpu_device)
    DestroyTextures();
}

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
  // The text itself is not kept, only its file name. CompilePipeline reads m_filename again, so
  // the name has to be one that the read callback can open.
  m_name = std::move(name);
  m_filename = std::move(filename);
  // Closing the text with a newline ends a directive or line comment on the last line.
  // CompilePipeline does the same after its own read, so both parses see the same text.
  if (code.empty() || code.back() != '\n')
    code.push_back('\n');

  // These sizes serve this first parse only; CompilePipeline parses again with the size it is
  // given.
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
  // CreateOptions appends to m_options and m_source_options without emptying them first, so one
  // object is meant to be loaded once.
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
      // Names after the first empty one are ignored, in step with CreatePasses, which stops at the
      // same place: "A", "", "B" counts as one target.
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
  pp.set_include_callbacks(&PreprocessorFileExistsCallback, &PreprocessorReadFileCallback, &FindCaseVariant);
  // The folder of the effect is added first, then the user's shader folder, then the resource
  // folder. That last path is relative, which is what makes the callbacks look for it among the
  // resources.
  if (!m_filename.empty())
    pp.add_include_path(std::string(Path::GetDirectory(m_filename)));
  pp.add_include_path(Path::Combine(EmuFolders::Shaders, "reshade/Shaders"));
  pp.add_include_path("shaders/reshade/Shaders");

  const RenderAPI api = g_gpu_device ? g_gpu_device->GetRenderAPI() : RenderAPI::None;
  // This flag decides only the __RENDERER__ value that effects can test in their conditionals; the
  // generator below is the GLSL one either way.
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
  // The reciprocals go in as text, so that an effect can multiply by the size of a pixel: for 3840
  // by 2160 they are about 0.00026 and 0.00046.
  define("BUFFER_RCP_WIDTH", StringUtil::ToChars(1.0f / static_cast<float>(buffer_width)));
  define("BUFFER_RCP_HEIGHT", StringUtil::ToChars(1.0f / static_cast<float>(buffer_height)));
  define("BUFFER_COLOR_BIT_DEPTH", "32");
  // These four macros describe the depth texture to effects that linearise it: upright, linear,
  // not reversed, and with a far plane of 1000.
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
  // Metal takes the Vulkan flavour of the GLSL, in line with CompilePipeline, which puts the same
  // version line before both.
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

  // Without a source annotation the uniform is an ordinary option, unless its initial value is the
  // text BUFFER_WIDTH or BUFFER_HEIGHT. Such a uniform follows the size of the target in Apply and
  // does not become a user option.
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

  // The type checks matter because Apply copies raw floats or integers to the uniform's offset
  // without looking at its type again; a wrong pairing would leave float bits in an integer
  // uniform, or the reverse.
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

  // This source and the mouse button one have no live value here. They are accepted and fed zero,
  // so that effects using them still load.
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
    // Apply has no integer form for these two and writes one float, hence the demand for a single
    // float component.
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
    // Apply writes two floats for both sources, position and direction or x and y, so a uniform
    // with one component would be overrun.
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

  // A source name that is not in the list fails the load, rather than leaving a uniform that
  // nothing fills.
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

    // Apply fills such a uniform itself when it draws, so it stays out of m_options and the user
    // can't set it. The min, max, smoothing and step read here are used by the ping-pong source
    // alone.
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
      // Just the first two steps are kept. With no step annotation they are 0 and 1, from which
      // Apply makes a random increment of 0 or 1, before smoothing and the floor of 0.05 come in.
      step_fallback[0].float_value = 0.0f;
      step_fallback[1].float_value = 1.0f;
      step_fallback[2].float_value = 0.0f;
      step_fallback[3].float_value = 1.0f;
      const ShaderOption::ValueVector step = GetVectorAnnotationValue(ui, "step", step_fallback);
      sopt.step = {step[0], step[1]};
      if (ui.has_initializer_value)
      {
        // The initial value becomes running state: for ping-pong, component 0 is the starting
        // position and component 1 the starting direction.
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
    // A hidden option keeps an empty ui_name, which sets it apart from the others, as those fall
    // back to the uniform's name when there is no label. It still has a value and a place in the
    // uniform buffer.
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
    // Unsigned uniforms are handled as signed ints; the 32 bits that reach the buffer are the
    // same.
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
    // A float range of 0 to 1 gives a step of 0.01. For ints the division drops the fraction, so 0
    // to 50 would give 0 and is raised to 1, while 0 to 1000 gives 10.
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

    // A step without an upper limit gets room for 100 steps, since the limit would otherwise be 0:
    // a minimum of 0 and a step of 0.05 give 5, an int minimum of 1 and a step of 2 give 201. This
    // has to follow the step's calculation, as it uses the result.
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
      // Components past the vector size stay zero. LoadOptions compares all four words and its
      // parser zeroes those beyond the text, so stray bits here would look like a change.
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
      // The items form one string with NUL characters between them. For "Off", NUL, "On", NUL, the
      // first piece runs from 0 to 3 and the second from 4 to 6; start is then 7, the length of
      // the string, and the empty piece found there is dropped.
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
        // The value picks a choice by its index, so three choices need a maximum of at least 2,
        // even when the effect gives no ui_max and the limit would be 0.
        opt.max_value[0].int_value =
            std::max(opt.max_value[0].int_value, static_cast<s32>(opt.choice_options.size()) - 1);
      }
    }

    // Grouped by category in order of first appearance, declaration order within one.
    auto insert_at = m_options.end();
    // The scan goes on to the end because it looks for the last option of the category: with A and
    // B in the list, a new A goes between them, giving A, A, B. A category not seen before leaves
    // insert_at at the end.
    for (auto it = m_options.begin(); it != m_options.end(); ++it)
    {
      if (it->category == opt.category)
        insert_at = it + 1;
    }
    m_options.insert(insert_at, std::move(opt));
  }

  // Apply maps a buffer of this size and writes at the offsets recorded above; with zero it skips
  // the mapping altogether.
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
  // The answer is settled by CompilePipeline, not by loading: CreatePasses sets the flag when a
  // pass samples a DEPTH texture.
  return m_wants_depth_buffer;
}

namespace
{

GPUTexture::Format MapTextureFormat(reshadefx::texture_format format)
{
  switch (format)
  {
  case reshadefx::texture_format::r8:
    return GPUTexture::Format::R8;
  case reshadefx::texture_format::r16:
    return GPUTexture::Format::R16;
  case reshadefx::texture_format::r16f:
    return GPUTexture::Format::R16F;
  case reshadefx::texture_format::r32i:
    return GPUTexture::Format::R32I;
  case reshadefx::texture_format::r32u:
    return GPUTexture::Format::R32U;
  case reshadefx::texture_format::r32f:
    return GPUTexture::Format::R32F;
  case reshadefx::texture_format::rg8:
    return GPUTexture::Format::RG8;
  case reshadefx::texture_format::rg16:
    return GPUTexture::Format::RG16;
  case reshadefx::texture_format::rg16f:
    return GPUTexture::Format::RG16F;
  case reshadefx::texture_format::rg32f:
    return GPUTexture::Format::RG32F;
  case reshadefx::texture_format::rgba8:
    return GPUTexture::Format::RGBA8;
  case reshadefx::texture_format::rgba16:
    return GPUTexture::Format::RGBA16;
  case reshadefx::texture_format::rgba16f:
    return GPUTexture::Format::RGBA16F;
  case reshadefx::texture_format::rgba32f:
    return GPUTexture::Format::RGBA32F;
  case reshadefx::texture_format::rgb10a2:
    return GPUTexture::Format::RGB10A2;
  default:
    return GPUTexture::Format::Unknown;
  }
}

GPUPipeline::BlendFunc MapBlendFactor(reshadefx::blend_factor factor)
{
  switch (factor)
  {
  case reshadefx::blend_factor::zero:
    return GPUPipeline::BlendFunc::Zero;
  case reshadefx::blend_factor::one:
    return GPUPipeline::BlendFunc::One;
  case reshadefx::blend_factor::src_color:
    return GPUPipeline::BlendFunc::SrcColor;
  case reshadefx::blend_factor::inv_src_color:
    return GPUPipeline::BlendFunc::InvSrcColor;
  case reshadefx::blend_factor::dest_color:
    return GPUPipeline::BlendFunc::DstColor;
  case reshadefx::blend_factor::inv_dest_color:
    return GPUPipeline::BlendFunc::InvDstColor;
  case reshadefx::blend_factor::src_alpha:
    return GPUPipeline::BlendFunc::SrcAlpha;
  case reshadefx::blend_factor::inv_src_alpha:
    return GPUPipeline::BlendFunc::InvSrcAlpha;
  case reshadefx::blend_factor::dest_alpha:
    return GPUPipeline::BlendFunc::DstAlpha;
  case reshadefx::blend_factor::inv_dest_alpha:
    return GPUPipeline::BlendFunc::InvDstAlpha;
  // Values not listed fall to this branch without a message. MapBlendOp does the same with Max and
  // MapAddressMode with ClampToBorder, so a new enumerator needs a case of its own.
  default:
    return GPUPipeline::BlendFunc::One;
  }
}

GPUPipeline::BlendOp MapBlendOp(reshadefx::blend_op op)
{
  switch (op)
  {
  case reshadefx::blend_op::add:
    return GPUPipeline::BlendOp::Add;
  case reshadefx::blend_op::subtract:
    return GPUPipeline::BlendOp::Subtract;
  case reshadefx::blend_op::rev_subtract:
    return GPUPipeline::BlendOp::ReverseSubtract;
  case reshadefx::blend_op::min:
    return GPUPipeline::BlendOp::Min;
  default:
    return GPUPipeline::BlendOp::Max;
  }
}

GPUSampler::AddressMode MapAddressMode(reshadefx::texture_address_mode mode)
{
  switch (mode)
  {
  case reshadefx::texture_address_mode::wrap:
    return GPUSampler::AddressMode::Repeat;
  case reshadefx::texture_address_mode::mirror:
    return GPUSampler::AddressMode::MirrorRepeat;
  case reshadefx::texture_address_mode::clamp:
    return GPUSampler::AddressMode::ClampToEdge;
  default:
    return GPUSampler::AddressMode::ClampToBorder;
  }
}

} // namespace

GPUTexture* PostProcessing::ReShadeFXShader::GetTextureByID(s32 id, GPUTexture* input_color, GPUTexture* input_depth,
                                                            GPUTexture* final_target) const
{
  // The index is the place CreatePasses gave the texture. The result can be null: a render target
  // has no texture until ResizeOutput has run, and the output is null when the stage draws
  // straight to the window.
  if (id >= 0)
  {
    if (static_cast<size_t>(id) >= m_textures.size())
      Panic("Unexpected texture ID");
    return m_textures[static_cast<size_t>(id)].texture.get();
  }
  switch (id)
  {
  case INPUT_COLOR_TEXTURE:
    return input_color;
  case INPUT_DEPTH_TEXTURE:
    // A pass that samples depth still needs something bound when the caller has no depth, so a
    // dummy takes its place. Effects can tell the two apart by the has_depth source, which Apply
    // sets from the real pointer.
    return input_depth ? input_depth : PostProcessing::GetDummyTexture();
  case OUTPUT_COLOR_TEXTURE:
    return final_target;
  default:
    Panic("Unexpected reserved texture ID");
  }
}

std::string PostProcessing::ReShadeFXShader::GetTextureNameForID(s32 id) const
{
  // Unlike GetTextureByID, this answers an unknown id with a text instead of a panic. The textures
  // that CreatePasses adds for the back buffer carry no name, so they give an empty string.
  if (id >= 0)
    return static_cast<size_t>(id) < m_textures.size() ? m_textures[static_cast<size_t>(id)].reshade_name : "UNKNOWN";
  switch (id)
  {
  case INPUT_COLOR_TEXTURE:
    return "Input Color Texture / Backbuffer";
  case INPUT_DEPTH_TEXTURE:
    return "Input Depth Texture";
  case OUTPUT_COLOR_TEXTURE:
    return "Output Color Texture";
  default:
    return "UNKNOWN";
  }
}

void PostProcessing::ReShadeFXShader::DestroyTextures()
{
  for (Texture& tex : m_textures)
  {
    if (tex.texture)
      g_gpu_device->RecycleTexture(std::move(tex.texture));
  }
  // Emptying the list makes the ids held by m_passes meaningless, which is why the destructor and
  // CompilePipeline clear m_passes before coming here.
  m_textures.clear();
}

bool PostProcessing::ReShadeFXShader::CreatePasses(GPUTexture::Format backbuffer_format, const reshadefx::module& mod,
                                                   Error* error)
{
  u32 total_passes = 0;
  for (const reshadefx::technique_info& tech : mod.techniques)
    total_passes += static_cast<u32>(tech.passes.size());
  if (total_passes == 0)
  {
    Error::SetStringView(error, "No passes defined.");
    return false;
  }

  for (const reshadefx::texture_info& ti : mod.textures)
  {
    // These textures are supplied from outside the effect. The sampler loop further down maps
    // COLOR to the current back buffer and DEPTH to its reserved id.
    if (!ti.semantic.empty())
    {
      DEV_LOG("Ignoring semantic {} texture {}", ti.semantic, ti.unique_name);
      continue;
    }

    Texture tex;
    tex.reshade_name = ti.unique_name;
    // Only format and scale are noted for a render target; ResizeOutput creates the texture, once
    // the size is known. Images are the opposite case: they are loaded now, and their scale of 0
    // tells ResizeOutput to leave them alone.
    if (ti.render_target)
    {
      tex.format = MapTextureFormat(ti.format);
      tex.rt_scale = 1.0f;
      DEV_LOG("Creating render target '{}' {}", ti.unique_name, GPUTexture::GetFormatName(tex.format));
      m_textures.push_back(std::move(tex));
      continue;
    }

    const std::string source = GetStringAnnotation(ti.annotations, "source");
    if (source.empty())
    {
      Error::SetStringFmt(error, "Non-render target texture '{}' is missing source.", ti.unique_name);
      return false;
    }

    RGBA8Image image;
    // The user's folder comes before the resources, and in both the exact name comes before a case
    // variant. An image that exists in the user's folder but can't be loaded also falls through to
    // the resources.
    const std::string user_path = Path::Combine(Path::Combine(EmuFolders::Shaders, "reshade/Textures"), source);
    const std::string user_file =
        FileSystem::FileExists(user_path.c_str()) ? user_path : FindCaseVariant(user_path).value_or(user_path);
    if (!image.LoadFromFile(user_file.c_str()))
    {
      std::string resource_name = Path::Combine("shaders/reshade/Textures", source);
      if (!Host::ResourceFileExists(resource_name, true))
        resource_name = FindCaseVariant(resource_name).value_or(resource_name);
      std::optional<std::vector<u8>> data = Host::ReadResourceFile(resource_name, true);
      if (!data.has_value() || !image.LoadFromBuffer(resource_name, data->data(), data->size()))
      {
        Error::SetStringFmt(error, "Failed to load image '{}' (from '{}')", source, user_path);
        return false;
      }
    }

    tex.texture = g_gpu_device->FetchTexture(image.GetWidth(), image.GetHeight(), 1, 1, 1, GPUTexture::Type::Texture,
                                             GPUTexture::Format::RGBA8, image.GetPixels(), image.GetPitch());
    if (!tex.texture)
    {
      Error::SetStringFmt(error, "Failed to create {}x{} texture ({})", image.GetWidth(), image.GetHeight(), source);
      return false;
    }
    DEV_LOG("Loaded {}x{} texture ({})", image.GetWidth(), image.GetHeight(), source);
    tex.format = GPUTexture::Format::RGBA8;
    tex.rt_scale = 0.0f;
    m_textures.push_back(std::move(tex));
  }

  // A pass that names no render target draws the back buffer, and the passes after it (in every technique) read
  // that picture through the COLOR texture. Two output-sized textures take turns, so that a pass never draws the
  // back buffer it reads.
  s32 backbuffer = INPUT_COLOR_TEXTURE;
  // With three passes that name no target, the first reads the input and draws texture A, the
  // second reads A and draws B, and the third, being last, reads B and draws the output. If a
  // fourth followed, the third would draw A again. An entry of -1 is a texture not made yet, so an
  // effect that needs one or none does not get two.
  std::array<s32, 2> backbuffer_textures = {-1, -1};

  u32 passes_seen = 0;
  for (const reshadefx::technique_info& tech : mod.techniques)
  {
    for (const reshadefx::pass_info& pi : tech.passes)
    {
      passes_seen++;
      Pass pass;
      pass.name = pi.name;
      pass.num_vertices = pi.vertex_count;
      s32 next_backbuffer = backbuffer;

      if (passes_seen == total_passes)
      {
        // The last pass always draws the stage's output, over the picture: what the output held before is no part
        // of the effect.
        pass.render_targets.push_back(OUTPUT_COLOR_TEXTURE);
        pass.backbuffer_source = backbuffer;
        // Blending, or a write mask that leaves out a channel, lets old content show through, so
        // Apply must put the current picture into the target first. A mask of 0x7 sets the flag; a
        // mask of 0xF without blending does not.
        pass.keeps_backbuffer = pi.blend_enable[0] || (pi.color_write_mask[0] & 0x0F) != 0x0F;
      }
      else
      {
        for (const std::string& rt_name : pi.render_target_names)
        {
          if (rt_name.empty())
            break;
          s32 found = -1;
          for (size_t i = 0; i < m_textures.size(); i++)
          {
            if (m_textures[i].reshade_name == rt_name)
            {
              found = static_cast<s32>(i);
              break;
            }
          }
          if (found < 0)
          {
            Error::SetStringFmt(error, "Unknown texture '{}' used as render target in pass '{}'", rt_name, pi.name);
            return false;
          }
          pass.render_targets.push_back(found);
        }
        if (pass.render_targets.empty())
        {
          // Takes the texture that does not hold the current back buffer and creates its entry on
          // first use. The reference points into the local array, so the growth of m_textures does
          // not disturb it.
          s32& target = backbuffer_textures[(backbuffer == backbuffer_textures[0]) ? 1 : 0];
          if (target < 0)
          {
            Texture tex;
            tex.format = backbuffer_format;
            tex.rt_scale = 1.0f;
            target = static_cast<s32>(m_textures.size());
            m_textures.push_back(std::move(tex));
          }
          pass.render_targets.push_back(target);
          pass.backbuffer_source = backbuffer;
          pass.keeps_backbuffer = pi.blend_enable[0] || (pi.color_write_mask[0] & 0x0F) != 0x0F;
          // Held back until the samplers below are resolved, as they must still see the picture
          // from before this pass. Changing backbuffer here would make the pass read its own
          // target.
          next_backbuffer = target;
        }
      }

      for (size_t slot = 0; slot < pi.samplers.size(); slot++)
      {
        const reshadefx::sampler_info& si = pi.samplers[slot];
        Sampler sampler;
        // The slot is the sampler's place in the list of its pass. CompilePipeline writes this
        // number into the shader text and Apply binds the texture to it, so the two agree.
        sampler.slot = static_cast<u32>(slot);
        sampler.reshade_name = si.unique_name;
        std::optional<s32> texture_id;
        for (const reshadefx::texture_info& ti : mod.textures)
        {
          if (ti.unique_name != si.texture_name)
            continue;
          if (ti.semantic == "COLOR")
          {
            texture_id = backbuffer;
          }
          else if (ti.semantic == "DEPTH")
          {
            texture_id = INPUT_DEPTH_TEXTURE;
            m_wants_depth_buffer = true;
          }
          else if (!ti.semantic.empty())
          {
            Error::SetStringFmt(error, "Unknown semantic {} in texture {}", ti.semantic, ti.unique_name);
            return false;
          }
          else
          {
            for (size_t i = 0; i < m_textures.size(); i++)
            {
              if (m_textures[i].reshade_name == ti.unique_name)
              {
                texture_id = static_cast<s32>(i);
                break;
              }
            }
          }
          break;
        }
        if (!texture_id.has_value())
        {
          Error::SetStringFmt(error, "Unknown texture {} (sampler {}) in pass {}", si.texture_name, si.unique_name,
                              pi.name);
          return false;
        }
        sampler.texture_id = texture_id.value();
        DEV_LOG("Pass {} Texture {} => {}", pi.name, si.texture_name, sampler.texture_id);

        GPUSampler::Config config = GPUSampler::GetNearestConfig();
        const auto filter = [](u32 bits)
        {
          return (bits & 3u) == static_cast<u32>(reshadefx::filter_mode::linear) ? GPUSampler::Filter::Linear
                                                                                 : GPUSampler::Filter::Nearest;
        };
        // The filter packs three fields of two bits, min above mag above mip: 0x14 splits into 1
        // for min, 1 for mag and 0 for mip. A field that is not linear becomes nearest.
        config.SetMinFilter(filter(si.filter >> 4));
        config.SetMagFilter(filter(si.filter >> 2));
        config.SetMipFilter(filter(si.filter));
        config.SetAddressU(MapAddressMode(si.address_u));
        config.SetAddressV(MapAddressMode(si.address_v));
        config.SetAddressW(MapAddressMode(si.address_w));
        sampler.sampler = PostProcessing::GetSampler(config);
        if (!sampler.sampler)
        {
          Error::SetStringView(error, "Failed to create sampler.");
          return false;
        }
        pass.samplers.push_back(std::move(sampler));
      }

      backbuffer = next_backbuffer;
      m_passes.push_back(std::move(pass));
    }
  }
  return true;
}

bool PostProcessing::ReShadeFXShader::CompilePipeline(GPUTexture::Format format, u32 width, u32 height,
                                                      ProgressCallback* progress)
{
  // The results of an earlier compile go first, the passes before the textures they number.
  // m_valid stays false on the failing returns, so a stage that is half built does not report
  // itself as usable.
  m_valid = false;
  m_wants_depth_buffer = false;
  m_passes.clear();
  m_copy_pipeline.reset();
  DestroyTextures();

  std::string code;
  if (!PreprocessorReadFileCallback(m_filename, code))
  {
    ERROR_LOG("Failed to re-read shader for pipeline: '{}'", m_filename);
    return false;
  }
  if (code.empty() || code.back() != '\n')
    code.push_back('\n');

  reshadefx::module mod;
  Error error;
  // Parsing again lets BUFFER_WIDTH and its relatives take the size given here. The options are
  // not built a second time, so the values the user has set stay in place.
  if (!CreateModule(static_cast<s32>(width), static_cast<s32>(height), &mod, std::move(code), &error))
  {
    ERROR_LOG("Failed to create module for '{}': {}", m_name, error.GetDescription());
    return false;
  }
  if (!CreatePasses(format, mod, &error))
  {
    ERROR_LOG("Failed to create passes for '{}': {}", m_name, error.GetDescription());
    return false;
  }

  const RenderAPI api = g_gpu_device->GetRenderAPI();
  const std::string_view module_code(mod.code.data(), mod.code.size());
  // The entry points share one module text; the ENTRY_POINT define selects the one this compile is
  // for. The pass is needed for its sampler slots, which are written into the text.
  const auto compile = [&](const std::string& entry, const Pass& pass, GPUShaderStage stage)
  {
    const std::string version = (api == RenderAPI::OpenGL || api == RenderAPI::OpenGLES)
                                    ? std::string(ShaderGen::GetGLSLVersionString(api, ShaderGen::GetGLSLVersion(api)))
                                    : std::string("#version 460 core\n");
    // GLSL wants the version line ahead of other code. The vertex stage has neither derivatives
    // nor discard, yet the shared module can hold pixel functions that use them, so they are
    // defined away there. OpenGL ES has no default float precision in fragment shaders, hence the
    // precision lines.
    std::string text = fmt::format(
        "{}\n#define ENTRY_POINT_{}\n{}\n{}\n{}", version, entry,
        stage == GPUShaderStage::Vertex ? "#define dFdx(x) x\n#define dFdy(x) x\n#define fwidth(x) x\n#define discard\n"
                                        : "",
        api == RenderAPI::OpenGLES ? "precision highp float;\nprecision highp int;\nprecision highp sampler2D;\n" : "",
        module_code);
    for (const Sampler& sampler : pass.samplers)
    {
      // The same sampler can have different slots in different passes, so the binding is patched
      // for the pass at hand: with slot 2, the marked 0 after "binding =" becomes a plain 2. The
      // new text no longer contains the marker, so the search moves on. Samplers that the pass
      // does not use keep their 0.
      const std::string placeholder = fmt::format("binding = /*SAMPLER:{}*/0", sampler.reshade_name);
      const std::string binding = fmt::format("binding = {}", sampler.slot);
      for (size_t pos = text.find(placeholder); pos != std::string::npos; pos = text.find(placeholder, pos))
        text.replace(pos, placeholder.size(), binding);
    }
    Error shader_error;
    std::unique_ptr<GPUShader> shader =
        g_gpu_device->CreateShader(stage, ShaderGen::GetShaderLanguageForAPI(api), text, &shader_error, "main");
    if (!shader)
      ERROR_LOG("Failed to compile function '{}': {}", entry, shader_error.GetDescription());
    return shader;
  };

  GPUPipeline::GraphicsConfig plconfig = {};
  plconfig.layout = GPUPipeline::Layout::MultiTextureAndUBO;
  plconfig.input_layout.vertex_attributes = {};
  plconfig.input_layout.vertex_stride = 0;
  plconfig.rasterization = GPUPipeline::RasterizationState::GetNoCullState();
  plconfig.depth = GPUPipeline::DepthState::GetNoTestsState();
  plconfig.depth_format = GPUTexture::Format::Unknown;
  plconfig.samples = 1;
  plconfig.per_sample_shading = false;
  plconfig.render_pass_flags = GPUPipeline::NoRenderPassFlags;
  plconfig.geometry_shader = nullptr;

  if (progress)
  {
    // The state pushed here has to be popped on the way out, which is why the failing returns
    // below repeat PopState.
    progress->PushState();
    progress->SetProgressRange(static_cast<u32>(m_passes.size()));
    progress->SetProgressValue(0);
  }

  size_t pass_index = 0;
  for (const reshadefx::technique_info& tech : mod.techniques)
  {
    for (const reshadefx::pass_info& info : tech.passes)
    {
      // CreatePasses filled m_passes with the same two nested loops, one entry for each pass, so a
      // running index pairs the entry with info.
      Pass& pass = m_passes[pass_index];
      // The device's topologies have no line strip; drawing anything else would silently draw the wrong shape.
      if (info.primitive_topology == reshadefx::primitive_topology::line_strip)
      {
        ERROR_LOG("Unsupported primitive topology 'LINESTRIP' in pass '{}'.", info.name);
        if (progress)
          progress->PopState();
        return false;
      }

      std::unique_ptr<GPUShader> vs = compile(info.vertex_shader, pass, GPUShaderStage::Vertex);
      std::unique_ptr<GPUShader> fs = compile(info.pixel_shader, pass, GPUShaderStage::Fragment);
      if (!vs || !fs)
      {
        if (progress)
          progress->PopState();
        return false;
      }

      for (size_t i = 0; i < plconfig.color_formats.size(); i++)
      {
        // The output is the one reserved id that gets into render_targets, so a negative id takes
        // the format passed in by the caller. Unused entries must be set back to Unknown, because
        // plconfig is carried over from pass to pass.
        plconfig.color_formats[i] =
            i < pass.render_targets.size()
                ? (pass.render_targets[i] < 0 ? format : m_textures[static_cast<size_t>(pass.render_targets[i])].format)
                : GPUTexture::Format::Unknown;
      }

      plconfig.blend = GPUPipeline::BlendState::GetNoBlendingState();
      // The pipeline has a single blend state, which is taken from the settings of the first
      // target.
      plconfig.blend.SetEnable(info.blend_enable[0]);
      plconfig.blend.SetSrcBlend(MapBlendFactor(info.src_blend[0]));
      plconfig.blend.SetDstBlend(MapBlendFactor(info.dest_blend[0]));
      plconfig.blend.SetSrcAlphaBlend(MapBlendFactor(info.src_blend_alpha[0]));
      plconfig.blend.SetDstAlphaBlend(MapBlendFactor(info.dest_blend_alpha[0]));
      plconfig.blend.SetBlendOp(MapBlendOp(info.blend_op[0]));
      plconfig.blend.SetAlphaBlendOp(MapBlendOp(info.blend_op_alpha[0]));
      plconfig.blend.SetWriteMask(info.color_write_mask[0] & 0xFu);

      switch (info.primitive_topology)
      {
      case reshadefx::primitive_topology::point_list:
        plconfig.primitive = GPUPipeline::Topology::Points;
        break;
      case reshadefx::primitive_topology::line_list:
        plconfig.primitive = GPUPipeline::Topology::Lines;
        break;
      case reshadefx::primitive_topology::triangle_list:
        plconfig.primitive = GPUPipeline::Topology::Triangles;
        break;
      default:
        plconfig.primitive = GPUPipeline::Topology::TriangleStrips;
        break;
      }

      // These are raw pointers to this round's vs and fs, which are gone when the round ends; the
      // next pass sets them anew.
      plconfig.vertex_shader = vs.get();
      plconfig.fragment_shader = fs.get();
      pass.pipeline = g_gpu_device->CreatePipeline(plconfig, nullptr);
      if (!pass.pipeline)
      {
        ERROR_LOG("Failed to create pipeline for pass '{}'", info.name);
        if (progress)
          progress->PopState();
        return false;
      }

      pass_index++;
      if (progress)
        progress->SetProgressValue(static_cast<u32>(pass_index));
    }
  }

  // Of all passes only the last draws into the output, and it needs this pipeline only if old
  // content shows through. Earlier passes that keep the back buffer get it by a texture copy in
  // Apply.
  if (!m_passes.empty() && m_passes.back().keeps_backbuffer)
  {
    ShaderGen shadergen(api, ShaderGen::GetShaderLanguageForAPI(api), false, false);
    std::unique_ptr<GPUShader> vs = g_gpu_device->CreateShader(GPUShaderStage::Vertex, shadergen.GetLanguage(),
                                                               shadergen.GenerateScreenQuadVertexShader(0.0f));
    std::unique_ptr<GPUShader> fs = g_gpu_device->CreateShader(GPUShaderStage::Fragment, shadergen.GetLanguage(),
                                                               shadergen.GenerateCopyFragmentShader());
    // Only what differs is set: no culling, no depth test and one sample carry over from the
    // passes above.
    plconfig.layout = GPUPipeline::Layout::SingleTextureAndPushConstants;
    plconfig.primitive = GPUPipeline::Topology::Triangles;
    plconfig.blend = GPUPipeline::BlendState::GetNoBlendingState();
    plconfig.SetTargetFormats(format);
    plconfig.vertex_shader = vs.get();
    plconfig.fragment_shader = fs.get();
    if (vs && fs)
      m_copy_pipeline = g_gpu_device->CreatePipeline(plconfig, nullptr);
    if (!m_copy_pipeline)
    {
      ERROR_LOG("Failed to create the pipeline that copies the picture for pass '{}'", m_passes.back().name);
      if (progress)
        progress->PopState();
      return false;
    }
  }

  if (progress)
    progress->PopState();
  m_valid = true;
  return true;
}

bool PostProcessing::ReShadeFXShader::ResizeOutput(GPUTexture::Format format, u32 width, u32 height)
{
  m_valid = false;
  for (Texture& tex : m_textures)
  {
    if (tex.rt_scale == 0.0f)
      continue;
    // The old texture goes back before a new one is asked for. If that request fails the target
    // has no texture, and m_valid stays false.
    if (tex.texture)
      g_gpu_device->RecycleTexture(std::move(tex.texture));
    // The product is cut to a whole number and then raised to 1 if needed, since a texture can't
    // have a side of 0.
    const u32 t_width = std::max(static_cast<u32>(tex.rt_scale * static_cast<float>(width)), 1u);
    const u32 t_height = std::max(static_cast<u32>(tex.rt_scale * static_cast<float>(height)), 1u);
    tex.texture =
        g_gpu_device->FetchTexture(t_width, t_height, 1, 1, 1, GPUTexture::Type::RenderTarget, tex.format, nullptr, 0);
    if (!tex.texture)
    {
      ERROR_LOG("Failed to create {}x{} texture", t_width, t_height);
      return false;
    }
  }
  m_valid = true;
  return true;
}

bool PostProcessing::ReShadeFXShader::Apply(GPUTexture* input_color, GPUTexture* input_depth, GPUTexture* final_target,
                                            GSVector4i final_rect, s32 orig_width, s32 orig_height, s32 native_width,
                                            s32 native_height, u32 target_width, u32 target_height)
{
  // Counted before the uniforms are written, so the number an effect sees already includes this
  // frame.
  m_frame_count++;
  // The viewport spans the full target and not final_rect; effects learn where the picture lies
  // from the viewport sources.
  g_gpu_device->SetViewportAndScissor(0, 0, static_cast<s32>(target_width), static_cast<s32>(target_height));

  if (m_uniforms_size != 0)
  {
    // One buffer is filled ahead of the passes and shared by all of them.
    u8* uniforms = static_cast<u8*>(g_gpu_device->MapUniformBuffer(m_uniforms_size));
    for (const ShaderOption& opt : m_options)
    {
      // An option that would reach past the end of the buffer is skipped, and no more than the 16
      // bytes of opt.value are read, whatever size the uniform has.
      if (opt.buffer_offset + opt.buffer_size <= m_uniforms_size)
        std::memcpy(uniforms + opt.buffer_offset, opt.value.data(),
                    std::min<size_t>(opt.buffer_size, sizeof(opt.value)));
    }
    const float rect_left = static_cast<float>(final_rect.left);
    const float rect_top = static_cast<float>(final_rect.top);
    const float rect_width = static_cast<float>(final_rect.right - final_rect.left);
    const float rect_height = static_cast<float>(final_rect.bottom - final_rect.top);
    for (SourceOption& so : m_source_options)
    {
      u8* dst = uniforms + so.offset;
      const auto put_float = [dst](float v) { std::memcpy(dst, &v, sizeof(v)); };
      const auto put_float2 = [dst](float a, float b)
      {
        const float v[2] = {a, b};
        std::memcpy(dst, v, sizeof(v));
      };
      const auto put_int = [dst](s32 v) { std::memcpy(dst, &v, sizeof(v)); };
      const auto put_uint = [dst](u32 v) { std::memcpy(dst, &v, sizeof(v)); };
      switch (so.source)
      {
      case SourceOptionType::Zero:
        put_uint(0);
        break;
      case SourceOptionType::HasDepth:
        put_int(input_depth ? 1 : 0);
        break;
      case SourceOptionType::Timer:
        put_float(static_cast<float>(PostProcessing::GetTimer().GetTimeMilliseconds()));
        break;
      case SourceOptionType::FrameTime:
        // The time since Apply last ran to its end, because the timer is reset just before the
        // successful return.
        put_float(static_cast<float>(m_frame_timer.GetTimeMilliseconds()));
        break;
      case SourceOptionType::FrameCount:
        put_uint(m_frame_count);
        break;
      case SourceOptionType::FrameCountF:
        put_float(static_cast<float>(m_frame_count));
        break;
      case SourceOptionType::PingPong:
      {
        float increment = so.step[0].float_value;
        if (so.step[1].float_value != 0.0f)
        {
          // With steps of 1 and 3 the divisor is 3, so a random 7 leaves 1 and the increment
          // becomes 2; the results are whole steps of 1, 2 or 3. A second step of 0 skips this and
          // keeps the first step as it is.
          increment +=
              std::fmod(static_cast<float>(std::rand()), so.step[1].float_value - so.step[0].float_value + 1.0f);
        }
        float pos = so.value[0].float_value;
        float dir = so.value[1].float_value;
        const float max = so.max.float_value;
        const float min = so.min.float_value;
        const float smoothing = so.smoothing.float_value;
        // The increment is a speed per second, so the motion does not depend on the frame rate.
        const float seconds = static_cast<float>(m_frame_timer.GetTimeSeconds());
        if (dir >= 0.0f)
        {
          // Smoothing slows the motion near the limit. With a max of 10, a smoothing of 3 and an
          // increment of 2, nothing is taken off at position 5; at 9 the distance is 1, so 2 is
          // taken off and 0 is left. The floor of 0.05 then keeps it moving, so that the limit is
          // reached and the direction turns.
          increment = std::max(increment - std::max(0.0f, smoothing - (max - pos)), 0.05f);
          pos += increment * seconds;
          if (pos >= max)
          {
            // Clamping as well as turning keeps a long frame from carrying the position out of the
            // range.
            pos = max;
            dir = -1.0f;
          }
        }
        else
        {
          increment = std::max(increment - std::max(0.0f, smoothing - (pos - min)), 0.05f);
          pos -= increment * seconds;
          if (pos <= min)
          {
            pos = min;
            dir = 1.0f;
          }
        }
        // Position and direction are stored back through the reference, so the next frame goes on
        // from here.
        so.value[0].float_value = pos;
        so.value[1].float_value = dir;
        put_float2(pos, dir);
        break;
      }
      case SourceOptionType::MousePoint:
      {
        const auto [x, y] = InputManager::GetPointerAbsolutePosition(0);
        put_float2(x, y);
        break;
      }
      case SourceOptionType::Random:
        // The remainder gives 0 to 32766.
        put_int(static_cast<s32>(m_random() % 32767u));
        break;
      case SourceOptionType::RandomF:
        // Multiplying by 2 to the power of -32 brings a 32-bit draw into the range 0 to 1. Draws
        // close to the top round up when they become a float and give exactly 1.
        put_float(static_cast<float>(m_random()) * 0x1p-32f);
        break;
      case SourceOptionType::BufferWidth:
        put_int(static_cast<s32>(target_width));
        break;
      case SourceOptionType::BufferHeight:
        put_int(static_cast<s32>(target_height));
        break;
      case SourceOptionType::BufferWidthF:
        put_float(static_cast<float>(target_width));
        break;
      case SourceOptionType::BufferHeightF:
        put_float(static_cast<float>(target_height));
        break;
      case SourceOptionType::InternalWidth:
        put_int(orig_width);
        break;
      case SourceOptionType::InternalHeight:
        put_int(orig_height);
        break;
      case SourceOptionType::InternalWidthF:
        put_float(static_cast<float>(orig_width));
        break;
      case SourceOptionType::InternalHeightF:
        put_float(static_cast<float>(orig_height));
        break;
      case SourceOptionType::NativeWidth:
        put_int(native_width);
        break;
      case SourceOptionType::NativeHeight:
        put_int(native_height);
        break;
      case SourceOptionType::NativeWidthF:
        put_float(static_cast<float>(native_width));
        break;
      case SourceOptionType::NativeHeightF:
        put_float(static_cast<float>(native_height));
        break;
      case SourceOptionType::UpscaleMultiplier:
        // An internal width of 1280 over a native width of 320 gives 4.
        put_float(static_cast<float>(orig_width) / static_cast<float>(native_width));
        break;
      case SourceOptionType::ViewportX:
        put_float(rect_left);
        break;
      case SourceOptionType::ViewportY:
        put_float(rect_top);
        break;
      case SourceOptionType::ViewportWidth:
        put_float(rect_width);
        break;
      case SourceOptionType::ViewportHeight:
        put_float(rect_height);
        break;
      case SourceOptionType::ViewportOffset:
        put_float2(rect_left, rect_top);
        break;
      case SourceOptionType::ViewportSize:
        put_float2(rect_width, rect_height);
        break;
      case SourceOptionType::InternalPixelSize:
        // Target pixels for one internal pixel: a rectangle 1440 wide over an internal width of
        // 320 gives 4.5. The normalised form below divides by the target's width as well, so with
        // 1920 it is 0.00234375, a distance in texture coordinates.
        put_float2(rect_width / static_cast<float>(orig_width), rect_height / static_cast<float>(orig_height));
        break;
      case SourceOptionType::InternalNormPixelSize:
        put_float2(rect_width / static_cast<float>(orig_width) / static_cast<float>(target_width),
                   rect_height / static_cast<float>(orig_height) / static_cast<float>(target_height));
        break;
      case SourceOptionType::NativePixelSize:
        put_float2(rect_width / static_cast<float>(native_width), rect_height / static_cast<float>(native_height));
        break;
      case SourceOptionType::NativeNormPixelSize:
        put_float2(rect_width / static_cast<float>(native_width) / static_cast<float>(target_width),
                   rect_height / static_cast<float>(native_height) / static_cast<float>(target_height));
        break;
      case SourceOptionType::BufferToViewportRatio:
        // A target 1920 wide with a rectangle of 1440 gives about 1.33; the result is at least 1
        // as long as the rectangle fits in the target.
        put_float2(static_cast<float>(target_width) / rect_width, static_cast<float>(target_height) / rect_height);
        break;
      default:
        break;
      }
    }
    // The writes have to be finished and the buffer unmapped before the first draw below reads it.
    g_gpu_device->UnmapUniformBuffer(m_uniforms_size);
  }

  for (const Pass& pass : m_passes)
  {
    for (const Sampler& sampler : pass.samplers)
    {
      // This comes before the render targets are set, since an API such as Vulkan restricts image
      // transitions inside a render pass. The test for null covers textures that are not there,
      // such as the output when it is the window.
      if (GPUTexture* tex = GetTextureByID(sampler.texture_id, input_color, input_depth, final_target))
        tex->MakeReadyForSampling();
    }

    // Tells the last pass from the others that keep the back buffer: its picture arrives by a draw
    // after the target is set, theirs by a copy before that.
    const bool over_picture = pass.keeps_backbuffer && pass.render_targets[0] == OUTPUT_COLOR_TEXTURE;
    GPUTexture* picture =
        over_picture ? GetTextureByID(pass.backbuffer_source, input_color, input_depth, final_target) : nullptr;
    if (picture)
      picture->MakeReadyForSampling();

    // No final target means that the window is the output, which is begun rather than set as a
    // target. If BeginPresent returns false the method ends here, with the frame timer still
    // running.
    if (pass.render_targets.size() == 1 && pass.render_targets[0] == OUTPUT_COLOR_TEXTURE && !final_target)
    {
      if (!g_gpu_device->BeginPresent(false, 0xFF000000u))
        return false;
    }
    else
    {
      std::array<GPUTexture*, GPUDevice::MAX_RENDER_TARGETS> targets = {};
      for (size_t i = 0; i < pass.render_targets.size(); i++)
        targets[i] = GetTextureByID(pass.render_targets[i], input_color, input_depth, final_target);
      if (pass.keeps_backbuffer && !over_picture)
      {
        GPUTexture* previous = GetTextureByID(pass.backbuffer_source, input_color, input_depth, final_target);
        GPUTexture* target = targets[0];
        // A region copy needs equal sizes and formats and two different textures, so these are
        // compared first. It stands before SetRenderTargets because copies can't run inside a
        // render pass.
        if (previous && target && previous != target && previous->GetWidth() == target->GetWidth() &&
            previous->GetHeight() == target->GetHeight() && previous->GetFormat() == target->GetFormat())
        {
          g_gpu_device->CopyTextureRegion(target, 0, 0, 0, 0, previous, 0, 0, 0, 0, target->GetWidth(),
                                          target->GetHeight());
        }
      }
      g_gpu_device->SetRenderTargets(targets.data(), static_cast<u32>(pass.render_targets.size()), nullptr);
    }

    // The output (a window's image among them) takes the picture by a draw, whatever its format and size.
    if (picture)
    {
      static constexpr float whole_source[4] = {0.0f, 0.0f, 1.0f, 1.0f};
      // Covers the target with the earlier picture, using three vertices and the full 0 to 1 range
      // of the source. The pass's own draw then goes over it, so this must come first.
      g_gpu_device->SetPipeline(m_copy_pipeline.get());
      g_gpu_device->SetTextureSampler(0, picture, g_gpu_device->GetNearestSampler());
      g_gpu_device->PushUniformBuffer(whole_source, sizeof(whole_source));
      g_gpu_device->Draw(3, 0);
    }

    g_gpu_device->SetPipeline(pass.pipeline.get());

    // Holds one bit for each slot this pass fills; slots 0 and 2 give 5. The loop after the
    // binding empties the other slots, which may still hold textures from an earlier pass, among
    // them one that a later pass draws into.
    u32 bound = 0;
    for (const Sampler& sampler : pass.samplers)
    {
      // A pass never samples what it draws into.
      if (std::find(pass.render_targets.begin(), pass.render_targets.end(), sampler.texture_id) !=
          pass.render_targets.end())
      {
        continue;
      }
      g_gpu_device->SetTextureSampler(
          sampler.slot, GetTextureByID(sampler.texture_id, input_color, input_depth, final_target), sampler.sampler);
      bound |= 1u << sampler.slot;
    }
    for (u32 slot = 0; slot < GPUDevice::MAX_TEXTURE_SAMPLERS; slot++)
    {
      if (!(bound & (1u << slot)))
        g_gpu_device->SetTextureSampler(slot, nullptr, nullptr);
    }

    g_gpu_device->Draw(pass.num_vertices, 0);
  }

  // Nothing stays bound when the stage is done, so whoever renders into these textures next does
  // not find them still set as inputs.
  for (u32 slot = 0; slot < GPUDevice::MAX_TEXTURE_SAMPLERS; slot++)
    g_gpu_device->SetTextureSampler(slot, nullptr, nullptr);
  m_frame_timer.Reset();
  return true;
}
