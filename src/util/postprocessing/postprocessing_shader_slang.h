/*
 * Declares a post-processing stage that runs a chain of shader passes loaded from a preset.
 * Loading fills the list of passes and the list of lookup images, and compiling and resizing
 * belong to the overridden Shader methods that come before Apply(). Each pass carries its own
 * sources, scaling rule, uniform layout, sampler list, pipeline and textures. Uniforms and
 * samplers refer to textures through small kind-and-index records, which GetTexture() turns into
 * real textures for the pass being drawn. Copies of the original picture are held by the stage
 * itself, next to the passes.
 */
#pragma once

#include "util/gpu_device/gpu_device.h"
#include "util/postprocessing/postprocessing_shader.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Error;

namespace PostProcessing
{

// A stage from a slang preset: up to 64 passes of Vulkan-style GLSL, lookup images and parameter overrides.
class SlangShader final : public Shader
{
public:
  static constexpr u32 MAX_PASSES = 64;
  static constexpr u32 MAX_TEXTURES = 8;
  // Nested #reference / #include levels read below the top file.
  static constexpr u32 MAX_NESTING = 16;

  // Stored once per axis in a pass, so its width can follow one rule and its height another.
  enum class ScaleType : u8
  {
    Source = 0,
    Viewport = 1,
    Absolute = 2,
  };

  enum class TextureKind : u8
  {
    Original = 0,
    Source = 1,
    OriginalHistory = 2,
    PassOutput = 3,
    PassFeedback = 4,
    Lut = 5,
  };

  enum class UniformKind : u8
  {
    MVP = 0,
    OutputSize = 1,
    FinalViewportSize = 2,
    FrameCount = 3,
    FrameDirection = 4,
    TextureSize = 5,
    Parameter = 6,
  };

  // Describes a texture by role rather than by pointer, so the record stays usable when the
  // texture behind it is replaced.
  struct TextureRef
  {
    TextureKind kind = TextureKind::Original;
    u32 index = 0;

    // Both fields count: OriginalHistory 1 and PassOutput 1 share an index but are different
    // textures.
    bool operator==(const TextureRef& rhs) const = default;
  };

  struct Uniform
  {
    UniformKind kind = UniformKind::MVP;
    TextureRef texture;
    u32 option_index = 0;
    u32 offset = 0;
    u32 components = 0;
    bool is_integer = false;
  };

  struct SamplerBinding
  {
    TextureRef texture;
    u32 binding = 0;
  };

  // The unique_ptr members make a pass movable but not copyable. Growing the vector that holds the
  // passes moves them, so pointers to a pass must not be kept across that.
  struct Pass
  {
    std::string path;
    std::string alias;
    std::string vertex_source;
    std::string fragment_source;
    ScaleType scale_type_x = ScaleType::Source;
    ScaleType scale_type_y = ScaleType::Source;
    float scale_x = 1.0f;
    float scale_y = 1.0f;
    u32 frame_count_mod = 0;
    GPUTexture::Format format = GPUTexture::Format::RGBA8;
    GPUSampler::Config sampler_config = GPUSampler::GetNearestConfig();
    bool feedback_used = false;
    std::vector<Uniform> uniforms;
    u32 uniforms_size = 0;
    std::vector<SamplerBinding> samplers;
    std::unique_ptr<GPUPipeline> pipeline;
    std::unique_ptr<GPUTexture> output_texture;
    std::unique_ptr<GPUTexture> feedback_texture;
  };

  struct Lut
  {
    std::string name;
    std::string path;
    GPUSampler::Config sampler_config = GPUSampler::GetNearestConfig();
    std::unique_ptr<GPUTexture> texture;
  };

  SlangShader();
  ~SlangShader() override;

  ALWAYS_INLINE const std::vector<Pass>& GetPasses() const { return m_passes; }
  ALWAYS_INLINE const std::vector<Lut>& GetLuts() const { return m_luts; }
  ALWAYS_INLINE u32 GetMaxHistory() const { return m_max_history; }
  ALWAYS_INLINE u32 GetFrameCount() const { return m_frame_count; }
  // Counts the textures held at this moment, while GetMaxHistory() returns a separately stored
  // number, so the two can differ.
  ALWAYS_INLINE u32 GetHistoryLength() const { return static_cast<u32>(m_original_history.size()); }

  bool LoadFromFile(std::string name, const char* path, Error* error);
  bool LoadPreset(const std::string& path, Error* error);

  // An empty result stands for a name without an option, which leaves 0 usable as an index.
  std::optional<u32> FindOption(std::string_view name) const;

  bool IsValid() const override;
  bool WantsDepthBuffer() const override;
  bool ResizeOutput(GPUTexture::Format format, u32 width, u32 height) override;
  bool CompilePipeline(GPUTexture::Format format, u32 width, u32 height, ProgressCallback* progress) override;
  bool Apply(GPUTexture* input_color, GPUTexture* input_depth, GPUTexture* final_target, GSVector4i final_rect,
             s32 orig_width, s32 orig_height, s32 native_width, s32 native_height, u32 target_width,
             u32 target_height) override;

  // The texture a reference stands for while pass_index draws; the dummy texture when there is none.
  GPUTexture* GetTexture(const TextureRef& ref, u32 pass_index) const;

  // Writes the pass's uniform block (uniforms_size bytes) as the draw of pass_index would.
  void FillUniforms(const Pass& pass, u32 pass_index, void* buffer, u32 output_width, u32 output_height,
                    const GSVector4i& final_rect) const;

private:
  bool LoadPassSource(Pass& pass, std::string* out_source, Error* error);
  bool ProcessPassSource(Pass& pass, u32 pass_index, const std::string& source, Error* error);
  void HandleParameterDirective(std::string_view line, std::string_view name);
  std::optional<TextureRef> LookupTexture(std::string_view name, u32 pass_index) const;
  void NoteTextureUse(const TextureRef& ref);

  bool CreateCropPipeline(Error* error);
  // Takes the owning pointer by reference so that it can put a new texture in the caller's slot.
  // Raw pointers read from that slot before the call may be stale afterwards.
  bool EnsureTexture(std::unique_ptr<GPUTexture>& texture, u32 width, u32 height, GPUTexture::Format format);
  bool CropOriginal(GPUTexture* input, GSVector4i rect, u32 input_width, u32 input_height, u32 width, u32 height);
  void ReleaseTextures();

  std::vector<Pass> m_passes;
  std::vector<Lut> m_luts;
  u32 m_max_history = 0;
  u32 m_frame_count = 0;
  bool m_valid = false;
  // Set by a compile: drivers that build shaders on first use (llvmpipe) take their time in the next draw.
  bool m_first_draw = false;
  std::unique_ptr<GPUPipeline> m_crop_pipeline;
  std::unique_ptr<GPUTexture> m_original_texture;
  // A deque can take an entry at one end and drop one at the other without moving the rest.
  std::deque<std::unique_ptr<GPUTexture>> m_original_history;
};

} // namespace PostProcessing
