/*
 * Reads and writes strings in two forms, ended by a zero byte or preceded by a u32 count in host
 * byte order, over a memory span or a stdio file. The span reader first finds the text as a view
 * without moving, then a shared helper stores it and, for reads, steps past it, so a failed call
 * changes nothing. The file classes work on the stream directly and keep an m_good flag that is
 * cleared when a block transfer fails.
 */
#include "common/binary_reader_writer.h"

#include "common/error.h"
#include "common/file_system.h"
#include "common/small_string.h"

#include <cerrno>
#include <utility>

namespace
{

// The count is stored in a u32, so a longer string is refused instead of having its length cut.
constexpr std::size_t MAX_PREFIXED_LENGTH = 0xFFFFFFFFu;

// A view is pointed at the reader's buffer and stays valid only as long as that memory; the string
// types get their own copy.
template<typename T>
void AssignText(T* dst, std::string_view text)
{
  if constexpr (std::is_same_v<T, std::string_view>)
    *dst = text;
  else
    dst->assign(text);
}

} // namespace

BinarySpanReader::BinarySpanReader() = default;

BinarySpanReader::BinarySpanReader(std::span<const u8> buf) : m_buf(buf) {}

BinarySpanReader::BinarySpanReader(BinarySpanReader&& move) : m_buf(move.m_buf), m_pos(std::exchange(move.m_pos, 0)) {}

BinarySpanReader& BinarySpanReader::operator=(BinarySpanReader&& move)
{
  m_buf = move.m_buf;
  m_pos = std::exchange(move.m_pos, 0);
  return *this;
}

// On success size also counts the terminator: for the bytes a, b, 0, c the text is ab and size is
// 3. Without a zero byte in the rest of the span nothing is stored.
bool BinarySpanReader::PeekCStringView(std::string_view* text, std::size_t* size) const
{
  const std::size_t remaining = GetBufferRemaining();
  if (remaining == 0)
    return false;

  const char* start = reinterpret_cast<const char*>(m_buf.data() + m_pos);
  const void* nul = std::memchr(start, 0, remaining);
  if (!nul)
    return false;

  const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(nul) - start);
  *text = std::string_view(start, length);
  *size = length + 1;
  return true;
}

bool BinarySpanReader::PeekSizePrefixedView(std::string_view* text, std::size_t* size) const
{
  u32 length;
  if (!CheckRemaining(sizeof(length)))
    return false;
  std::memcpy(&length, m_buf.data() + m_pos, sizeof(length));
  if (!CheckRemaining(sizeof(length) + static_cast<std::size_t>(length)))
    return false;

  *text = std::string_view(reinterpret_cast<const char*>(m_buf.data() + m_pos + sizeof(length)), length);
  *size = sizeof(length) + length;
  return true;
}

template<typename T>
bool BinarySpanReader::GetText(T* dst, bool size_prefixed, bool advance)
{
  std::string_view text;
  std::size_t size;
  if (!(size_prefixed ? PeekSizePrefixedView(&text, &size) : PeekCStringView(&text, &size)))
    return false;

  AssignText(dst, text);
  if (advance)
    m_pos += size;
  return true;
}

bool BinarySpanReader::ReadCString(std::string* dst)
{
  return GetText(dst, false, true);
}

bool BinarySpanReader::ReadCString(std::string_view* dst)
{
  return GetText(dst, false, true);
}

bool BinarySpanReader::ReadCString(SmallStringBase* dst)
{
  return GetText(dst, false, true);
}

// An empty result can mean a failed read or an empty string; only the latter moves the position,
// by one byte.
std::string_view BinarySpanReader::ReadCString()
{
  std::string_view ret;
  GetText(&ret, false, true);
  return ret;
}

bool BinarySpanReader::ReadSizePrefixedString(std::string* dst)
{
  return GetText(dst, true, true);
}

bool BinarySpanReader::ReadSizePrefixedString(std::string_view* dst)
{
  return GetText(dst, true, true);
}

bool BinarySpanReader::ReadSizePrefixedString(SmallStringBase* dst)
{
  return GetText(dst, true, true);
}

std::string_view BinarySpanReader::ReadSizePrefixedString()
{
  std::string_view ret;
  GetText(&ret, true, true);
  return ret;
}

bool BinarySpanReader::PeekCString(std::string* dst)
{
  return GetText(dst, false, false);
}

bool BinarySpanReader::PeekCString(std::string_view* dst)
{
  return GetText(dst, false, false);
}

bool BinarySpanReader::PeekCString(SmallStringBase* dst)
{
  return GetText(dst, false, false);
}

bool BinarySpanReader::PeekSizePrefixedString(std::string* dst)
{
  return GetText(dst, true, false);
}

bool BinarySpanReader::PeekSizePrefixedString(std::string_view* dst)
{
  return GetText(dst, true, false);
}

bool BinarySpanReader::PeekSizePrefixedString(SmallStringBase* dst)
{
  return GetText(dst, true, false);
}

BinarySpanWriter::BinarySpanWriter() = default;

BinarySpanWriter::BinarySpanWriter(std::span<u8> buf) : m_buf(buf) {}

BinarySpanWriter::BinarySpanWriter(BinarySpanWriter&& move) : m_buf(move.m_buf), m_pos(std::exchange(move.m_pos, 0)) {}

BinarySpanWriter& BinarySpanWriter::operator=(BinarySpanWriter&& move)
{
  m_buf = move.m_buf;
  m_pos = std::exchange(move.m_pos, 0);
  return *this;
}

bool BinarySpanWriter::WriteCString(std::string_view val)
{
  // Equality fails too, as the terminator needs one byte more: three characters need four bytes
  // left.
  if (GetBufferRemaining() <= val.length())
    return false;

  if (!val.empty())
    std::memcpy(m_buf.data() + m_pos, val.data(), val.length());
  m_buf[m_pos + val.length()] = 0;
  m_pos += val.length() + 1;
  return true;
}

bool BinarySpanWriter::WriteSizePrefixedString(std::string_view val)
{
  // The room for the count is checked first, so the subtraction cannot wrap below zero. With 10
  // bytes left, 6 characters still fit.
  if (val.length() > MAX_PREFIXED_LENGTH || GetBufferRemaining() < sizeof(u32) ||
      (GetBufferRemaining() - sizeof(u32)) < val.length())
  {
    return false;
  }

  const u32 length = static_cast<u32>(val.length());
  std::memcpy(m_buf.data() + m_pos, &length, sizeof(length));
  if (length > 0)
    std::memcpy(m_buf.data() + m_pos + sizeof(length), val.data(), length);
  m_pos += sizeof(length) + length;
  return true;
}

BinaryFileReader::BinaryFileReader() : m_fp(nullptr), m_size(0), m_good(false) {}

// The size is taken once, here; IsAtEnd and the check on string counts measure against it even if
// the file grows later.
BinaryFileReader::BinaryFileReader(std::FILE* fp)
    : m_fp(fp), m_size(fp ? FileSystem::FSize64(fp) : 0), m_good(fp != nullptr)
{
}

BinaryFileReader::BinaryFileReader(BinaryFileReader&& move)
    : m_fp(std::exchange(move.m_fp, nullptr)), m_size(move.m_size), m_good(std::exchange(move.m_good, false))
{
}

BinaryFileReader& BinaryFileReader::operator=(BinaryFileReader&& move)
{
  m_fp = std::exchange(move.m_fp, nullptr);
  m_size = std::exchange(move.m_size, 0);
  m_good = std::exchange(move.m_good, false);
  return *this;
}

bool BinaryFileReader::IsAtEnd()
{
  return !m_fp || FileSystem::FTell64(m_fp) == m_size;
}

template<typename T>
bool BinaryFileReader::ReadCStringImpl(T* dst)
{
  // Cleared first and filled as bytes arrive, so a failed read leaves the part read so far in dst;
  // the overload returning a string discards it.
  dst->clear();
  while (m_good)
  {
    u8 ch;
    if (!ReadValue(&ch))
      return false;
    if (ch == 0)
      return true;
    dst->push_back(static_cast<char>(ch));
  }
  return false;
}

template<typename T>
bool BinaryFileReader::ReadSizePrefixedStringImpl(T* dst)
{
  u32 length;
  if (!ReadValue(&length))
    return false;

  // A count past the recorded end can only fail to read; refuse it before making room for it.
  const s64 position = FileSystem::FTell64(m_fp);
  // With a size of 100 and the position at 40, a count of 60 passes and 61 fails. A negative
  // position means that the position could not be told.
  if (position < 0 || static_cast<s64>(length) > (m_size - position))
  {
    m_good = false;
    return false;
  }

  dst->resize(length);
  // fread with a size of zero returns 0, which would look like a failure, so an empty string skips
  // it.
  if (length > 0)
    m_good = (std::fread(dst->data(), length, 1, m_fp) == 1);
  return m_good;
}

bool BinaryFileReader::ReadCString(std::string* dst)
{
  return ReadCStringImpl(dst);
}

bool BinaryFileReader::ReadCString(SmallStringBase* dst)
{
  return ReadCStringImpl(dst);
}

std::string BinaryFileReader::ReadCString()
{
  std::string ret;
  if (!ReadCString(&ret))
    ret.clear();
  return ret;
}

bool BinaryFileReader::ReadSizePrefixedString(std::string* dst)
{
  return ReadSizePrefixedStringImpl(dst);
}

bool BinaryFileReader::ReadSizePrefixedString(SmallStringBase* dst)
{
  return ReadSizePrefixedStringImpl(dst);
}

std::string BinaryFileReader::ReadSizePrefixedString()
{
  std::string ret;
  if (!ReadSizePrefixedString(&ret))
    ret.clear();
  return ret;
}

BinaryFileWriter::BinaryFileWriter() : m_fp(nullptr), m_good(false) {}

BinaryFileWriter::BinaryFileWriter(std::FILE* fp) : m_fp(fp), m_good(fp != nullptr) {}

BinaryFileWriter::BinaryFileWriter(BinaryFileWriter&& move)
    : m_fp(std::exchange(move.m_fp, nullptr)), m_good(std::exchange(move.m_good, false))
{
}

BinaryFileWriter& BinaryFileWriter::operator=(BinaryFileWriter&& move)
{
  m_fp = std::exchange(move.m_fp, nullptr);
  m_good = std::exchange(move.m_good, false);
  return *this;
}

bool BinaryFileWriter::WriteCString(std::string_view val)
{
  if (!m_good)
    return false;

  // An empty string skips fwrite, which returns 0 for a size of zero and would clear m_good.
  if (!val.empty())
    m_good = (std::fwrite(val.data(), val.length(), 1, m_fp) == 1);
  return WriteValue(static_cast<u8>(0));
}

bool BinaryFileWriter::WriteSizePrefixedString(std::string_view val)
{
  // Refused before anything is written, with m_good left as it was, so the writer can still be
  // used.
  if (val.length() > MAX_PREFIXED_LENGTH)
    return false;

  if (!WriteValue(static_cast<u32>(val.length())))
    return false;
  if (!val.empty())
    m_good = (std::fwrite(val.data(), val.length(), 1, m_fp) == 1);
  return m_good;
}

bool BinaryFileWriter::Flush(Error* error)
{
  // This also stops a null m_fp, for which m_good is false: fflush(nullptr) would flush every open
  // output stream.
  if (!m_good)
  {
    Error::SetStringView(error, "Write error previously occurred.");
    return false;
  }

  // Buffered data may fail to reach the file only now, after fwrite has reported success, so
  // callers need this result to know that their writes were accepted.
  if (std::fflush(m_fp) != 0)
  {
    m_good = false;
    Error::SetErrno(error, "fflush() failed: ", errno);
    return false;
  }

  return true;
}
