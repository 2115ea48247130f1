/*
 * Keeps two ordered chains of post-processing shaders, one for the display and one internal, and
 * runs a frame through them. Each chain reads its stage list from a settings section, loads every
 * stage by name, compiles the stages for a given target format and size, then passes the image
 * from stage to stage through two intermediate textures. The Config functions only edit the stored
 * list; a running chain picks the edits up in UpdateSettings. CheckTargets has to succeed before
 * Apply, because it creates the intermediates and compiles the stages. The timer, sampler cache
 * and dummy texture are shared by both chains.
 */
#include "util/postprocessing/postprocessing.h"

#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/progress_callback.h"
#include "common/settings_interface.h"
#include "common/string_util.h"

#include "util/imgui/imgui_manager.h"
#include "util/postprocessing/postprocessing_shader_fx.h"
#include "util/postprocessing/postprocessing_shader_glsl.h"
#include "util/postprocessing/postprocessing_shader_slang.h"
#include "util/translation.h"

#include "core/system/emu_folders.h"
#include "core/system/host.h"
#include "core/system/host_interface_progress_callback.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

LOG_CHANNEL(PostProcessing);

namespace PostProcessing
{
static void SwapStageConfig(SettingsInterface& si, const char* section, u32 first_index, u32 second_index);

// Restarted after a load, a settings update or a reload, and when Toggle switches a chain on, so
// both chains count from the same moment.
static Common::Timer s_timer;
// Keyed by the packed sampler configuration. The map owns the samplers, so pointers handed out by
// GetSampler stay valid until Shutdown clears it.
static std::unordered_map<u64, std::unique_ptr<GPUSampler>> s_samplers;
static std::unique_ptr<GPUTexture> s_dummy_texture;

// The string is both the settings section and the prefix of the per-stage sections. Chain stores
// only the pointer, so the argument must outlive the chain, as a literal does.
Chain DisplayChain("PostProcessing");
Chain InternalChain("InternalPostProcessing");
} // namespace PostProcessing

// Font Awesome glyphs.
static constexpr const char* ICON_WARNING = "\xef\x81\xb1";      // U+F071
static constexpr const char* ICON_PAINT_ROLLER = "\xef\x96\xaa"; // U+F5AA

static constexpr const char* LOAD_FAIL_OSD_KEY = "PostProcessLoadFail";
static constexpr const char* TOGGLE_OSD_KEY = "PostProcessing";
static constexpr float TOGGLE_OSD_DURATION = 2.5f;

// The index is 0-based but the stored section is 1-based: ("PostProcessing", 0) gives
// "PostProcessing/Stage1". Code that touches stage settings goes through here, so the offset lives
// in one place.
TinyString PostProcessing::GetStageConfigSection(const char* section, u32 index)
{
  TinyString ret;
  ret.format("{}/Stage{}", section, index + 1);
  return ret;
}

//////////////////////////////////////////////////////////////////////////
// Shader lookup
//////////////////////////////////////////////////////////////////////////

std::unique_ptr<PostProcessing::Shader> PostProcessing::TryLoadingShader(const std::string& shader_name,
                                                                         bool only_config, Error* error)
{
  // Candidates are tried in a fixed order: the user's .fx, .slangp and .glsl, then the built-in
  // .fx and .glsl. A file that exists but fails to load does not end the search; the next
  // candidate is tried, so a broken user shader can fall back to a built-in one of the same name.
  // When no candidate exists at all, nothing is written to error. Only the .fx loaders take
  // only_config.
  if (!EmuFolders::Shaders.empty())
  {
    std::string path = Path::Combine(EmuFolders::Shaders, fmt::format("reshade/Shaders/{}.fx", shader_name));
    if (FileSystem::FileExists(path.c_str()))
    {
      std::unique_ptr<ReShadeFXShader> shader = std::make_unique<ReShadeFXShader>();
      if (shader->LoadFromFile(shader_name, path, only_config, error))
        return shader;
    }

    path = Path::Combine(EmuFolders::Shaders, fmt::format("{}.slangp", shader_name));
    if (FileSystem::FileExists(path.c_str()))
    {
      std::unique_ptr<SlangShader> shader = std::make_unique<SlangShader>();
      if (shader->LoadFromFile(shader_name, path.c_str(), error))
        return shader;
    }

    path = Path::Combine(EmuFolders::Shaders, fmt::format("{}.glsl", shader_name));
    if (FileSystem::FileExists(path.c_str()))
    {
      std::unique_ptr<GLSLShader> shader = std::make_unique<GLSLShader>();
      if (shader->LoadFromFile(shader_name, path.c_str(), error))
        return shader;
    }
  }

  std::string resource_name = fmt::format("shaders/reshade/Shaders/{}.fx", shader_name);
  if (std::optional<std::string> code = Host::ReadResourceFileToString(resource_name, true); code.has_value())
  {
    std::unique_ptr<ReShadeFXShader> shader = std::make_unique<ReShadeFXShader>();
    if (shader->LoadFromString(shader_name, resource_name, std::move(code.value()), only_config, error))
      return shader;
  }

  resource_name = fmt::format("shaders/{}.glsl", shader_name);
  if (std::optional<std::string> code = Host::ReadResourceFileToString(resource_name, true); code.has_value())
  {
    std::unique_ptr<GLSLShader> shader = std::make_unique<GLSLShader>();
    if (shader->LoadFromString(shader_name, std::move(code.value()), error))
      return shader;
  }

  ERROR_LOG("Failed to load shader '{}'", shader_name);
  return {};
}

namespace
{
using ShaderNameList = std::vector<std::pair<std::string, std::string>>;

// Turns file names into (display name, shader name) pairs and appends them to the list. The shader
// name is the relative path without its extension, which is the form TryLoadingShader puts back
// together.
void AddShaderNames(ShaderNameList* list, std::vector<std::string> files, bool sort, bool cut_leading_dot,
                    std::string_view display_format)
{
  if (sort)
    std::sort(files.begin(), files.end());

  // The translated text is used as a format string at run time, so a translation has to keep a
  // valid {} placeholder for the name.
  const std::string format = Host::TranslateToString("PostProcessing", display_format);
  for (const std::string& file : files)
  {
    std::string name = file;
    const size_t dot = name.rfind('.');
    // A name whose only dot is its first character, such as ".glsl", stays whole unless
    // cut_leading_dot is set; with it set, the name becomes empty.
    if (dot != std::string::npos && (dot != 0 || cut_leading_dot))
      name.erase(dot);

    // Compares shader names, not display names, so a user file and a built-in file of the same
    // name give one entry, as they share one name in the settings.
    if (std::any_of(list->begin(), list->end(), [&name](const auto& it) { return it.second == name; }))
      continue;

    // std::move is only a cast here; the name is really moved when the pair is built, after
    // fmt::format has already read it.
    list->emplace_back(fmt::format(fmt::runtime(format), name), std::move(name));
  }
}

// Searches subfolders and returns paths relative to the folder, so "sub/a.glsl" keeps its "sub/"
// part and can be joined to the same folder again when it is loaded. An empty folder gives an
// empty list without a search.
std::vector<std::string> FindFilesBelow(const std::string& folder, const char* pattern)
{
  std::vector<std::string> ret;
  if (folder.empty())
    return ret;
  FileSystem::FindResultsArray files;
  FileSystem::FindFiles(folder.c_str(), pattern,
                        FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_RECURSIVE | FILESYSTEM_FIND_RELATIVE_PATHS, &files);
  for (FILESYSTEM_FIND_DATA& fd : files)
    ret.push_back(std::move(fd.FileName));
  return ret;
}

void Append(std::vector<std::string>* dst, std::vector<std::string> src)
{
  for (std::string& s : src)
    dst->push_back(std::move(s));
}
} // namespace

std::vector<std::pair<std::string, std::string>> PostProcessing::GetAvailableShaderNames()
{
  ShaderNameList names;

  // The built-in shaders come from the core's own table, so the list holds exactly what can be loaded.
  std::vector<std::string> files = Host::FindResourceFiles("shaders", "*.glsl");
  Append(&files, FindFilesBelow(EmuFolders::Shaders, "*.glsl"));
  AddShaderNames(&names, std::move(files), true, false, "{} [GLSL]");

  // Combining an empty base with the subfolder would give a path relative to the working
  // directory, so an empty string is passed on instead and FindFilesBelow returns nothing.
  files = FindFilesBelow(
      EmuFolders::Shaders.empty() ? std::string() : Path::Combine(EmuFolders::Shaders, "reshade/Shaders"), "*.fx");
  Append(&files, Host::FindResourceFiles("shaders/reshade/Shaders", "*.fx"));
  AddShaderNames(&names, std::move(files), true, false, "{} [ReShade]");

  AddShaderNames(&names, FindFilesBelow(EmuFolders::Shaders, "*.slangp"), false, true, "{} [Slang]");

  // The groups were appended one after another; this sort mixes them into one list ordered without
  // regard to case.
  std::sort(names.begin(), names.end(),
            [](const auto& lhs, const auto& rhs) { return StringUtil::CompareNoCase(lhs.first, rhs.first) < 0; });
  return names;
}

//////////////////////////////////////////////////////////////////////////
// Configuration
//////////////////////////////////////////////////////////////////////////

u32 PostProcessing::Config::GetStageCount(const SettingsInterface& si, const char* section)
{
  // A missing StageCount counts as an empty chain, so callers need no separate check for an
  // unconfigured section.
  u32 count = 0;
  if (!si.GetUIntValue(section, "StageCount", &count))
    return 0;
  return count;
}

std::string PostProcessing::Config::GetStageShaderName(const SettingsInterface& si, const char* section, u32 index)
{
  std::string name;
  if (!si.GetStringValue(GetStageConfigSection(section, index).c_str(), "ShaderName", &name))
    name.clear();
  return name;
}

std::vector<PostProcessing::ShaderOption> PostProcessing::Config::GetStageOptions(const SettingsInterface& si,
                                                                                  const char* section, u32 index)
{
  std::vector<ShaderOption> ret;
  const std::string shader_name = GetStageShaderName(si, section, index);
  if (shader_name.empty())
    return ret;

  // Loads the shader for its options only and throws it away afterwards. No error is collected: an
  // unloadable shader simply shows no options.
  std::unique_ptr<Shader> shader = TryLoadingShader(shader_name, true, nullptr);
  if (!shader)
    return ret;

  // The stored values of this stage are applied before the options are taken, so the result shows
  // the stage as configured. GetShaderOptions leaves this step out and returns the options as the
  // shader itself declares them.
  shader->LoadOptions(si, GetStageConfigSection(section, index).c_str());
  ret = shader->TakeOptions();
  return ret;
}

std::vector<PostProcessing::ShaderOption> PostProcessing::Config::GetShaderOptions(const std::string& shader_name,
                                                                                   Error* error)
{
  std::unique_ptr<Shader> shader = TryLoadingShader(shader_name, true, error);
  if (!shader)
    return {};
  return shader->TakeOptions();
}

bool PostProcessing::Config::AddStage(SettingsInterface& si, const char* section, const std::string& shader_name,
                                      Error* error)
{
  // The shader is loaded before anything is written, so a name that cannot be loaded leaves the
  // settings untouched.
  std::unique_ptr<Shader> shader = TryLoadingShader(shader_name, true, error);
  if (!shader)
    return false;

  // The old count is the index of the new stage: with two stages stored, the index is 2, the
  // section ends in "Stage3" and StageCount becomes 3.
  const u32 index = GetStageCount(si, section);
  si.SetUIntValue(section, "StageCount", index + 1);
  si.SetStringValue(GetStageConfigSection(section, index).c_str(), "ShaderName", shader->GetName().c_str());
  return true;
}

void PostProcessing::Config::RemoveStage(SettingsInterface& si, const char* section, u32 index)
{
  u32 count;
  // count is set only when the read succeeds, and the short-circuit keeps it from being used
  // otherwise. The range test also ensures count is at least 1, so count - 1 below cannot wrap.
  if (!si.GetUIntValue(section, "StageCount", &count) || index >= count)
    return;

  // Closes the gap by copying each later stage down one place. Removing index 1 of 3 copies Stage3
  // over Stage2, then clears Stage3 and stores a count of 2. Each destination is cleared first, or
  // options of the removed stage would mix with those of the one moving in.
  for (u32 i = index; i + 1 < count; i++)
  {
    const TinyString dst_section = GetStageConfigSection(section, i);
    si.ClearSection(dst_section.c_str());
    for (const auto& [key, value] : si.GetKeyValueList(GetStageConfigSection(section, i + 1).c_str()))
      si.SetStringValue(dst_section.c_str(), key.c_str(), value.c_str());
  }

  si.ClearSection(GetStageConfigSection(section, count - 1).c_str());
  si.SetUIntValue(section, "StageCount", count - 1);
}

// Exchanges everything stored for two stages, the shader name as well as its options. Both key
// lists are held in memory before anything is written back, and both sections are cleared so that
// a key present in only one stage does not stay behind in the other. Callers check the indices.
void PostProcessing::SwapStageConfig(SettingsInterface& si, const char* section, u32 first_index, u32 second_index)
{
  const TinyString first_section = GetStageConfigSection(section, first_index);
  const TinyString second_section = GetStageConfigSection(section, second_index);

  const SettingsInterface::KeyValueList first_kvs = si.GetKeyValueList(first_section.c_str());
  si.ClearSection(first_section.c_str());
  const SettingsInterface::KeyValueList second_kvs = si.GetKeyValueList(second_section.c_str());
  si.ClearSection(second_section.c_str());

  for (const auto& [key, value] : second_kvs)
    si.SetStringValue(first_section.c_str(), key.c_str(), value.c_str());
  for (const auto& [key, value] : first_kvs)
    si.SetStringValue(second_section.c_str(), key.c_str(), value.c_str());
}

void PostProcessing::Config::MoveStageUp(SettingsInterface& si, const char* section, u32 index)
{
  u32 count;
  // The first stage has nowhere to go, and index - 1 would wrap for 0. The zero test comes first,
  // and count is used only after a successful read.
  if (index == 0 || !si.GetUIntValue(section, "StageCount", &count) || index >= count)
    return;
  SwapStageConfig(si, section, index, index - 1);
}

void PostProcessing::Config::MoveStageDown(SettingsInterface& si, const char* section, u32 index)
{
  u32 count;
  if (!si.GetUIntValue(section, "StageCount", &count) || (index + 1) >= count)
    return;
  SwapStageConfig(si, section, index, index + 1);
}

std::string PostProcessing::Config::GetOptionValueString(const ShaderOption& option)
{
  std::string text;
  for (u32 i = 0; i < option.vector_size && i < ShaderOption::MAX_VECTOR_COMPONENTS; i++)
  {
    if (i > 0)
      text.push_back(',');
    switch (option.type)
    {
    case ShaderOption::Type::Bool:
      text.append((option.value[i].int_value != 0) ? "true" : "false");
      break;
    case ShaderOption::Type::Int:
      text.append(fmt::format("{}", option.value[i].int_value));
      break;
    case ShaderOption::Type::Float:
      // fmt writes the shortest text that reads back to the same float.
      text.append(fmt::format("{}", option.value[i].float_value));
      break;
    case ShaderOption::Type::Invalid:
    default:
      break;
    }
  }
  return text;
}

void PostProcessing::Config::SetStageOption(SettingsInterface& si, const char* section, u32 index,
                                            const ShaderOption& option)
{
  si.SetStringValue(GetStageConfigSection(section, index).c_str(), option.name.c_str(),
                    GetOptionValueString(option).c_str());
}

void PostProcessing::Config::UnsetStageOption(SettingsInterface& si, const char* section, u32 index,
                                              const ShaderOption& option)
{
  // Deletes the key rather than storing some neutral value, so the settings hold nothing for this
  // option afterwards.
  si.DeleteValue(GetStageConfigSection(section, index).c_str(), option.name.c_str());
}

void PostProcessing::Config::ClearStages(SettingsInterface& si, const char* section)
{
  // The old count is needed to know which stage sections exist, so they are cleared before it is
  // overwritten. The chain's other keys, such as Enabled, are left alone.
  u32 count;
  if (si.GetUIntValue(section, "StageCount", &count))
  {
    for (u32 i = count; i > 0; i--)
      si.ClearSection(GetStageConfigSection(section, i - 1).c_str());
  }
  si.SetUIntValue(section, "StageCount", 0);
}

//////////////////////////////////////////////////////////////////////////
// Chain
//////////////////////////////////////////////////////////////////////////

PostProcessing::Chain::Chain(const char* section) : m_section(section) {}

PostProcessing::Chain::~Chain() = default;

bool PostProcessing::Chain::IsInternalChain() const
{
  // Identity is decided by address, so any Chain object other than the InternalChain global is
  // treated as a display chain.
  return (this == &InternalChain);
}

const SettingsInterface* PostProcessing::Chain::ChooseLayer() const
{
  // A game's settings replace the whole chain, never single stages.
  const SettingsInterface* game = Host::Internal::GetGameSettingsLayer();
  // The presence of the Enabled key decides, not its value. A game layer holding Enabled = false
  // and no stages therefore turns the chain off even when the base layer lists stages. The result
  // may be null, which callers check, and they hold the settings lock while reading from it.
  if (game && game->ContainsValue(m_section, "Enabled"))
    return game;
  return Host::Internal::GetBaseSettingsLayer();
}

void PostProcessing::Chain::LoadStages()
{
  // std::mutex is not recursive, so a caller that already holds the settings lock must not call
  // this.
  std::unique_lock<std::mutex> lock = Host::GetSettingsLock();
  const SettingsInterface* si = ChooseLayer();
  if (!si)
    return;

  m_enabled = false;
  si->GetBoolValue(m_section, "Enabled", &m_enabled);
  m_wants_depth_buffer = false;

  const u32 count = Config::GetStageCount(*si, m_section);
  if (count == 0)
    return;

  Error error;
  // Loading and compiling stages shows the host's loading screen once it lasts long enough to be worth it.
  HostInterfaceProgressCallback host_progress;
  ProgressCallback* progress = &host_progress;
  progress->SetProgressRange(count);

  for (u32 i = 0; i < count; i++)
  {
    const std::string name = Config::GetStageShaderName(*si, m_section, i);
    if (name.empty())
    {
      Error::SetStringFmt(&error, "No stage name in stage {}.", i + 1);
      ClearStagesWithError(error);
      return;
    }

    // Reading and parsing a shader can be slow, so the settings are unlocked meanwhile; the name
    // was copied out beforehand. The lock is taken again before the stage reads its options. On
    // the failure path it stays released, which the unique_lock destructor handles.
    lock.unlock();
    progress->FormatStatusText("Loading shader {}...", name);
    std::unique_ptr<Shader> shader = TryLoadingShader(name, false, &error);
    if (!shader)
    {
      ClearStagesWithError(error);
      return;
    }

    lock.lock();
    shader->LoadOptions(*si, GetStageConfigSection(m_section, i).c_str());
    m_stages.push_back(std::move(shader));
    progress->IncrementProgressValue();
  }

  DEV_LOG("Loaded {} post-processing stages.", count);

  // The window's format and size are already known, so the display chain can compile now instead
  // of on its first frame. The internal chain has to wait until a caller passes its target to
  // CheckTargets.
  if (!IsInternalChain() && g_gpu_device && g_gpu_device->GetWindowFormat() != GPUTexture::Format::Unknown)
  {
    CheckTargets(g_gpu_device->GetWindowFormat(), g_gpu_device->GetWindowInfo().width,
                 g_gpu_device->GetWindowInfo().height, progress);
  }

  // Asks the stages directly, which also covers the case where CheckTargets did not run. The wish
  // is stored apart from the need so that Toggle can restore the need without asking the stages
  // again.
  for (const std::unique_ptr<Shader>& stage : m_stages)
    m_wants_depth_buffer |= stage->WantsDepthBuffer();
  m_needs_depth_buffer = m_enabled && m_wants_depth_buffer;
  if (m_wants_depth_buffer)
    DEV_LOG("Depth buffer is needed.");
}

// Brings the running chain in line with the settings while keeping each stage whose name at its
// position is unchanged; such a stage only has its options read again. Any failure to load clears
// the whole chain rather than leaving part of it.
void PostProcessing::Chain::UpdateSettings(std::unique_lock<std::mutex>& settings_lock)
{
  const SettingsInterface* si = ChooseLayer();
  m_enabled = false;
  if (si)
    si->GetBoolValue(m_section, "Enabled", &m_enabled);

  const u32 count = si ? Config::GetStageCount(*si, m_section) : 0;
  if (count == 0)
  {
    ClearStages();
    return;
  }

  Error error;
  // Surplus stages are dropped from the end. The resize then adds null slots when the chain has
  // grown, and the loop below fills them.
  while (m_stages.size() > count)
    m_stages.pop_back();
  m_stages.resize(count);

  // Loading and compiling stages shows the host's loading screen once it lasts long enough to be worth it.
  HostInterfaceProgressCallback host_progress;
  ProgressCallback* progress = &host_progress;
  progress->SetProgressRange(count);
  // Saved because replacing a stage sets m_target_format to Unknown, and the old format is needed
  // afterwards to compile again. Unknown here means the chain had no valid targets yet.
  const GPUTexture::Format prev_format = m_target_format;
  m_wants_depth_buffer = false;

  for (u32 i = 0; i < count; i++)
  {
    const std::string name = Config::GetStageShaderName(*si, m_section, i);
    if (name.empty())
    {
      Error::SetStringFmt(&error, "No stage name in stage {}.", i + 1);
      ClearStagesWithError(error);
      return;
    }

    if (!m_stages[i] || m_stages[i]->GetName() != name)
    {
      m_stages[i].reset();

      // A replaced stage makes every stage compile again.
      m_target_format = GPUTexture::Format::Unknown;

      // The lock is released only for the load and taken back before the result is checked, so it
      // is held again on the error return too.
      settings_lock.unlock();
      progress->FormatStatusText("Loading shader {}...", name);
      m_stages[i] = TryLoadingShader(name, false, &error);
      settings_lock.lock();
      if (!m_stages[i])
      {
        ClearStagesWithError(error);
        return;
      }
    }

    m_stages[i]->LoadOptions(*si, GetStageConfigSection(m_section, i).c_str());
  }

  // When no stage was replaced the format still matches and this returns at once; otherwise every
  // stage is compiled for the old target. Width and height are passed by value, so it does no harm
  // that CheckTargets zeroes the members.
  if (prev_format != GPUTexture::Format::Unknown)
    CheckTargets(prev_format, m_target_width, m_target_height, progress);

  s_timer.Reset();
  DEV_LOG("Loaded {} post-processing stages.", count);

  // Needed even after CheckTargets, which does not collect the flags when it returns early, while
  // m_wants_depth_buffer was reset above.
  for (const std::unique_ptr<Shader>& stage : m_stages)
    m_wants_depth_buffer |= stage->WantsDepthBuffer();
  m_needs_depth_buffer = m_enabled && m_wants_depth_buffer;
  if (m_wants_depth_buffer)
    DEV_LOG("Depth buffer is needed.");
}

bool PostProcessing::Chain::CheckTargets(GPUTexture::Format format, u32 width, u32 height, ProgressCallback* progress)
{
  // Cheap enough to call every frame: textures and pipelines are rebuilt only when the format or a
  // dimension differs.
  if (m_target_format == format && m_target_width == width && m_target_height == height)
    return true;

  // The target is marked invalid first and recorded only at the end, once every stage has
  // succeeded. A failure on the way thus leaves Unknown behind, and the next call does the work
  // again instead of returning early.
  m_target_format = GPUTexture::Format::Unknown;
  m_target_width = 0;
  m_target_height = 0;
  if (!g_gpu_device)
    return false;

  if (m_output_texture)
    g_gpu_device->RecycleTexture(std::move(m_output_texture));
  if (m_input_texture)
    g_gpu_device->RecycleTexture(std::move(m_input_texture));

  m_input_texture = g_gpu_device->FetchTexture(width, height, 1, 1, 1, GPUTexture::Type::RenderTarget, format);
  if (m_input_texture)
    m_output_texture = g_gpu_device->FetchTexture(width, height, 1, 1, 1, GPUTexture::Type::RenderTarget, format);
  if (!m_input_texture || !m_output_texture)
  {
    DestroyTextures();
    return false;
  }

  // The null callback object stands in for a missing one, so the loop can report progress without
  // testing the pointer.
  if (!progress)
    progress = ProgressCallback::NullProgressCallback;
  progress->SetProgressRange(static_cast<u32>(m_stages.size()));
  progress->SetProgressValue(0);
  m_wants_depth_buffer = false;

  for (size_t i = 0; i < m_stages.size(); i++)
  {
    Shader* stage = m_stages[i].get();
    progress->FormatStatusText("Compiling {}...", stage->GetName());
    if (!stage->CompilePipeline(format, width, height, progress) || !stage->ResizeOutput(format, width, height))
    {
      ERROR_LOG("Failed to compile one or more post-processing shaders, disabling.");
      Host::AddIconOSDMessage(
          LOAD_FAIL_OSD_KEY, ICON_WARNING,
          fmt::format("Failed to compile post-processing shader '{}'. Disabling post-processing.", stage->GetName()),
          2.0f);
      // The stages stay loaded; only the enabled flag is dropped, so IsActive turns false and the
      // next settings update reads the stored flag again.
      m_enabled = false;
      return false;
    }

    progress->SetProgressValue(static_cast<u32>(i + 1));
    m_wants_depth_buffer |= stage->WantsDepthBuffer();
  }

  m_target_format = format;
  m_target_width = width;
  m_target_height = height;
  m_needs_depth_buffer = m_enabled && m_wants_depth_buffer;
  return true;
}

// Runs the stages in order, alternating between the two intermediates. With three stages, the
// first reads input_color and writes m_output_texture, the second reads that and writes
// m_input_texture, and the third reads that and writes final_target. CheckTargets must have
// succeeded for the current target. An empty chain returns true without drawing anything, so
// callers need IsActive to know whether the target gets filled.
bool PostProcessing::Chain::Apply(GPUTexture* input_color, GPUTexture* input_depth, GPUTexture* final_target,
                                  GSVector4i final_rect, s32 orig_width, s32 orig_height, s32 native_width,
                                  s32 native_height)
{
  input_color->MakeReadyForSampling();
  if (input_depth)
    input_depth->MakeReadyForSampling();

  GPUTexture* input = input_color;
  GPUTexture* output = m_output_texture.get();
  for (size_t i = 0; i < m_stages.size(); i++)
  {
    const bool last = (i + 1) == m_stages.size();
    GPUTexture* destination = last ? final_target : output;

    // A stage never draws into the texture it samples: when the caller names it as the target, the last stage
    // draws into the free intermediate, which is then copied over.
    const bool copy_to_target = (last && final_target && final_target == input);
    // Picks whichever intermediate is not being read. With a single stage whose input_color is
    // also final_target, the stage draws into m_output_texture and the result is copied back.
    if (copy_to_target)
      destination = (input == m_output_texture.get()) ? m_input_texture.get() : m_output_texture.get();

    if (!m_stages[i]->Apply(input, input_depth, destination, final_rect, orig_width, orig_height, native_width,
                            native_height, m_target_width, m_target_height))
    {
      return false;
    }

    if (copy_to_target)
    {
      // The smaller of the two sizes keeps the copied region inside both textures when the
      // caller's target differs in size from the intermediates.
      g_gpu_device->CopyTextureRegion(final_target, 0, 0, 0, 0, destination, 0, 0, 0, 0,
                                      std::min(final_target->GetWidth(), destination->GetWidth()),
                                      std::min(final_target->GetHeight(), destination->GetHeight()));
    }

    if (!last)
    {
      // The texture just drawn becomes the next input, so it is made ready for sampling before the
      // roles are swapped.
      output->MakeReadyForSampling();
      input = output;
      output = (output == m_output_texture.get()) ? m_input_texture.get() : m_output_texture.get();
    }
  }

  return true;
}

// Changes the running state only and writes nothing to the settings, so the next UpdateSettings
// goes back to the stored Enabled value.
void PostProcessing::Chain::Toggle()
{
  if (m_stages.empty())
  {
    Host::AddIconOSDMessage(TOGGLE_OSD_KEY, ICON_PAINT_ROLLER,
                            Host::TranslateToString("OSDMessage", "No post-processing shaders are selected."),
                            TOGGLE_OSD_DURATION);
    return;
  }

  if (m_enabled)
  {
    Host::AddIconOSDMessage(TOGGLE_OSD_KEY, ICON_PAINT_ROLLER,
                            Host::TranslateToString("OSDMessage", "Post-processing is now disabled."),
                            TOGGLE_OSD_DURATION);
    m_enabled = false;
    m_needs_depth_buffer = false;
  }
  else
  {
    Host::AddIconOSDMessage(TOGGLE_OSD_KEY, ICON_PAINT_ROLLER,
                            Host::TranslateToString("OSDMessage", "Post-processing is now enabled."),
                            TOGGLE_OSD_DURATION);
    m_enabled = true;
    // m_wants_depth_buffer was kept while the chain was off, so the need comes back without asking
    // the stages again.
    m_needs_depth_buffer = m_wants_depth_buffer;
    s_timer.Reset();
  }
}

void PostProcessing::Chain::ClearStagesWithError(const Error& error)
{
  // An empty description is what remains when TryLoadingShader found no candidate to try, hence
  // the generic text.
  const std::string description = error.GetDescription().empty()
                                      ? Host::TranslateToString("PostProcessing", "Unknown Error")
                                      : std::string(error.GetDescription());
  Host::AddIconOSDMessage(
      LOAD_FAIL_OSD_KEY, ICON_WARNING,
      fmt::format(fmt::runtime(Host::TranslateToString("OSDMessage", "Failed to load post-processing chain: {}")),
                  description),
      Host::OSD_ERROR_DURATION);
  ClearStages();
}

void PostProcessing::Chain::ClearStages()
{
  // Stages are destroyed from last to first, and shrink_to_fit then asks for the list's memory to
  // be released too. Null slots left by an unfinished UpdateSettings are popped in the same way.
  while (!m_stages.empty())
    m_stages.pop_back();
  m_stages.shrink_to_fit();
}

void PostProcessing::Chain::DestroyTextures()
{
  m_target_format = GPUTexture::Format::Unknown;
  m_target_width = 0;
  m_target_height = 0;
  // With a device the textures go back to it for reuse; the resets below release them when there
  // is none. Resetting the target format makes the next CheckTargets create textures and compile
  // again.
  if (g_gpu_device)
  {
    if (m_output_texture)
      g_gpu_device->RecycleTexture(std::move(m_output_texture));
    if (m_input_texture)
      g_gpu_device->RecycleTexture(std::move(m_input_texture));
  }
  m_output_texture.reset();
  m_input_texture.reset();
}

//////////////////////////////////////////////////////////////////////////
// Namespace services
//////////////////////////////////////////////////////////////////////////

void PostProcessing::Initialize()
{
  GPUDevice::CallOnDeviceThread(
      []()
      {
        DisplayChain.LoadStages();
        InternalChain.LoadStages();
        s_timer.Reset();
      });
}

void PostProcessing::UpdateSettings()
{
  GPUDevice::CallOnDeviceThread(
      []()
      {
        // One lock serves both chains. Each may release it while loading a shader but holds it
        // again on return, so the second chain starts with it locked.
        std::unique_lock<std::mutex> lock = Host::GetSettingsLock();
        DisplayChain.UpdateSettings(lock);
        InternalChain.UpdateSettings(lock);
      });
}

void PostProcessing::Shutdown()
{
  GPUDevice::CallOnDeviceThread(
      []()
      {
        // Everything that came from the device is given up here: the dummy texture, the samplers,
        // then both chains with their stages and intermediates. Pointers obtained from GetSampler
        // or GetDummyTexture must not be used afterwards.
        if (s_dummy_texture)
        {
          if (g_gpu_device)
            g_gpu_device->RecycleTexture(std::move(s_dummy_texture));
          s_dummy_texture.reset();
        }
        s_samplers.clear();
        for (Chain* chain : {&DisplayChain, &InternalChain})
        {
          chain->ClearStages();
          chain->DestroyTextures();
        }
      });
}

// Forces shaders to be read again even if their names are unchanged, which UpdateSettings would
// not do. The lambda writes to a local variable by reference, so this depends on
// CallOnDeviceThread finishing the call before it returns. True means a reload was carried out; a
// chain that fails to load reports that itself through its own message.
bool PostProcessing::ReloadShaders()
{
  bool result = false;
  GPUDevice::CallOnDeviceThread(
      [&result]()
      {
        if (DisplayChain.GetStageCount() == 0 && InternalChain.GetStageCount() == 0)
        {
          Host::AddIconOSDMessage(TOGGLE_OSD_KEY, ICON_PAINT_ROLLER,
                                  Host::TranslateToString("OSDMessage", "No post-processing shaders are selected."),
                                  TOGGLE_OSD_DURATION);
          return;
        }

        for (Chain* chain : {&DisplayChain, &InternalChain})
        {
          // The order matters: LoadStages appends, so the list must be empty first, and
          // DestroyTextures resets the target so that CheckTargets compiles the new stages instead
          // of returning early.
          chain->ClearStages();
          chain->DestroyTextures();
          chain->LoadStages();
        }
        s_timer.Reset();
        Host::AddIconOSDMessage(TOGGLE_OSD_KEY, ICON_PAINT_ROLLER,
                                Host::TranslateToString("OSDMessage", "Post-processing shaders reloaded."),
                                TOGGLE_OSD_DURATION);
        result = true;
      });
  return result;
}

Common::Timer& PostProcessing::GetTimer()
{
  return s_timer;
}

// Creates each configuration at most once between shutdowns. The result may be null, and a cached
// failure stays null until Shutdown empties the map.
GPUSampler* PostProcessing::GetSampler(const GPUSampler::Config& config)
{
  auto it = s_samplers.find(config.key);
  if (it != s_samplers.end())
    return it->second.get();

  std::unique_ptr<GPUSampler> sampler = g_gpu_device->CreateSampler(config);
  if (!sampler)
    ERROR_LOG("Failed to create GPU sampler with config={:X}", config.key);

  // A failed configuration is cached too, so it is not tried again every frame.
  GPUSampler* ret = sampler.get();
  s_samplers.emplace(config.key, std::move(sampler));
  return ret;
}

// A single transparent black pixel, created on first use: one zero u32 supplies its four RGBA8
// bytes, and the row pitch is 4. Unlike GetSampler, a failure is not remembered, so the next call
// tries again. The texture remains owned here.
GPUTexture* PostProcessing::GetDummyTexture()
{
  if (s_dummy_texture)
    return s_dummy_texture.get();

  static constexpr u32 zero = 0;
  s_dummy_texture =
      g_gpu_device->FetchTexture(1, 1, 1, 1, 1, GPUTexture::Type::Texture, GPUTexture::Format::RGBA8, &zero, 4);
  if (!s_dummy_texture)
    ERROR_LOG("Failed to create dummy texture.");
  return s_dummy_texture.get();
}
