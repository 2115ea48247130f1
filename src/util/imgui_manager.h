#pragma once

#include <string>

// On-screen messages.
namespace Host
{
void AddOSDMessage(std::string message, float duration);
void AddKeyedOSDMessage(std::string key, std::string message, float duration);
void AddIconOSDMessage(std::string key, const char* icon, std::string message, float duration);
void RemoveKeyedOSDMessage(std::string key);
void ClearOSDMessages();

// Scale of the on-screen display; debug windows multiply their sizes by it.
float GetOSDScale();
} // namespace Host
