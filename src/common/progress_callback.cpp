#include "common/progress_callback.h"

#include "common/assert.h"
#include "common/log.h"

LOG_CHANNEL(ProgressCallback);

ProgressCallback::~ProgressCallback() = default;

void ProgressCallback::PushState()
{
  std::unique_ptr<State> state = std::make_unique<State>();
  state->next_saved_state = std::move(m_saved_state);
  state->status_text = m_status_text;
  state->progress_range = m_progress_range;
  state->progress_value = m_progress_value;
  state->base_progress_value = m_base_progress_value;
  state->cancellable = m_cancellable;
  m_saved_state = std::move(state);
}

void ProgressCallback::PopState()
{
  // An unpaired pop would otherwise dereference nothing.
  Assert(m_saved_state);
  std::unique_ptr<State> state = std::move(m_saved_state);
  m_saved_state = std::move(state->next_saved_state);

  // Fold the nested progress back into one step of the caller's range.
  if (m_progress_range != 0)
  {
    const float fraction = static_cast<float>(m_progress_value) / static_cast<float>(m_progress_range);
    m_progress_value = static_cast<u32>(static_cast<float>(state->progress_range) * fraction);
  }
  else
  {
    m_progress_value = state->progress_value;
  }

  m_progress_range = state->progress_range;
  m_base_progress_value = state->base_progress_value;
  m_cancellable = state->cancellable;
  m_status_text = std::move(state->status_text);
}

bool ProgressCallback::IsCancelled() const
{
  return m_cancelled;
}

bool ProgressCallback::IsCancellable() const
{
  return m_cancellable;
}

void ProgressCallback::SetCancellable(bool cancellable)
{
  m_cancellable = cancellable;
}

void ProgressCallback::SetTitle(const std::string_view title) {}

void ProgressCallback::SetStatusText(const std::string_view text)
{
  m_status_text.assign(text);
}

void ProgressCallback::SetProgressRange(u32 range)
{
  if (m_saved_state)
  {
    // A nested range is expressed in a scale r times finer than the caller's, starting at its current position.
    m_progress_range = range * m_saved_state->progress_range;
    m_progress_value = m_base_progress_value = range * m_saved_state->progress_value;
  }
  else
  {
    m_progress_range = range;
    m_progress_value = 0;
    m_base_progress_value = 0;
  }
}

void ProgressCallback::SetProgressValue(u32 value)
{
  m_progress_value = value + m_base_progress_value;
}

void ProgressCallback::IncrementProgressValue()
{
  SetProgressValue((m_progress_value - m_base_progress_value) + 1);
}

void ProgressCallback::DisplayError(const std::string_view message)
{
  ERROR_LOG("{}", message);
}

void ProgressCallback::DisplayWarning(const std::string_view message)
{
  WARNING_LOG("{}", message);
}

void ProgressCallback::DisplayInformation(const std::string_view message)
{
  INFO_LOG("{}", message);
}

void ProgressCallback::DisplayDebugMessage(const std::string_view message)
{
  DEV_LOG("{}", message);
}

void ProgressCallback::ModalError(const std::string_view message)
{
  ERROR_LOG("{}", message);
}

bool ProgressCallback::ModalConfirmation(const std::string_view message)
{
  INFO_LOG("{}", message);
  return false;
}

void ProgressCallback::ModalInformation(const std::string_view message)
{
  INFO_LOG("{}", message);
}

namespace
{
// Shared by every caller on every thread: nothing in it may change.
class NullProgressCallbackImpl final : public ProgressCallback
{
public:
  constexpr NullProgressCallbackImpl() = default;

  void PushState() override {}
  void PopState() override {}
  void SetCancellable(bool cancellable) override {}
  void SetTitle(const std::string_view title) override {}
  void SetStatusText(const std::string_view text) override {}
  void SetProgressRange(u32 range) override {}
  void SetProgressValue(u32 value) override {}
  void IncrementProgressValue() override {}
};
} // namespace

// Constant-initialised, so it is usable before any dynamic initialiser runs.
constinit static NullProgressCallbackImpl s_null_progress_callback;
ProgressCallback* ProgressCallback::NullProgressCallback = &s_null_progress_callback;
