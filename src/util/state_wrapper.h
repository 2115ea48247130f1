#pragma once

#include "common/assert.h"
#include "common/fifo_queue.h"
#include "common/types.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class SmallStringBase;

// Serialiser for save states. One DoState() body serves both directions: every Do() writes the value when saving
// and reads it back when loading. The wrapper works directly on the caller's buffer and never allocates; overflow
// raises a sticky error flag, after which every transfer refuses to move (reads yield zeros), so callers only need
// to test HasError() once at the end.
class StateWrapper
{
public:
  enum class Mode : u32
  {
    Read = 0,
    Write = 1,
  };

  StateWrapper(std::span<u8> data, Mode mode, u32 version);
  StateWrapper(std::span<const u8> data, Mode mode, u32 version);
  StateWrapper(const StateWrapper&) = delete;
  StateWrapper& operator=(const StateWrapper&) = delete;
  ~StateWrapper();

  ALWAYS_INLINE bool IsReading() const { return (m_mode == Mode::Read); }
  ALWAYS_INLINE bool IsWriting() const { return (m_mode == Mode::Write); }
  ALWAYS_INLINE Mode GetMode() const { return m_mode; }
  ALWAYS_INLINE u32 GetVersion() const { return m_version; }
  ALWAYS_INLINE size_t GetPosition() const { return m_position; }
  ALWAYS_INLINE size_t GetDataSize() const { return m_size; }
  ALWAYS_INLINE bool HasError() const { return m_error; }
  ALWAYS_INLINE void SetError() { m_error = true; }

  /// Copies raw bytes out of the stream. The destination is untouched on failure.
  ALWAYS_INLINE bool ReadData(void* data, size_t size)
  {
    if (!CanTransfer(size)) [[unlikely]]
      return false;

    std::memcpy(data, m_data + m_position, size);
    m_position += size;
    return true;
  }

  /// Copies raw bytes into the stream. Nothing is written when they do not fit.
  ALWAYS_INLINE bool WriteData(const void* data, size_t size)
  {
    if (!CanTransfer(size)) [[unlikely]]
      return false;

    std::memcpy(m_data + m_position, data, size);
    m_position += size;
    return true;
  }

  /// Raises the error flag when fewer bytes remain than the element count that is about to be read, so that a
  /// damaged count cannot make a container grow far beyond what the stream could hold.
  ALWAYS_INLINE bool CheckReadCount(size_t count)
  {
    if (m_error)
      return false;

    m_error = (m_size - m_position) < count;
    return !m_error;
  }

  /// Passes over bytes that the reader cannot use.
  bool SkipBytes(size_t count);

  /// The next bytes of a stream being read, where they lie, passed over; null (and the error flag) when fewer
  /// remain. For a reader that compares before it copies.
  ALWAYS_INLINE const u8* ReadInPlace(size_t size)
  {
    if (m_mode != Mode::Read || !CanTransfer(size)) [[unlikely]]
    {
      m_error = true;
      return nullptr;
    }

    const u8* data = m_data + m_position;
    m_position += size;
    return data;
  }

  /// Where the next bytes of a stream being written go, passed over; null (and the error flag) when fewer remain.
  /// For a writer that fills them from another thread before the stream is handed on.
  ALWAYS_INLINE u8* WriteInPlace(size_t size)
  {
    if (m_mode != Mode::Write || !CanTransfer(size)) [[unlikely]]
    {
      m_error = true;
      return nullptr;
    }

    u8* data = m_data + m_position;
    m_position += size;
    return data;
  }

  template<typename T>
  requires((std::is_arithmetic_v<T> || std::is_enum_v<T>)&&!std::is_same_v<T, bool>) ALWAYS_INLINE void Do(T* value)
  {
    if (m_mode == Mode::Read)
    {
      if (!ReadData(value, sizeof(T))) [[unlikely]]
        *value = static_cast<T>(0);
    }
    else
    {
      WriteData(value, sizeof(T));
    }
  }

  ALWAYS_INLINE void Do(bool* value)
  {
    if (m_mode == Mode::Read)
    {
      u8 byte = 0;
      ReadData(&byte, 1);
      *value = (byte != 0);
    }
    else
    {
      const u8 byte = *value ? 1 : 0;
      WriteData(&byte, 1);
    }
  }

  template<typename T, size_t N>
  ALWAYS_INLINE void Do(std::array<T, N>* data)
  {
    DoArray(data->data(), N);
  }

  template<typename T, size_t N>
  ALWAYS_INLINE void Do(T (*data)[N])
  {
    DoArray(&(*data)[0], N);
  }

  template<typename T>
  void Do(std::vector<T>* data)
  {
    u32 count = static_cast<u32>(data->size());
    Do(&count);
    if (m_mode == Mode::Read)
    {
      if (CheckReadCount(count))
        data->resize(count);
      else
        data->clear();
    }

    DoArray(data->data(), data->size());
  }

  /// FIFOs are stored as a count and the queued elements, oldest first. Loading always starts from an empty queue.
  template<typename T, u32 CAPACITY, typename Derived>
  void Do(FIFOQueueBase<T, CAPACITY, Derived>* fifo)
  {
    if (m_mode == Mode::Read)
    {
      fifo->Clear();

      u32 count = 0;
      Do(&count);
      if (count > CAPACITY)
        m_error = true;
      if (!CheckReadCount(count))
        return;

      // The queue is empty, so the elements land contiguously from the start of its storage.
      if constexpr (IsPlain<T>::value)
      {
        if (!m_error && sizeof(T) * count <= (m_size - m_position)) [[likely]]
        {
          ReadData(fifo->GetBufferPointer(), sizeof(T) * count);
          fifo->SetPosition(0, count, count);
          return;
        }
      }

      for (u32 i = 0; i < count; i++)
      {
        T value{};
        Do(&value);
        fifo->Push(value);
      }
    }
    else
    {
      u32 count = fifo->GetSize();
      Do(&count);

      // At most two runs: from the head to the end of the storage, then from its start.
      if constexpr (IsPlain<T>::value)
      {
        const u32 first = std::min(count, CAPACITY - fifo->GetHead());
        if (!m_error && sizeof(T) * count <= (m_size - m_position)) [[likely]]
        {
          WriteData(fifo->GetBufferPointer() + fifo->GetHead(), sizeof(T) * first);
          WriteData(fifo->GetBufferPointer(), sizeof(T) * (count - first));
          return;
        }
      }

      for (u32 i = 0; i < count; i++)
      {
        T value = fifo->Peek(i);
        Do(&value);
      }
    }
  }

  void Do(std::string* value);
  void Do(SmallStringBase* value);

  /// Strings views can only be saved.
  void Do(std::string_view* value);

  /// A field added in a later state version: older states give it the default and consume nothing.
  template<typename T>
  ALWAYS_INLINE void DoEx(T* data, u32 version_introduced, T default_value)
  {
    if (m_mode == Mode::Read && m_version < version_introduced)
    {
      *data = std::move(default_value);
      return;
    }

    Do(data);
  }

  /// A raw block without a length. A failed read fills the block with zeros.
  ALWAYS_INLINE bool DoBytes(void* data, size_t size)
  {
    if (m_mode == Mode::Read)
    {
      if (!ReadData(data, size)) [[unlikely]]
      {
        std::memset(data, 0, size);
        return false;
      }

      return true;
    }

    return WriteData(data, size);
  }

  bool DoBytesEx(void* data, size_t size, u32 version_introduced, const void* default_value);

  /// DoBytes for a large memory that a load mostly finds as it already is: reading compares the block chunk by
  /// chunk with the stream and writes only the chunks that differ, calling changed(offset) before each. A failed
  /// read fills the block with zeros, as DoBytes does.
  template<typename Changed>
  bool DoBytesByChunk(void* data, size_t size, size_t chunk, const Changed& changed)
  {
    if (m_mode == Mode::Write)
      return WriteData(data, size);

    const u8* const src = ReadInPlace(size);
    u8* const dst = static_cast<u8*>(data);
    if (!src) [[unlikely]]
    {
      std::memset(dst, 0, size);
      return false;
    }

    CopyChangedChunks(dst, src, size, chunk, changed);
    return true;
  }

  /// The read side of DoBytesByChunk on bytes already taken from the stream (ReadInPlace).
  template<typename Changed>
  static void CopyChangedChunks(void* data, const u8* src, size_t size, size_t chunk, const Changed& changed)
  {
    u8* const dst = static_cast<u8*>(data);
    for (size_t offset = 0; offset < size; offset += chunk)
    {
      const size_t length = std::min(chunk, size - offset);
      if (std::memcmp(dst + offset, src + offset, length) == 0)
        continue;
      changed(offset);
      std::memcpy(dst + offset, src + offset, length);
    }
  }

  /// Writes a section marker, or reads one and checks it against the expected text. A mismatch is logged and
  /// returns false, but does not raise the error flag: the caller decides.
  bool DoMarker(const char* marker);

private:
  static_assert(std::endian::native == std::endian::little, "State streams are little-endian");

  // Values that are transferred as their in-memory bytes, alone or as (nested) fixed-size arrays.
  template<typename T>
  struct IsPlain : std::bool_constant<(std::is_arithmetic_v<T> || std::is_enum_v<T>)&&!std::is_same_v<T, bool>>
  {
  };
  template<typename T, size_t N>
  struct IsPlain<std::array<T, N>> : std::bool_constant<IsPlain<T>::value && sizeof(std::array<T, N>) == sizeof(T) * N>
  {
  };
  template<typename T, size_t N>
  struct IsPlain<T[N]> : IsPlain<T>
  {
  };

  ALWAYS_INLINE bool CanTransfer(size_t size)
  {
    // The position never passes the size, so the subtraction cannot wrap.
    if (m_error || size > (m_size - m_position)) [[unlikely]]
    {
      m_error = true;
      return false;
    }

    return true;
  }

  template<typename T>
  ALWAYS_INLINE void DoArray(T* data, size_t count)
  {
    if constexpr (IsPlain<T>::value)
    {
      // Whole array in one copy when it fits; otherwise element by element, so that a short stream leaves exactly
      // what the per-element rule leaves (the elements that fit, then zeros).
      const size_t size = sizeof(T) * count;
      if (size == 0)
        return;
      if (!m_error && size <= (m_size - m_position)) [[likely]]
      {
        if (m_mode == Mode::Read)
          std::memcpy(data, m_data + m_position, size);
        else
          std::memcpy(m_data + m_position, data, size);
        m_position += size;
        return;
      }
    }

    for (size_t i = 0; i < count; i++)
      Do(&data[i]);
  }

  u8* m_data;
  size_t m_size;
  size_t m_position = 0;
  Mode m_mode;
  u32 m_version;
  bool m_error = false;
};
