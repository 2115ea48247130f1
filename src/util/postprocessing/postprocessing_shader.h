#pragma once

#include "common/gsvector.h"
#include "common/types.h"

#include "util/gpu_device/gpu_texture.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

class GPUTexture;
class ProgressCallback;
class SettingsInterface;

namespace PostProcessing
{

// One user-tunable value of a stage, shared by every stage kind and the settings pages.
struct ShaderOption
{
  enum : u32
  {
    MAX_VECTOR_COMPONENTS = 4
  };

  enum class Type : u32
  {
    Invalid,
    Bool,
    Int,
    Float
  };

  union Value
  {
    s32 int_value;
    float float_value;
  };
  static_assert(sizeof(Value) == sizeof(u32));

  using ValueVector = std::array<Value, MAX_VECTOR_COMPONENTS>;
  static_assert(sizeof(ValueVector) == sizeof(u32) * MAX_VECTOR_COMPONENTS);

  std::string name;
  std::string ui_name;
  std::string dependent_option;
  std::string category;
  std::string tooltip;
  Type type = Type::Invalid;
  u32 vector_size = 0;
  u32 buffer_size = 0;
  u32 buffer_offset = 0;
  ValueVector default_value = {};
  ValueVector min_value = {};
  ValueVector max_value = {};
  ValueVector step_value = {};
  ValueVector value = {};
  std::vector<std::string> choice_options;

  // Comma-separated components; returns how many were read, the rest become zero.
  static u32 ParseFloatVector(std::string_view text, ValueVector* out);
  static u32 ParseIntVector(std::string_view text, ValueVector* out);
};

// One stage of a post-processing chain.
class Shader
{
public:
  Shader();
  explicit Shader(std::string name);
  virtual ~Shader();

  ALWAYS_INLINE const std::string& GetName() const { return m_name; }
  ALWAYS_INLINE const std::vector<ShaderOption>& GetOptions() const { return m_options; }
  ALWAYS_INLINE std::vector<ShaderOption>& GetOptions() { return m_options; }
  ALWAYS_INLINE bool HasOptions() const { return !m_options.empty(); }

  virtual bool IsValid() const = 0;
  virtual bool WantsDepthBuffer() const = 0;
  virtual bool ResizeOutput(GPUTexture::Format format, u32 width, u32 height) = 0;
  virtual bool CompilePipeline(GPUTexture::Format format, u32 width, u32 height, ProgressCallback* progress) = 0;
  virtual bool Apply(GPUTexture* input_color, GPUTexture* input_depth, GPUTexture* final_target, GSVector4i final_rect,
                     s32 orig_width, s32 orig_height, s32 native_width, s32 native_height, u32 target_width,
                     u32 target_height) = 0;
  virtual void OnOptionChanged(const ShaderOption& option);

  // Sets every option's value from the stage's settings section.
  void LoadOptions(const SettingsInterface& si, const char* section);

  std::vector<ShaderOption> TakeOptions();

  // Exact, case-sensitive match.
  const ShaderOption* GetOptionByName(std::string_view name) const;
  ShaderOption* GetOptionByName(std::string_view name);

  // "key = value": both are set only when the line has a key, an equals sign and a non-empty value.
  static void ParseKeyValue(std::string_view line, std::string_view* key, std::string_view* value);

protected:
  std::string m_name;
  std::vector<ShaderOption> m_options;
};

} // namespace PostProcessing
