/*
 * Pins down the byte format and the failure rules of the binary readers and writers, over memory
 * spans and over C files. Values are stored as raw little-endian bytes, C strings with a closing
 * NUL, and prefixed strings as a 32-bit count followed by the text without a NUL. The span classes
 * check the room first and leave position and target alone on failure. The file classes instead
 * remember a failure, so that every later call tested here fails too.
 */
#include "common/binary_reader_writer.h"

#include "common/error.h"
#include "common/file_system.h"
#include "common/small_string.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <vector>

namespace
{

// Takes a view so that the caller can give a length and keep embedded NULs; a bare literal
// "ab\0cd" would end after two characters.
std::vector<u8> Bytes(std::string_view text)
{
  return std::vector<u8>(text.begin(), text.end());
}

// A 16-bit enum, to show that ReadValue takes the size from the type: the bytes 02 01 become
// 0x0102.
enum class Colour : u16
{
  Red = 0x0102,
};

} // namespace

TEST(BinarySpanReader, Values)
{
  // Little-endian: 78 56 34 12 reads as 0x12345678 and 02 01 as Red, which leaves one byte at
  // position 6.
  const std::vector<u8> data = {0x78, 0x56, 0x34, 0x12, 0x02, 0x01, 0xAA};
  BinarySpanReader reader(data);

  u32 word = 0;
  EXPECT_TRUE(reader.ReadValue(&word));
  EXPECT_EQ(word, 0x12345678u);
  Colour colour;
  EXPECT_TRUE(reader.ReadValue(&colour));
  EXPECT_EQ(colour, Colour::Red);
  EXPECT_EQ(reader.GetPosition(), 6u);

  // Too few bytes: nothing changes.
  u16 half = 0x5555;
  EXPECT_FALSE(reader.ReadValue(&half));
  EXPECT_EQ(half, 0x5555);
  // ReadT has no way to report failure: it returns 0, which looks the same as a stored 0. Use
  // ReadValue where the difference matters.
  EXPECT_EQ(reader.ReadT<u32>(), 0u);
  EXPECT_EQ(reader.GetPosition(), 6u);
  EXPECT_EQ(reader.ReadT<u8>(), 0xAA);
  EXPECT_EQ(reader.GetBufferRemaining(), 0u);

  // The new reader takes over position 7, while the old one goes back to 0 and keeps its span.
  BinarySpanReader moved(std::move(reader));
  EXPECT_EQ(moved.GetPosition(), 7u);
  EXPECT_EQ(reader.GetPosition(), 0u);
  EXPECT_EQ(reader.GetSpan().size(), data.size());
}

TEST(BinarySpanReader, CStrings)
{
  // The text of a C string with no NUL before the end fails and does not move.
  const std::vector<u8> data = Bytes(std::string_view("ab\0cd", 5));
  BinarySpanReader reader(data);

  std::string text = "unchanged";
  EXPECT_TRUE(reader.ReadCString(&text));
  EXPECT_EQ(text, "ab");
  // Two characters and the NUL are consumed, so the next read starts at 'c'.
  EXPECT_EQ(reader.GetPosition(), 3u);
  text = "unchanged";
  EXPECT_FALSE(reader.ReadCString(&text));
  EXPECT_EQ(text, "unchanged");
  EXPECT_EQ(reader.GetPosition(), 3u);
  // The form that returns a view gives an empty one on failure, just as it would for a stored
  // empty string.
  EXPECT_TRUE(reader.ReadCString().empty());
  // Moves from 3 to 5, the end of the data, where a read with no bytes left must fail as well.
  reader.IncrementPosition(2);
  EXPECT_FALSE(reader.ReadCString(&text));

  // One NUL: an empty string, advancing by one.
  const std::vector<u8> nul = {0};
  BinarySpanReader nul_reader(nul);
  SmallString small;
  // Filled beforehand, so that an empty result proves the target was overwritten.
  small.assign("x");
  EXPECT_TRUE(nul_reader.PeekCString(&small));
  EXPECT_EQ(nul_reader.GetPosition(), 0u);
  EXPECT_TRUE(nul_reader.ReadCString(&small));
  EXPECT_TRUE(small.empty());
  EXPECT_EQ(nul_reader.GetPosition(), 1u);

  // Views point into the span.
  const std::vector<u8> two = Bytes(std::string_view("one\0two\0", 8));
  BinarySpanReader view_reader(two);
  std::string_view view;
  EXPECT_TRUE(view_reader.PeekCString(&view));
  EXPECT_EQ(view, "one");
  // The same address means nothing was copied, so the view is usable only while the vector's
  // storage lives.
  EXPECT_EQ(view.data(), reinterpret_cast<const char*>(two.data()));
  EXPECT_EQ(view_reader.ReadCString(), "one");
  EXPECT_EQ(view_reader.ReadCString(), "two");
}

TEST(BinarySpanReader, SizePrefixedStrings)
{
  // Three records: count 3 with "abc" (7 bytes), count 0 (4 bytes, up to position 11), and count 9
  // with a single byte behind it.
  const std::vector<u8> data = {3, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0, 9, 0, 0, 0, 'x'};
  BinarySpanReader reader(data);

  std::string first, second;
  EXPECT_TRUE(reader.PeekSizePrefixedString(&first));
  EXPECT_EQ(reader.GetPosition(), 0u);
  EXPECT_TRUE(reader.ReadSizePrefixedString(&second));
  EXPECT_EQ(first, "abc");
  EXPECT_EQ(second, "abc");
  EXPECT_EQ(reader.GetPosition(), 7u);

  // A count of 0 reads as an empty string and advances by 4.
  SmallString small;
  small.assign("x");
  EXPECT_TRUE(reader.ReadSizePrefixedString(&small));
  EXPECT_TRUE(small.empty());
  EXPECT_EQ(reader.GetPosition(), 11u);

  // A count that runs past the end fails and does not move.
  std::string_view view = "unchanged";
  EXPECT_FALSE(reader.ReadSizePrefixedString(&view));
  EXPECT_EQ(view, "unchanged");
  EXPECT_TRUE(reader.ReadSizePrefixedString().empty());
  EXPECT_EQ(reader.GetPosition(), 11u);

  // Too few bytes for the count itself.
  reader.IncrementPosition(3);
  // The position is 11 + 3 = 14 of 16, so only two of the four count bytes are there.
  EXPECT_FALSE(reader.PeekSizePrefixedString(&view));
}

TEST(BinarySpanWriter, FitsOrWritesNothing)
{
  std::array<u8, 8> buf{};
  BinarySpanWriter writer(buf);

  EXPECT_TRUE(writer.WriteValue<u16>(0xBEEF));
  EXPECT_EQ(buf[0], 0xEF);
  EXPECT_EQ(buf[1], 0xBE);

  // Six bytes left: "abcde" and its NUL fit exactly, "abcdef" does not.
  BinarySpanWriter probe(std::span<u8>(buf).subspan(2));
  // The probe covers the same buffer from offset 2, so a partial copy would show up as 'a' in
  // buf[2].
  EXPECT_FALSE(probe.WriteCString("abcdef"));
  EXPECT_EQ(probe.GetPosition(), 0u);
  EXPECT_EQ(buf[2], 0);
  // 2 bytes already written + 5 characters + 1 NUL = 8, which fills the buffer.
  EXPECT_TRUE(writer.WriteCString("abcde"));
  EXPECT_EQ(writer.GetPosition(), 8u);
  EXPECT_EQ(buf[7], 0);
  EXPECT_FALSE(writer.WriteValue<u8>(1));

  std::array<u8, 8> buf2{};
  BinarySpanWriter prefixed(buf2);
  // The count takes 4 bytes and no NUL is added: 4 + 5 = 9 does not fit in 8, while 4 + 4 does.
  EXPECT_FALSE(prefixed.WriteSizePrefixedString("12345"));
  EXPECT_EQ(prefixed.GetPosition(), 0u);
  EXPECT_TRUE(prefixed.WriteSizePrefixedString("1234"));
  EXPECT_EQ(prefixed.GetPosition(), 8u);

  // What the writer wrote, the reader reads.
  BinarySpanReader reader(buf2);
  EXPECT_EQ(reader.ReadSizePrefixedString(), "1234");

  std::array<u8, 4> direct{};
  BinarySpanWriter direct_writer(direct);
  // Bytes can be filled in place through the span, but the position moves only with
  // IncrementPosition, leaving 4 - 2 = 2.
  direct_writer.GetRemainingSpan(2)[0] = 0x11;
  direct_writer.IncrementPosition(2);
  EXPECT_EQ(direct_writer.GetBufferRemaining(), 2u);
  EXPECT_EQ(direct[0], 0x11);
}

TEST(BinaryFileReaderWriter, RoundTrip)
{
  TempDir tmp;
  const std::string path = tmp.Join("cache.bin");
  {
    // The file pointer lives only in this block, so the writing handle is gone before the file is
    // opened again for reading.
    FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFile(path.c_str(), "wb");
    ASSERT_TRUE(fp);
    BinaryFileWriter writer(fp.get());
    EXPECT_TRUE(writer.WriteValue<u32>(0x45434C48));
    EXPECT_TRUE(writer.WriteCString("serial"));
    EXPECT_TRUE(writer.WriteCString(""));
    EXPECT_TRUE(writer.WriteSizePrefixedString("title"));
    EXPECT_TRUE(writer.WriteSizePrefixedString(""));
    EXPECT_TRUE(writer.WriteValue<double>(1.5));
    Error error;
    EXPECT_TRUE(writer.Flush(&error)) << error.GetDescription();
  }

  FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFile(path.c_str(), "rb");
  ASSERT_TRUE(fp);
  BinaryFileReader reader(fp.get());
  // The file holds no type tags, so the reads must follow the order and the types of the writes
  // above.
  u32 magic = 0;
  EXPECT_TRUE(reader.ReadValue(&magic));
  EXPECT_EQ(magic, 0x45434C48u);
  EXPECT_EQ(reader.ReadCString(), "serial");
  SmallString small;
  EXPECT_TRUE(reader.ReadCString(&small));
  EXPECT_TRUE(small.empty());
  EXPECT_TRUE(reader.ReadSizePrefixedString(&small));
  EXPECT_EQ(small, "title");
  EXPECT_EQ(reader.ReadSizePrefixedString(), "");
  EXPECT_TRUE(reader.IsGood());
  EXPECT_FALSE(reader.IsAtEnd());
  double value = 0;
  EXPECT_TRUE(reader.ReadValue(&value));
  EXPECT_EQ(value, 1.5);
  // True as soon as the last value is read. The C function feof alone would report the end only
  // after a further read had failed.
  EXPECT_TRUE(reader.IsAtEnd());

  BinaryFileReader moved(std::move(reader));
  EXPECT_TRUE(moved.IsGood());
  // A reader that was moved from counts as failed, as does one without a stream.
  EXPECT_FALSE(reader.IsGood());
  EXPECT_FALSE(BinaryFileReader().IsGood());
  EXPECT_FALSE(BinaryFileWriter(nullptr).IsGood());
}

TEST(BinaryFileReaderWriter, ShortReadsStick)
{
  TempDir tmp;
  const std::string path = tmp.Join("short.bin");

  // Ends in the middle of a u32 count.
  const u8 partial[] = {'o', 'k', 0, 0x05, 0x00};
  ASSERT_TRUE(FileSystem::WriteBinaryFile(path.c_str(), partial, sizeof(partial)));
  {
    FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFile(path.c_str(), "rb");
    BinaryFileReader reader(fp.get());
    EXPECT_EQ(reader.ReadCString(), "ok");
    std::string text;
    // After "ok" and its NUL only two of the four count bytes are left.
    EXPECT_FALSE(reader.ReadSizePrefixedString(&text));
    EXPECT_FALSE(reader.IsGood());
    // Even with the stream rewound, the reader stays failed.
    EXPECT_EQ(FileSystem::FSeek64(fp.get(), 0, SEEK_SET), 0);
    u8 byte;
    // The failure is kept in the reader and not in the stream, so readable bytes do not bring it
    // back.
    EXPECT_FALSE(reader.ReadValue(&byte));
    EXPECT_FALSE(reader.ReadCString(&text));
  }

  // A count far larger than the file fails before making room for it.
  const u8 huge[] = {0xF0, 0xFF, 0xFF, 0xFF, 'a', 'b'};
  ASSERT_TRUE(FileSystem::WriteBinaryFile(path.c_str(), huge, sizeof(huge)));
  {
    FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFile(path.c_str(), "rb");
    BinaryFileReader reader(fp.get());
    std::string text = "before";
    // The count is 0xFFFFFFF0, almost 4 GiB, with two bytes behind it. The unchanged text shows
    // that the target was not resized first.
    EXPECT_FALSE(reader.ReadSizePrefixedString(&text));
    EXPECT_EQ(text, "before");
    EXPECT_FALSE(reader.IsGood());
  }

  // A C string without its NUL keeps what was read.
  const u8 unterminated[] = {'a', 'b'};
  ASSERT_TRUE(FileSystem::WriteBinaryFile(path.c_str(), unterminated, sizeof(unterminated)));
  {
    FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFile(path.c_str(), "rb");
    BinaryFileReader reader(fp.get());
    std::string text;
    // Unlike the span reader, which leaves its target alone, this one has already stored the
    // characters when the end is found.
    EXPECT_FALSE(reader.ReadCString(&text));
    EXPECT_EQ(text, "ab");
    EXPECT_TRUE(reader.IsAtEnd());
  }
}

TEST(BinaryFileReaderWriter, FlushReportsEarlierWriteError)
{
  TempDir tmp;
  const std::string path = tmp.Join("readonly.bin");
  ASSERT_TRUE(FileSystem::WriteStringToFile(path.c_str(), "x"));

  // Writes to a stream opened for reading fail.
  FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFile(path.c_str(), "rb");
  ASSERT_TRUE(fp);
  BinaryFileWriter writer(fp.get());
  // This first failure sticks, so the string writes below fail and Flush reports a fixed text
  // instead of an errno.
  EXPECT_FALSE(writer.WriteValue<u32>(1));
  EXPECT_FALSE(writer.IsGood());
  EXPECT_FALSE(writer.WriteCString("abc"));
  EXPECT_FALSE(writer.WriteSizePrefixedString("abc"));

  Error error;
  EXPECT_FALSE(writer.Flush(&error));
  EXPECT_EQ(error.GetDescription(), "Write error previously occurred.");

  // Data that cannot be flushed reports the flush's own error.
  if (access("/dev/full", W_OK) == 0)
  {
    FileSystem::ManagedCFilePtr full = FileSystem::OpenManagedCFile("/dev/full", "wb");
    ASSERT_TRUE(full);
    BinaryFileWriter full_writer(full.get());
    // The nine bytes fit in the stdio buffer, so the write succeeds; /dev/full refuses them only
    // when they are flushed.
    EXPECT_TRUE(full_writer.WriteCString("buffered"));
    Error flush_error;
    EXPECT_FALSE(full_writer.Flush(&flush_error));
    EXPECT_TRUE(flush_error.GetDescription().starts_with("fflush() failed: errno ")) << flush_error.GetDescription();
    EXPECT_FALSE(full_writer.IsGood());
  }
}
