/*
 * Turns progress updates of a long operation into redraws of the host's loading screen, and passes
 * its errors and questions on to the host. Setters store their value through the base class first
 * and then call Redraw, which decides whether anything is shown.
 */
#include "core/system/host_interface_progress_callback.h"

#include "common/log.h"

#include "util/imgui/imgui_fullscreen.h"

#include "core/system/host.h"

LOG_CHANNEL(HostInterfaceProgressCallback);

HostInterfaceProgressCallback::HostInterfaceProgressCallback() = default;

HostInterfaceProgressCallback::~HostInterfaceProgressCallback() = default;

void HostInterfaceProgressCallback::PushState()
{
  ProgressCallback::PushState();
}

void HostInterfaceProgressCallback::PopState()
{
  ProgressCallback::PopState();
  // Forced, because the restored state may have another text at the same percentage.
  Redraw(true);
}

void HostInterfaceProgressCallback::SetCancellable(bool cancellable)
{
  ProgressCallback::SetCancellable(cancellable);
  Redraw(true);
}

// The title is dropped; the loading screen gets only the status text.
void HostInterfaceProgressCallback::SetTitle(const std::string_view title) {}

void HostInterfaceProgressCallback::SetStatusText(const std::string_view text)
{
  ProgressCallback::SetStatusText(text);
  Redraw(true);
}

void HostInterfaceProgressCallback::SetProgressRange(u32 range)
{
  const u32 last_range = m_progress_range;
  ProgressCallback::SetProgressRange(range);
  if (m_progress_range != last_range)
    Redraw(false);
}

void HostInterfaceProgressCallback::SetProgressValue(u32 value)
{
  // Compares the stored value before and after, not the argument, so an update that leaves the
  // field as it was costs no redraw.
  const u32 last_value = m_progress_value;
  ProgressCallback::SetProgressValue(value);
  if (m_progress_value != last_value)
    Redraw(false);
}

// Force overrides only the check for an unchanged percentage, not the opening delay. The last
// percentage is -1 until the first draw, after which the delay no longer matters. A value of 50 in
// a range of 200 gives 25; fractions are cut off, so 1 of 3 gives 33.
void HostInterfaceProgressCallback::Redraw(bool force)
{
  // A short operation never shows the screen.
  if (m_last_progress_percent < 0 && m_open_time.GetTimeSeconds() < m_open_delay)
    return;

  // An empty range has no fraction to show.
  const s32 percent =
      (m_progress_range == 0)
          ? 0
          : static_cast<s32>((static_cast<float>(m_progress_value) / static_cast<float>(m_progress_range)) * 100.0f);
  if (percent == m_last_progress_percent && !force)
    return;

  m_last_progress_percent = percent;
  Host::DisplayLoadingScreen(m_status_text, 0, static_cast<int>(m_progress_range), static_cast<int>(m_progress_value));
}

void HostInterfaceProgressCallback::ModalError(const std::string_view message)
{
  ERROR_LOG("{}", message);
  Host::ReportErrorAsync("Error", message);
}

bool HostInterfaceProgressCallback::ModalConfirmation(const std::string_view message)
{
  INFO_LOG("{}", message);
  return Host::ConfirmMessage("Confirm", message);
}
