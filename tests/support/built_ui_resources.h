#pragma once

// The UI's fonts, images and themes as the core embeds them, copied into a resources folder, for tests that draw
// what a user sees. The test file must be compiled with QB_BUILD_RESOURCES_DIR and QB_GENERATED_RESOURCES_DIR (see
// tests/util/CMakeLists.txt) and its program must depend on the qb_generated_resources target.

#include <filesystem>
#include <string>

inline void WriteBuiltUIResources(const std::string& resources_dir)
{
  namespace fs = std::filesystem;
  const fs::path dest(resources_dir);
  constexpr auto options = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
  fs::create_directories(dest);
  // Faces copied from Debian packages at configure time, then what the build draws.
  fs::copy(fs::path(QB_BUILD_RESOURCES_DIR) / "fonts", dest / "fonts", options);
  for (const char* name : {"fonts", "images", "fullscreenui", "no-save.png"})
    fs::copy(fs::path(QB_GENERATED_RESOURCES_DIR) / name, dest / name, options);
  fs::copy(fs::path(QB_SOURCE_DIR) / "resources" / "themes", dest / "themes", options);
}
