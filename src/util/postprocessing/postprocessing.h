#pragma once

#include "common/gsvector.h"
#include "common/small_string.h"
#include "common/timer.h"
#include "common/types.h"

#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/gpu_texture.h"
#include "util/postprocessing/postprocessing_shader.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class Error;
class ProgressCallback;
class SettingsInterface;

// Post-processing shader chains applied to the display.
namespace PostProcessing
{

// "{section}/Stage{index + 1}".
TinyString GetStageConfigSection(const char* section, u32 index);

// Loads a stage by its shader name, trying the user's shaders folder before the built-in shaders.
std::unique_ptr<Shader> TryLoadingShader(const std::string& shader_name, bool only_config, Error* error);

// Selectable shaders as (display name, shader name), sorted by display name.
std::vector<std::pair<std::string, std::string>> GetAvailableShaderNames();

// Editing a chain's stages in a settings store; stage indices are 0-based.
namespace Config
{
u32 GetStageCount(const SettingsInterface& si, const char* section);
std::string GetStageShaderName(const SettingsInterface& si, const char* section, u32 index);
std::vector<ShaderOption> GetStageOptions(const SettingsInterface& si, const char* section, u32 index);
std::vector<ShaderOption> GetShaderOptions(const std::string& shader_name, Error* error);

bool AddStage(SettingsInterface& si, const char* section, const std::string& shader_name, Error* error);
void RemoveStage(SettingsInterface& si, const char* section, u32 index);
void MoveStageUp(SettingsInterface& si, const char* section, u32 index);
void MoveStageDown(SettingsInterface& si, const char* section, u32 index);
void SetStageOption(SettingsInterface& si, const char* section, u32 index, const ShaderOption& option);
void UnsetStageOption(SettingsInterface& si, const char* section, u32 index, const ShaderOption& option);
void ClearStages(SettingsInterface& si, const char* section);

// The stored text of an option's value.
std::string GetOptionValueString(const ShaderOption& option);
} // namespace Config

class Chain
{
public:
  explicit Chain(const char* section);
  ~Chain();

  ALWAYS_INLINE bool IsActive() const { return m_enabled && !m_stages.empty(); }
  ALWAYS_INLINE bool IsEnabled() const { return m_enabled; }
  ALWAYS_INLINE bool NeedsDepthBuffer() const { return m_needs_depth_buffer; }
  ALWAYS_INLINE const char* GetSection() const { return m_section; }
  ALWAYS_INLINE GPUTexture* GetInputTexture() const { return m_input_texture.get(); }
  ALWAYS_INLINE GPUTexture* GetOutputTexture() const { return m_output_texture.get(); }
  ALWAYS_INLINE GPUTexture::Format GetTargetFormat() const { return m_target_format; }
  ALWAYS_INLINE u32 GetTargetWidth() const { return m_target_width; }
  ALWAYS_INLINE u32 GetStageCount() const { return static_cast<u32>(m_stages.size()); }
  ALWAYS_INLINE Shader* GetStage(u32 index) const { return m_stages[index].get(); }

  bool IsInternalChain() const;

  // Takes the settings lock itself; the stage list must be empty.
  void LoadStages();

  // The caller holds the settings lock; it is held again on return.
  void UpdateSettings(std::unique_lock<std::mutex>& settings_lock);

  // Makes the intermediate textures and the stages fit the target; progress may be null.
  bool CheckTargets(GPUTexture::Format format, u32 width, u32 height, ProgressCallback* progress = nullptr);

  // final_target null draws into the device's window.
  bool Apply(GPUTexture* input_color, GPUTexture* input_depth, GPUTexture* final_target, GSVector4i final_rect,
             s32 orig_width, s32 orig_height, s32 native_width, s32 native_height);

  void Toggle();

  void ClearStages();
  void ClearStagesWithError(const Error& error);
  void DestroyTextures();

private:
  const SettingsInterface* ChooseLayer() const;

  const char* m_section;
  GPUTexture::Format m_target_format = GPUTexture::Format::Unknown;
  u32 m_target_width = 0;
  u32 m_target_height = 0;
  bool m_enabled = false;
  bool m_wants_depth_buffer = false;
  bool m_needs_depth_buffer = false;
  std::vector<std::unique_ptr<Shader>> m_stages;
  std::unique_ptr<GPUTexture> m_input_texture;
  std::unique_ptr<GPUTexture> m_output_texture;
};

extern Chain DisplayChain;
extern Chain InternalChain;

void Initialize();
void Shutdown();

// Re-reads the chains from the settings.
void UpdateSettings();

// Drops and reloads every stage; false when neither chain has one.
bool ReloadShaders();

Common::Timer& GetTimer();
GPUSampler* GetSampler(const GPUSampler::Config& config);
GPUTexture* GetDummyTexture();

} // namespace PostProcessing
