/*
 * Merges two sources of cheats into one list for the running system: codes the frontend sets by
 * index, and database codes switched by core options. SetDatabaseCodes turns the usable database
 * entries into options, and the option key ties each one to its stored code. Apply gathers what is
 * enabled in both, compares it with the set applied last and rebuilds the list only on a
 * difference. Loading or unloading a game forgets the applied set, so the next Apply on a valid
 * system installs its list again.
 */
#include "libretro/libretro_cheats.h"

#include "common/log.h"

#include "core/services/cheats.h"
#include "core/system/system.h"

#include "libretro/libretro_core_options.h"

#include <fmt/format.h>
#include <xxhash.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

LOG_CHANNEL(LibretroCheats);

namespace LibretroCheats
{
namespace
{
struct DatabaseCode
{
  std::string key;
  CheatCode code;
};
} // namespace

static std::vector<DatabaseCode> s_database_codes;
static std::vector<std::string> s_frontend_codes;
static std::vector<bool> s_frontend_enabled;
// No value means nothing has been applied since the database codes last changed; an empty vector
// means that Apply ran and no cheat was wanted.
static std::optional<std::vector<std::string>> s_applied_codes;

static bool IsOptionOn(retro_environment_t env, const std::string& key);
} // namespace LibretroCheats

void LibretroCheats::LoadGame(retro_environment_t env, std::string_view serial)
{
  CheatList list;
  if (!serial.empty())
    list.LoadFromPackage(serial, "chtdb.txt");
  SetDatabaseCodes(env, serial, list);
}

void LibretroCheats::SetDatabaseCodes(retro_environment_t env, std::string_view serial, const CheatList& list)
{
  s_database_codes.clear();
  s_applied_codes.reset();

  std::vector<LibretroCoreOptions::CheatOption> options;
  for (u32 i = 0; i < list.GetCodeCount(); i++)
  {
    const CheatCode& code = list.GetCode(i);
    // Codes run once on request cannot be switched on and off.
    if (code.instructions.empty() || code.description.empty() || code.activation == CheatCode::Activation::Manual)
      continue;

    const std::string name = fmt::format("{}/{}", code.group, code.description);
    // Hashing group and description, not the position, keeps a key the same when the list is
    // reordered. Only on a clash does the order count: the later code moves on by one, say from
    // 0000000a to 0000000b.
    u32 hash = XXH32(name.data(), name.size(), 0);
    std::string key = fmt::format("quellbrook_cheat_{:08x}", hash);
    while (std::any_of(s_database_codes.begin(), s_database_codes.end(),
                       [&key](const DatabaseCode& dc) { return dc.key == key; }))
    {
      hash++;
      key = fmt::format("quellbrook_cheat_{:08x}", hash);
    }

    options.push_back({key, code.description, code.comments});
    s_database_codes.push_back({std::move(key), code});
  }

  INFO_LOG("{} cheat database codes for {}", s_database_codes.size(), serial);
  LibretroCoreOptions::SetCheatOptions(env, std::move(options));
}

void LibretroCheats::UnloadGame(retro_environment_t env)
{
  s_database_codes.clear();
  s_applied_codes.reset();
  LibretroCoreOptions::SetCheatOptions(env, {});
}

void LibretroCheats::ClearFrontendCodes()
{
  s_frontend_codes.clear();
  s_frontend_enabled.clear();
}

void LibretroCheats::SetFrontendCode(unsigned index, bool enabled, const char* code)
{
  if (index >= MAX_FRONTEND_CODES)
  {
    ERROR_LOG("Ignoring cheat index {}: at most {} cheats are kept.", index, MAX_FRONTEND_CODES);
    return;
  }

  if (index >= s_frontend_codes.size())
  {
    // Setting index 5 first creates slots 0 to 4 as empty and disabled, which Apply skips. Both
    // vectors share their indexes and must grow together.
    s_frontend_codes.resize(index + 1);
    s_frontend_enabled.resize(index + 1, false);
  }
  s_frontend_codes[index] = code ? code : "";
  s_frontend_enabled[index] = enabled;
}

bool LibretroCheats::IsOptionOn(retro_environment_t env, const std::string& key)
{
  retro_variable var = {key.c_str(), nullptr};
  return env && env(RETRO_ENVIRONMENT_GET_VARIABLE, &var) && var.value && std::string_view(var.value) == "true";
}

void LibretroCheats::Apply(retro_environment_t env)
{
  // Leaves s_applied_codes alone, so codes set before the system is valid are installed by the
  // first Apply after that.
  if (!System::IsValid())
    return;

  std::vector<std::string> wanted;
  for (size_t i = 0; i < s_frontend_codes.size(); i++)
  {
    if (s_frontend_enabled[i] && !s_frontend_codes[i].empty())
      wanted.push_back(s_frontend_codes[i]);
  }
  for (const DatabaseCode& dc : s_database_codes)
  {
    if (IsOptionOn(env, dc.key))
      wanted.push_back(dc.key);
  }

  if (s_applied_codes.has_value() && *s_applied_codes == wanted)
    return;
  // Recorded before the codes are parsed, so one that is rejected below gives its warning once and
  // not at every call.
  s_applied_codes = std::move(wanted);

  std::unique_ptr<CheatList> list = std::make_unique<CheatList>();
  for (size_t i = 0; i < s_frontend_codes.size(); i++)
  {
    if (!s_frontend_enabled[i] || s_frontend_codes[i].empty())
      continue;

    // The frontend joins lines with a plus: A+B becomes two lines. Working on a copy keeps the
    // stored text unchanged for the next comparison.
    std::string text = s_frontend_codes[i];
    std::replace(text.begin(), text.end(), '+', '\n');
    CheatCode code;
    code.description = fmt::format("Cheat {}", i + 1);
    code.type = CheatCode::Type::Gameshark;
    code.activation = CheatCode::Activation::EndFrame;
    code.enabled = true;
    if (code.SetInstructionsFromString(text))
      list->AddCode(std::move(code));
    else
      WARNING_LOG("Ignoring cheat {}: '{}' is not a GameShark code.", i + 1, s_frontend_codes[i]);
  }
  for (const DatabaseCode& dc : s_database_codes)
  {
    if (!IsOptionOn(env, dc.key))
      continue;
    // The stored code stays as it is, since later rebuilds copy it again.
    CheatCode code = dc.code;
    code.enabled = true;
    list->AddCode(std::move(code));
  }

  if (list->GetCodeCount() == 0)
    System::SetCheatList(nullptr);
  else
    System::SetCheatList(std::move(list));
}
