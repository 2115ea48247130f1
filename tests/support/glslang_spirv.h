/*
 * Takes one shader stage through preprocessing, parsing, linking and SPIR-V generation; a step
 * that fails adds a non-fatal gtest failure, so the caller carries on with an empty vector.
 */
#pragma once

// GLSL compiled to SPIR-V for Vulkan 1.1 with glslang's C interface, for tests that make their own shaders.

#include "common/types.h"

#include <glslang/Include/glslang_c_interface.h>
#include <glslang/Public/resource_limits_c.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

// The SPIR-V words, or none after a failure that names the log.
inline std::vector<u32> CompileGLSLToSPIRV(glslang_stage_t stage, const std::string& source)
{
  // A function-local static, so glslang is set up once per process, on the first call.
  static const bool initialized = (glslang_initialize_process() != 0);
  EXPECT_TRUE(initialized);

  // Holds only a pointer to the text of `source`; 450 applies when the shader has no #version line
  // of its own.
  const glslang_input_t input = {
      GLSLANG_SOURCE_GLSL,
      stage,
      GLSLANG_CLIENT_VULKAN,
      GLSLANG_TARGET_VULKAN_1_1,
      GLSLANG_TARGET_SPV,
      GLSLANG_TARGET_SPV_1_3,
      source.c_str(),
      450,
      GLSLANG_NO_PROFILE,
      0,
      0,
      static_cast<glslang_messages_t>(GLSLANG_MSG_SPV_RULES_BIT | GLSLANG_MSG_VULKAN_RULES_BIT),
      glslang_default_resource()};

  std::vector<u32> spv;
  glslang_shader_t* shader = glslang_shader_create(&input);
  glslang_program_t* program = glslang_program_create();
  if (glslang_shader_preprocess(shader, &input) && glslang_shader_parse(shader, &input))
  {
    glslang_program_add_shader(program, shader);
    if (glslang_program_link(program, GLSLANG_MSG_SPV_RULES_BIT | GLSLANG_MSG_VULKAN_RULES_BIT))
    {
      glslang_program_SPIRV_generate(program, stage);
      const u32* words = glslang_program_SPIRV_get_ptr(program);
      // The size counts 32-bit words, not bytes, and the copy must come before the program that
      // owns them is deleted.
      spv.assign(words, words + glslang_program_SPIRV_get_size(program));
    }
    else
    {
      ADD_FAILURE() << glslang_program_get_info_log(program);
    }
  }
  else
  {
    ADD_FAILURE() << glslang_shader_get_info_log(shader) << "\n" << source;
  }
  // Reached after failures too; the program goes first because it refers to the shader.
  glslang_program_delete(program);
  glslang_shader_delete(shader);
  return spv;
}
