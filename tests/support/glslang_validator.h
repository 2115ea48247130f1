#pragma once

#include "common/file_system.h"

#include "util/gpu_device/gpu_device.h"

#include "support/temp_dir.h"

#include <cstdlib>
#include <string>

// Asks Debian's reference compiler whether it accepts the text as OpenGL GLSL; its output is kept for the failure.
inline bool GlslangAccepts(const TempDir& dir, const std::string& source, GPUShaderStage stage, std::string* output)
{
  const std::string path = dir.Join((stage == GPUShaderStage::Vertex) ? "shader.vert" : "shader.frag");
  const std::string log_path = dir.Join("glslang.log");
  if (!FileSystem::WriteBinaryFile(path.c_str(), source.data(), source.size()))
    return false;
  const std::string command = "glslangValidator '" + path + "' > '" + log_path + "' 2>&1";
  const int status = std::system(command.c_str());
  *output = FileSystem::ReadFileToString(log_path.c_str()).value_or("");
  return (status == 0);
}
