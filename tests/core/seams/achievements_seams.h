#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

// What the achievements code shows and plays: the full-screen UI's availability, its notifications, the sounds
// asked for and the host's synchronous question.
namespace AchievementsSeams
{
struct Notification
{
  std::string key;
  float duration;
  std::string title;
  std::string text;
  std::string image_path;
};

// The answer of FullscreenUI::Initialize while set.
extern std::optional<bool> fullscreen_ui_available;
// Every notification added, passed on to the widget library.
extern std::vector<Notification> notifications;
// Every sound asked for, by path.
extern std::vector<std::string> sounds;
// The answer of Host::ConfirmMessage while set, and the questions asked (title, message).
extern std::optional<bool> confirm_answer;
extern std::vector<std::pair<std::string, std::string>> confirm_questions;

// Answers Host::TranslatePluralToString while set, as a translation would (message, disambiguation, count).
extern std::function<std::string(const char* msg, const char* disambiguation, int count)> plural;

// While not empty, ImGuiFullscreen::GetCachedTextureAsync gives a stand-in texture (one per path, never drawn on a
// device) for these paths and none for the others.
extern std::set<std::string> textures;

// Every path whose cached texture was invalidated, passed on to the widget library.
extern std::vector<std::string> invalidated_textures;

void Reset();
} // namespace AchievementsSeams
