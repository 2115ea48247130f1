#pragma once

#include "common/progress_callback.h"
#include "common/timer.h"

// Progress of a long operation started while the emulator is in use, shown as the host's loading screen once the
// operation has lasted long enough to be worth showing, and only when the percentage shown changes.
class HostInterfaceProgressCallback : public ProgressCallback
{
public:
  HostInterfaceProgressCallback();
  ~HostInterfaceProgressCallback() override;

  void PushState() override;
  void PopState() override;

  void SetCancellable(bool cancellable) override;
  void SetTitle(const std::string_view title) override;
  void SetStatusText(const std::string_view text) override;
  void SetProgressRange(u32 range) override;
  void SetProgressValue(u32 value) override;

  void ModalError(const std::string_view message) override;
  bool ModalConfirmation(const std::string_view message) override;

  void Redraw(bool force);

protected:
  Common::Timer m_open_time;
  float m_open_delay = 1.0f;
  s32 m_last_progress_percent = -1;
};
