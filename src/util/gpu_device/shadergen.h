/*
 * Declares a generator that assembles shader text, either as a whole string or piece by piece into
 * a stringstream owned by the caller. A piecewise shader goes through the header first, then
 * macros, resource declarations and an entry point, and the caller's own body follows. API,
 * language and feature flags belong to each generator, while the OpenGL capabilities are reached
 * through static functions and so are common to all generators. Since declarations can depend on
 * members of the generator as well as on their arguments, the pieces of one shader should come
 * from one object.
 */
#pragma once

#include "common/small_string.h"
#include "common/types.h"

#include "util/gpu_device/gpu_device.h"

#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

// Writes shader sources against one vocabulary (float2, SAMPLE_TEXTURE, v_tex0, o_col0, ...) and supplies the header
// and declarations that map it onto desktop GLSL, GLSL ES, Vulkan GLSL or HLSL.
class ShaderGen
{
public:
  // What the OpenGL context offers; all absent until the OpenGL device loads a context and fills it in.
  struct GLCapabilities
  {
    bool gl_3_2 = false;
    bool gl_4_3 = false;
    bool gles_3_1 = false;
    bool gles_3_2 = false;
    bool arb_explicit_attrib_location = false;
    bool arb_explicit_uniform_location = false;
    bool arb_shading_language_420pack = false;
    bool arb_shader_storage_buffer_object = false;
    bool ext_shader_framebuffer_fetch = false;
    bool arm_shader_framebuffer_fetch = false;
    bool ext_blend_func_extended = false;
    bool arb_blend_func_extended = false;
    std::string vendor;
    std::string renderer;
    // GL_SHADING_LANGUAGE_VERSION; none without a context.
    std::optional<std::string> shading_language_version;
  };

  // Nothing in the signature ties the language to the API, so the caller must pass a pair that
  // fits; GetShaderLanguageForAPI() maps one to the other. The feature flags are passed in, so no
  // device object is needed here.
  ShaderGen(RenderAPI render_api, GPUShaderLanguage language, bool supports_dual_source_blend,
            bool supports_framebuffer_fetch);
  ~ShaderGen();

  static void SetGLCapabilities(const GLCapabilities& caps);
  // Hands back a reference, not a copy, so take a copy where a fixed snapshot is needed.
  static const GLCapabilities& GetGLCapabilities();

  static GPUShaderLanguage GetShaderLanguageForAPI(RenderAPI api);
  static u32 GetGLSLVersion(RenderAPI render_api);
  static TinyString GetGLSLVersionString(RenderAPI render_api, u32 version);
  static bool UseGLSLBindingLayout();

  ALWAYS_INLINE GPUShaderLanguage GetLanguage() const { return m_shader_language; }

  std::string GenerateScreenQuadVertexShader(float z = 0.0f);
  std::string GenerateUVQuadVertexShader();
  std::string GenerateFillFragmentShader();
  std::string GenerateCopyFragmentShader();
  std::string GenerateImGuiVertexShader();
  std::string GenerateImGuiFragmentShader();

  // GLSL wants a #version directive ahead of all other code, so this goes first on a fresh stream.
  void WriteHeader(std::stringstream& ss, bool enable_rov = false);
  // The argument type picks the overload: true comes here, 1 goes to the s32 one. A u32 converts
  // equally well to both and does not compile until it is cast.
  void DefineMacro(std::stringstream& ss, const char* name, bool enabled);
  void DefineMacro(std::stringstream& ss, const char* name, s32 value);
  void WriteUniformBufferDeclaration(std::stringstream& ss, bool push_constant_on_vulkan);
  // A braced member list lives only until the call ends, so its pointers must not be kept through
  // the list.
  void DeclareUniformBuffer(std::stringstream& ss, const std::initializer_list<const char*>& members,
                            bool push_constant_on_vulkan);
  void DeclareTexture(std::stringstream& ss, const char* name, u32 index, bool multisampled = false,
                      bool is_int = false, bool is_unsigned = false);
  void DeclareTextureBuffer(std::stringstream& ss, const char* name, u32 index, bool is_int, bool is_unsigned);
  void DeclareImage(std::stringstream& ss, const char* name, u32 index, bool is_float = false, bool is_int = false,
                    bool is_unsigned = false);
  const char* GetInterpolationQualifier(bool interface_block, bool centroid, bool sample, bool is_out) const;
  // These outputs must match the inputs of the fragment shader used with them. With 1 color and 2
  // texcoord outputs here, DeclareFragmentEntryPoint() needs 1 and 2 as well.
  void DeclareVertexEntryPoint(std::stringstream& ss, const std::initializer_list<const char*>& attributes,
                               u32 num_color_outputs, u32 num_texcoord_outputs,
                               const std::initializer_list<std::pair<const char*, const char*>>& additional_outputs,
                               bool declare_vertex_id = false, const char* output_block_suffix = "", bool msaa = false,
                               bool ssaa = false, bool noperspective_color = false);
  // Numbers and bools convert to each other silently, so a misplaced argument still compiles;
  // count positions when adding one. Most flags default to off, but centroid_inputs defaults to
  // on.
  void DeclareFragmentEntryPoint(std::stringstream& ss, u32 num_color_inputs, u32 num_texcoord_inputs,
                                 const std::initializer_list<std::pair<const char*, const char*>>& additional_inputs,
                                 bool declare_fragcoord = false, u32 num_color_outputs = 1,
                                 bool dual_source_output = false, bool depth_output = false, bool msaa = false,
                                 bool ssaa = false, bool declare_sample_id = false, bool noperspective_color = false,
                                 bool feedback_loop = false, bool rov = false, bool centroid_inputs = true);

protected:
  ALWAYS_INLINE bool IsVulkan() const { return (m_render_api == RenderAPI::Vulkan); }
  ALWAYS_INLINE bool IsMetal() const { return (m_render_api == RenderAPI::Metal); }

  // The members down to the framebuffer fetch flag have no initializer, so a constructor has to
  // set each of them.
  RenderAPI m_render_api;
  GPUShaderLanguage m_shader_language;
  bool m_glsl;
  bool m_spirv;
  bool m_supports_dual_source_blend;
  bool m_supports_framebuffer_fetch;
  bool m_use_glsl_interface_blocks = false;
  bool m_use_glsl_binding_layout = false;
  bool m_has_uniform_buffer = false;

  TinyString m_glsl_version_string;
};
