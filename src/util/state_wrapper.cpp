/*
 * Moves text, versioned raw blocks and section markers between the caller's values and one buffer,
 * advancing a shared position. Text travels as a 32-bit length and then its bytes with no
 * terminator, so "abc" takes seven bytes. The stream holds no field names, so loading must repeat
 * the calls of saving in the same order.
 */
#include "util/state_wrapper.h"

#include "common/log.h"
#include "common/small_string.h"

LOG_CHANNEL(StateWrapper);

StateWrapper::StateWrapper(std::span<u8> data, Mode mode, u32 version)
    : m_data(data.data()), m_size(data.size()), m_mode(mode), m_version(version)
{
}

StateWrapper::StateWrapper(std::span<const u8> data, Mode mode, u32 version)
    : m_data(const_cast<u8*>(data.data())), m_size(data.size()), m_mode(mode), m_version(version)
{
  // Only reads ever touch the buffer, so the const_cast above never leads to a write.
  Assert(mode == Mode::Read);
}

StateWrapper::~StateWrapper() = default;

// A stream being written also gets the error flag here, and a failed skip leaves the position
// unchanged.
bool StateWrapper::SkipBytes(size_t count)
{
  if (m_mode != Mode::Read || m_error || count > (m_size - m_position))
  {
    m_error = true;
    return false;
  }

  m_position += count;
  return true;
}

void StateWrapper::Do(std::string* value)
{
  u32 length = static_cast<u32>(value->length());
  Do(&length);
  if (m_mode == Mode::Read)
  {
    // Testing the length before the resize keeps a damaged count from forcing a huge allocation;
    // the old text then stays.
    if (m_error || length > (m_size - m_position))
    {
      m_error = true;
      return;
    }

    value->resize(length);
    ReadData(value->data(), length);
  }
  else
  {
    WriteData(value->data(), length);
  }

  // Text from a damaged state must not carry an embedded NUL.
  if (const size_t nul = value->find('\0'); nul != std::string::npos)
    value->resize(nul);
}

void StateWrapper::Do(SmallStringBase* value)
{
  u32 length = value->length();
  Do(&length);
  if (m_mode == Mode::Read)
  {
    if (m_error || length > (m_size - m_position))
    {
      m_error = true;
      return;
    }

    value->resize(length, ' ', false);
    ReadData(value->data(), length);
  }
  else
  {
    WriteData(value->data(), length);
  }

  // Recounting the length cuts the text at its first NUL.
  value->update_size();
}

void StateWrapper::Do(std::string_view* value)
{
  Assert(m_mode == Mode::Write);
  u32 length = static_cast<u32>(value->length());
  Do(&length);
  // An empty view may hold a null pointer, which memcpy must not receive.
  if (length > 0)
    WriteData(value->data(), length);
}

// For older states, default_value must supply size bytes, and the position stays put.
bool StateWrapper::DoBytesEx(void* data, size_t size, u32 version_introduced, const void* default_value)
{
  if (m_mode == Mode::Read && m_version < version_introduced)
  {
    std::memcpy(data, default_value, size);
    return true;
  }

  return DoBytes(data, size);
}

bool StateWrapper::DoMarker(const char* marker)
{
  SmallString value(marker);
  Do(&value);
  if (m_error)
    return false;

  if (m_mode == Mode::Write || value.equals(marker))
    return true;

  // The position has already passed the marker text, so the logged offset is its end.
  ERROR_LOG("Marker mismatch at offset {}: found '{}' expected '{}'", m_position, value.view(), marker);
  return false;
}
