/*
 * Intercepts what the achievements code shows, plays and asks, using global variables that a test
 * sets and reads. Notifications, sounds and texture invalidations are recorded and still reach the
 * real function. Availability, confirmation, plural texts and cached textures are answered here
 * while their variable is set, and by the real function otherwise. The variables outlive a test,
 * so Reset has to run between tests that use them.
 */
#include "achievements_seams.h"

#include "util/imgui/imgui_fullscreen.h"
#include "util/platform_misc.h"
#include "util/translation.h"

#include "core/system/host.h"
#include "core/ui/fullscreen_ui.h"

#include "seam.h"

std::optional<bool> AchievementsSeams::fullscreen_ui_available;
std::vector<AchievementsSeams::Notification> AchievementsSeams::notifications;
std::vector<std::string> AchievementsSeams::sounds;
std::optional<bool> AchievementsSeams::confirm_answer;
std::vector<std::pair<std::string, std::string>> AchievementsSeams::confirm_questions;
std::function<std::string(const char*, const char*, int)> AchievementsSeams::plural;
std::set<std::string> AchievementsSeams::textures;
std::vector<std::string> AchievementsSeams::invalidated_textures;

// Besides emptying the records, this switches the four answering seams back to the real functions.
void AchievementsSeams::Reset()
{
  fullscreen_ui_available.reset();
  notifications.clear();
  sounds.clear();
  confirm_answer.reset();
  confirm_questions.clear();
  plural = {};
  textures.clear();
  invalidated_textures.clear();
}

QB_SEAM(FullscreenUI_Initialize, bool, ())
{
  // Tests for presence, not truth: a stored false is an answer too.
  if (AchievementsSeams::fullscreen_ui_available.has_value())
    return AchievementsSeams::fullscreen_ui_available.value();
  return QB_REAL(FullscreenUI_Initialize)();
}

QB_SEAM(ImGuiFullscreen_AddNotification, void,
        (std::string key, float duration, std::string title, std::string text, std::string image_path))
{
  // Copied before the call below, which moves the strings away.
  AchievementsSeams::notifications.push_back(AchievementsSeams::Notification{key, duration, title, text, image_path});
  QB_REAL(ImGuiFullscreen_AddNotification)
  (std::move(key), duration, std::move(title), std::move(text), std::move(image_path));
}

QB_SEAM(PlatformMisc_PlaySoundAsync, bool, (const char* path))
{
  // A string cannot be built from a null pointer, so null is logged as an empty path. The real
  // function still gets the pointer it was called with.
  AchievementsSeams::sounds.push_back(path ? path : "");
  return QB_REAL(PlatformMisc_PlaySoundAsync)(path);
}

QB_SEAM(Host_ConfirmMessage, bool, (std::string_view title, std::string_view message))
{
  // Questions that go to the real host are not recorded.
  if (!AchievementsSeams::confirm_answer.has_value())
    return QB_REAL(Host_ConfirmMessage)(title, message);
  AchievementsSeams::confirm_questions.emplace_back(std::string(title), std::string(message));
  return AchievementsSeams::confirm_answer.value();
}

QB_SEAM(Host_TranslatePluralToString, std::string,
        (const char* context, const char* msg, const char* disambiguation, int count))
{
  // The context is not handed to the test's function, so equal messages from two contexts look the
  // same to it.
  if (AchievementsSeams::plural)
    return AchievementsSeams::plural(msg, disambiguation, count);
  return QB_REAL(Host_TranslatePluralToString)(context, msg, disambiguation, count);
}

QB_SEAM(ImGuiFullscreen_GetCachedTextureAsync, GPUTexture*, (std::string_view path))
{
  // An empty set means the seam is off, so a test that wants every lookup to fail needs at least
  // one unrelated path in it.
  if (AchievementsSeams::textures.empty())
    return QB_REAL(ImGuiFullscreen_GetCachedTextureAsync)(path);

  // The address of the path's entry in the set: stable, distinct per path, and only compared.
  const auto it = AchievementsSeams::textures.find(std::string(path));
  // Adding paths leaves earlier pointers valid, because set nodes do not move. Erasing an entry or
  // calling Reset ends its pointer.
  return (it != AchievementsSeams::textures.end()) ? reinterpret_cast<GPUTexture*>(const_cast<std::string*>(&*it))
                                                   : nullptr;
}

QB_SEAM(ImGuiFullscreen_InvalidateCachedTexture, bool, (const std::string& path))
{
  AchievementsSeams::invalidated_textures.push_back(path);
  return QB_REAL(ImGuiFullscreen_InvalidateCachedTexture)(path);
}
