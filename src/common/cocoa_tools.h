#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

class Error;
struct WindowInfo;

// The Linux forms of the few host services that need the Cocoa frameworks on macOS. There is no
// application bundle, no appearance observation and no delayed launcher here; each function below
// does the least its callers can rely on and says so.
namespace CocoaTools
{

// Moves with rename(), refusing to replace an existing destination (as a file manager move does).
bool MoveFile(const char* source, const char* destination, Error* error);

// Handlers are kept, but there is no appearance to observe, so they are never called.
void AddThemeChangeHandler(void* context, void (*callback)(void* context));
void RemoveThemeChangeHandler(void* context);

// There are no application bundles on Linux; always absent.
std::optional<std::string> GetBundlePath();
std::optional<std::string> GetNonTranslocatedBundlePath();

// Not available on this platform; always false and nothing is started.
bool DelayedLaunch(std::string_view path, std::span<const std::string_view> arguments);

// No window here has a view a layer could be attached to: creation always gives false and the record is left
// as it was, destruction returns at once, and no display rate can be asked for. None of them logs.
bool CreateMetalLayer(WindowInfo* wi);
void DestroyMetalLayer(WindowInfo* wi);
std::optional<float> GetViewRefreshRate(const WindowInfo& wi);

} // namespace CocoaTools
