#pragma once

#include "common/small_string.h"
#include "common/types.h"

#include <fmt/core.h>

#include <memory>
#include <string>
#include <string_view>

// Progress, status and messages of a long operation. The base class keeps the figures, supports nested operations
// through PushState/PopState and sends every message to the log; subclasses show the progress somewhere.
class ProgressCallback
{
public:
  constexpr ProgressCallback() = default;
  virtual ~ProgressCallback();

  virtual void PushState();
  // Pushes and pops are paired by the caller: the stack must not be empty.
  virtual void PopState();

  virtual bool IsCancelled() const;
  virtual bool IsCancellable() const;

  virtual void SetCancellable(bool cancellable);
  virtual void SetTitle(const std::string_view title);
  virtual void SetStatusText(const std::string_view text);
  virtual void SetProgressRange(u32 range);
  virtual void SetProgressValue(u32 value);
  virtual void IncrementProgressValue();

  virtual void DisplayError(const std::string_view message);
  virtual void DisplayWarning(const std::string_view message);
  virtual void DisplayInformation(const std::string_view message);
  virtual void DisplayDebugMessage(const std::string_view message);

  virtual void ModalError(const std::string_view message);
  virtual bool ModalConfirmation(const std::string_view message);
  virtual void ModalInformation(const std::string_view message);

  template<typename... T>
  void FormatStatusText(fmt::format_string<T...> fmt, T&&... args)
  {
    TinyString str;
    str.vformat(fmt, fmt::make_format_args(args...));
    SetStatusText(str.view());
  }

  ALWAYS_INLINE const std::string& GetStatusText() const { return m_status_text; }
  ALWAYS_INLINE u32 GetProgressRange() const { return m_progress_range; }
  ALWAYS_INLINE u32 GetProgressValue() const { return m_progress_value; }

  // Shared instance for callers that report to nobody. Its setters do nothing, so any thread may use it.
  static ProgressCallback* NullProgressCallback;

protected:
  struct State
  {
    std::unique_ptr<State> next_saved_state;
    std::string status_text;
    u32 progress_range;
    u32 progress_value;
    u32 base_progress_value;
    bool cancellable;
  };

  bool m_cancellable = false;
  bool m_cancelled = false;
  std::string m_status_text;
  u32 m_progress_range = 1;
  u32 m_progress_value = 0;
  u32 m_base_progress_value = 0;
  std::unique_ptr<State> m_saved_state;
};
