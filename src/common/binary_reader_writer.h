#pragma once

#include "common/types.h"

#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

class Error;
class SmallStringBase;

// Cursor readers and writers of binary records, over a byte span or an open C stream. All four share one
// encoding: plain values are their little-endian bytes (the host's order) with no padding, C strings end in
// one NUL, and size-prefixed strings are a u32 byte count followed by that many bytes.

/// Reads from a span it does not own. A failed read changes neither the target nor the position.
class BinarySpanReader
{
public:
  BinarySpanReader();
  explicit BinarySpanReader(std::span<const u8> buf);
  BinarySpanReader(const BinarySpanReader&) = delete;
  BinarySpanReader(BinarySpanReader&& move);

  BinarySpanReader& operator=(const BinarySpanReader&) = delete;
  BinarySpanReader& operator=(BinarySpanReader&& move);

  ALWAYS_INLINE const std::span<const u8>& GetSpan() const { return m_buf; }
  ALWAYS_INLINE bool IsValid() const { return !m_buf.empty(); }
  ALWAYS_INLINE std::size_t GetPosition() const { return m_pos; }
  ALWAYS_INLINE std::size_t GetBufferRemaining() const { return m_buf.size() - m_pos; }
  ALWAYS_INLINE bool CheckRemaining(std::size_t size) const { return size <= GetBufferRemaining(); }

  /// The caller must not ask for more than remains.
  ALWAYS_INLINE std::span<const u8> GetRemainingSpan() const { return m_buf.subspan(m_pos); }
  ALWAYS_INLINE std::span<const u8> GetRemainingSpan(std::size_t size) const { return m_buf.subspan(m_pos, size); }
  ALWAYS_INLINE void IncrementPosition(std::size_t size) { m_pos += size; }

  template<typename T>
  bool ReadValue(T* dst)
  {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!CheckRemaining(sizeof(T)))
      return false;
    std::memcpy(dst, m_buf.data() + m_pos, sizeof(T));
    m_pos += sizeof(T);
    return true;
  }

  /// The value, or a zero value (without moving) when too few bytes remain.
  template<typename T>
  T ReadT()
  {
    T value{};
    ReadValue(&value);
    return value;
  }

  bool ReadCString(std::string* dst);
  bool ReadCString(std::string_view* dst);
  bool ReadCString(SmallStringBase* dst);
  /// A view into the span; empty on failure.
  std::string_view ReadCString();

  bool ReadSizePrefixedString(std::string* dst);
  bool ReadSizePrefixedString(std::string_view* dst);
  bool ReadSizePrefixedString(SmallStringBase* dst);
  std::string_view ReadSizePrefixedString();

  bool PeekCString(std::string* dst);
  bool PeekCString(std::string_view* dst);
  bool PeekCString(SmallStringBase* dst);

  bool PeekSizePrefixedString(std::string* dst);
  bool PeekSizePrefixedString(std::string_view* dst);
  bool PeekSizePrefixedString(SmallStringBase* dst);

private:
  // The text at the position and the bytes it occupies, or false when it does not lie wholly in the span.
  bool PeekCStringView(std::string_view* text, std::size_t* size) const;
  bool PeekSizePrefixedView(std::string_view* text, std::size_t* size) const;
  template<typename T>
  bool GetText(T* dst, bool size_prefixed, bool advance);

  std::span<const u8> m_buf;
  std::size_t m_pos = 0;
};

/// Writes into a span it does not own. A write that does not fit writes nothing.
class BinarySpanWriter
{
public:
  BinarySpanWriter();
  explicit BinarySpanWriter(std::span<u8> buf);
  BinarySpanWriter(const BinarySpanWriter&) = delete;
  BinarySpanWriter(BinarySpanWriter&& move);

  BinarySpanWriter& operator=(const BinarySpanWriter&) = delete;
  BinarySpanWriter& operator=(BinarySpanWriter&& move);

  ALWAYS_INLINE const std::span<u8>& GetSpan() const { return m_buf; }
  ALWAYS_INLINE bool IsValid() const { return !m_buf.empty(); }
  ALWAYS_INLINE std::size_t GetPosition() const { return m_pos; }
  ALWAYS_INLINE std::size_t GetBufferRemaining() const { return m_buf.size() - m_pos; }
  ALWAYS_INLINE bool CheckRemaining(std::size_t size) const { return size <= GetBufferRemaining(); }

  /// The caller must not ask for more than remains.
  ALWAYS_INLINE std::span<u8> GetRemainingSpan() const { return m_buf.subspan(m_pos); }
  ALWAYS_INLINE std::span<u8> GetRemainingSpan(std::size_t size) const { return m_buf.subspan(m_pos, size); }
  ALWAYS_INLINE void IncrementPosition(std::size_t size) { m_pos += size; }

  template<typename T>
  bool WriteValue(const T& value)
  {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!CheckRemaining(sizeof(T)))
      return false;
    std::memcpy(m_buf.data() + m_pos, &value, sizeof(T));
    m_pos += sizeof(T);
    return true;
  }

  bool WriteCString(std::string_view val);
  bool WriteSizePrefixedString(std::string_view val);

private:
  std::span<u8> m_buf;
  std::size_t m_pos = 0;
};

/// Reads from a stream the caller opens and closes. The first short read clears the good flag for good, so
/// that many reads can be checked once.
class BinaryFileReader
{
public:
  BinaryFileReader();
  explicit BinaryFileReader(std::FILE* fp);
  BinaryFileReader(const BinaryFileReader&) = delete;
  BinaryFileReader(BinaryFileReader&& move);

  BinaryFileReader& operator=(const BinaryFileReader&) = delete;
  BinaryFileReader& operator=(BinaryFileReader&& move);

  ALWAYS_INLINE bool IsGood() const { return m_good; }
  /// Whether the stream's position equals the size taken at construction.
  bool IsAtEnd();

  template<typename T>
  bool ReadValue(T* dst)
  {
    static_assert(std::is_trivially_copyable_v<T>);
    m_good = m_good && (std::fread(dst, sizeof(T), 1, m_fp) == 1);
    return m_good;
  }

  bool ReadCString(std::string* dst);
  bool ReadCString(SmallStringBase* dst);
  std::string ReadCString();

  /// A count larger than what remains of the file fails before anything is allocated.
  bool ReadSizePrefixedString(std::string* dst);
  bool ReadSizePrefixedString(SmallStringBase* dst);
  std::string ReadSizePrefixedString();

private:
  template<typename T>
  bool ReadCStringImpl(T* dst);
  template<typename T>
  bool ReadSizePrefixedStringImpl(T* dst);

  std::FILE* m_fp;
  s64 m_size;
  bool m_good;
};

/// Writes to a stream the caller opens and closes. The first failed write clears the good flag for good.
class BinaryFileWriter
{
public:
  BinaryFileWriter();
  explicit BinaryFileWriter(std::FILE* fp);
  BinaryFileWriter(const BinaryFileWriter&) = delete;
  BinaryFileWriter(BinaryFileWriter&& move);

  BinaryFileWriter& operator=(const BinaryFileWriter&) = delete;
  BinaryFileWriter& operator=(BinaryFileWriter&& move);

  ALWAYS_INLINE bool IsGood() const { return m_good; }

  template<typename T>
  bool WriteValue(const T& value)
  {
    static_assert(std::is_trivially_copyable_v<T>);
    m_good = m_good && (std::fwrite(&value, sizeof(T), 1, m_fp) == 1);
    return m_good;
  }

  bool WriteCString(std::string_view val);
  bool WriteSizePrefixedString(std::string_view val);

  /// Flushes the stream; after an earlier failed write, reports that instead.
  bool Flush(Error* error);

private:
  std::FILE* m_fp;
  bool m_good;
};
