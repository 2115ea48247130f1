// The .info file beside the core: what the frontend knows of the core before loading it must agree with the core.
#include "libretro/test_frontend.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

namespace
{

std::map<std::string, std::string> ReadInfo(const std::string& path)
{
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
  {
    const size_t equals = line.find('=');
    if (line.starts_with('#') || equals == std::string::npos)
      continue;
    auto trim = [](std::string s)
    {
      const size_t first = s.find_first_not_of(" \t");
      const size_t last = s.find_last_not_of(" \t");
      s = (first == std::string::npos) ? std::string() : s.substr(first, last - first + 1);
      if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        s = s.substr(1, s.size() - 2);
      return s;
    };
    EXPECT_TRUE(values.emplace(trim(line.substr(0, equals)), trim(line.substr(equals + 1))).second) << line;
  }
  return values;
}

TEST(QuellbrookLibretroInfo, DescribesTheCore)
{
  std::string path = QB_CORE_PATH;
  path.replace(path.size() - 3, 3, ".info");
  const std::map<std::string, std::string> info = ReadInfo(path);
  ASSERT_FALSE(info.empty()) << path;
  auto value = [&](const std::string& key)
  {
    const auto it = info.find(key);
    return (it != info.end()) ? it->second : std::string("<missing>");
  };

  TestFrontend fe;
  std::string error;
  ASSERT_TRUE(fe.Open(QB_CORE_PATH, &error)) << error;
  retro_system_info system = {};
  fe.core().retro_get_system_info(&system);
  EXPECT_EQ(value("corename"), system.library_name);
  EXPECT_EQ(value("supported_extensions"), system.valid_extensions);

  // The build fills in its version.
  EXPECT_EQ(value("display_version").find('@'), std::string::npos);

  // Every firmware entry is complete and required (a frontend then tells a user who has none of them), and the
  // notes name each file.
  const int count = std::stoi(value("firmware_count"));
  EXPECT_GT(count, 0);
  for (int i = 0; i < count; i++)
  {
    const std::string prefix = "firmware" + std::to_string(i) + "_";
    EXPECT_NE(value(prefix + "desc"), "<missing>") << i;
    EXPECT_EQ(value(prefix + "opt"), "false") << i;
    const std::string file = value(prefix + "path");
    EXPECT_TRUE(file.ends_with(".bin")) << file;
    EXPECT_NE(value("notes").find(file), std::string::npos) << file;
  }
  EXPECT_EQ(info.count("firmware" + std::to_string(count) + "_path"), 0u);
}

} // namespace
