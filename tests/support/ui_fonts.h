#pragma once

// The UI's four font resources for tests: one Debian face under all four names, in the fonts folder of a resources
// folder.

#include <filesystem>
#include <string>

constexpr const char* TEST_UI_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

inline void WriteTestUIFonts(const std::string& resources_dir)
{
  const std::filesystem::path fonts = std::filesystem::path(resources_dir) / "fonts";
  std::filesystem::create_directories(fonts);
  for (const char* name : {"Inter-Medium.ttf", "RobotoMono-Medium.ttf", "fa-solid-900.ttf", "promptfont.otf"})
    std::filesystem::copy_file(TEST_UI_FONT, fonts / name, std::filesystem::copy_options::overwrite_existing);
}
