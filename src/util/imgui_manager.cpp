#include "util/imgui_manager.h"

#include "common/log.h"

LOG_CHANNEL(ImGuiManager);

// There is no on-screen display yet, so messages only reach the log.

void Host::AddOSDMessage(std::string message, float duration)
{
  AddKeyedOSDMessage(std::string(), std::move(message), duration);
}

void Host::AddKeyedOSDMessage(std::string key, std::string message, [[maybe_unused]] float duration)
{
  INFO_LOG("OSD [{}]: {}", key, message);
}

void Host::AddIconOSDMessage(std::string key, [[maybe_unused]] const char* icon, std::string message, float duration)
{
  AddKeyedOSDMessage(std::move(key), std::move(message), duration);
}

void Host::RemoveKeyedOSDMessage([[maybe_unused]] std::string key) {}

void Host::ClearOSDMessages() {}

// Stand-in until the on-screen display lands: no scaling.
float Host::GetOSDScale()
{
  return 1.0f;
}
