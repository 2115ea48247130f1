#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

// A fresh folder below the system's temporary folder, removed with everything in it (links are removed, not
// followed) when the object goes away.
class TempDir
{
public:
  TempDir()
  {
    std::string templ = (std::filesystem::temp_directory_path() / "qb_test_XXXXXX").string();
    if (!mkdtemp(templ.data()))
      throw std::runtime_error("mkdtemp() failed");
    m_path = std::move(templ);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir()
  {
    std::error_code ec;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
  }

  const std::string& path() const { return m_path; }
  std::string Join(std::string_view name) const { return m_path + "/" + std::string(name); }

private:
  std::string m_path;
};
