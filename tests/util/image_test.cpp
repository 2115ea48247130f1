/*
 * Runs RGBA8Image through its loaders, savers, constructors and copies, and judges the results by
 * pixels, stream signatures, file existence or recorded log lines. The helpers supply pictures (a
 * smooth one and a noisy one), encoded streams built with libpng, libjpeg or byte by byte, and
 * small parsers that look into the encoded bytes without asking the image class. Tests usually
 * encode a picture, inspect or damage the bytes, load them again and compare with what went in.
 * File-based tests share the fixture's temporary folder, while the size-limit test also runs a
 * child process, because it lowers a limit of the whole process.
 */
#include "util/image.h"

#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace
{

// Red sits in the lowest byte, so RGBA(1, 2, 3, 0xFF) is 0xFF030201. Nothing is masked: an
// argument above 255 would spill into the next channel.
constexpr u32 RGBA(u32 r, u32 g, u32 b, u32 a)
{
  return r | (g << 8) | (b << 16) | (a << 24);
}

// A smooth picture with varied alpha, which lossy codecs keep close to the original.
RGBA8Image MakeGradient(u32 width, u32 height)
{
  RGBA8Image image(width, height);
  for (u32 y = 0; y < height; y++)
  {
    // The division keeps colours below 255: at width 64 the last column has red 63 * 255 / 64 =
    // 251. Alpha drops by one per step right or down and wraps to 255 where x + y reaches 256; a
    // 64x48 picture goes from 255 to 145.
    for (u32 x = 0; x < width; x++)
      image.GetPixels()[y * width + x] = RGBA(x * 255 / width, y * 255 / height, 128, 255 - (x + y) % 256);
  }
  return image;
}

// Pixels that compress badly, for files larger than the codecs' buffers.
RGBA8Image MakeNoise(u32 width, u32 height)
{
  RGBA8Image image(width, height);
  // A fixed seed gives the same pixels on every run, and so the same encoded sizes for a given
  // encoder. The unsigned arithmetic below wraps modulo 2^32, which is well defined.
  u32 state = 12345;
  for (size_t i = 0; i < static_cast<size_t>(width) * height; i++)
  {
    state = state * 1664525u + 1013904223u;
    image.GetPixels()[i] = state | 0xFF000000u;
  }
  return image;
}

std::vector<u8> ReadAll(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector. Sniff reports that as a failure instead
  // of reading past the end.
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::vector<u8>& data)
{
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file, so a caller can open it straight away.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
}

int Channel(u32 pixel, int index)
{
  // Index 0 is red and 3 is alpha. The result is a signed int so that subtracting two channels can
  // go below zero before std::abs.
  return static_cast<int>((pixel >> (index * 8)) & 0xFF);
}

// The largest difference of any channel of any pixel.
int MaxDifference(const RGBA8Image& a, const RGBA8Image& b, int channels)
{
  // The loop takes its size from the first image and reads the second at the same indices, so the
  // second must have at least as many pixels. Passing 3 channels leaves alpha out.
  int max_diff = 0;
  for (size_t i = 0; i < static_cast<size_t>(a.GetWidth()) * a.GetHeight(); i++)
  {
    for (int c = 0; c < channels; c++)
      max_diff = std::max(max_diff, std::abs(Channel(a.GetPixels()[i], c) - Channel(b.GetPixels()[i], c)));
  }
  return max_diff;
}

bool SamePixels(const RGBA8Image& a, const RGBA8Image& b)
{
  // The size checks come first and short-circuit, which keeps memcmp inside both buffers. The
  // count is in bytes: 64x48 pixels are 12288.
  return a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight() &&
         std::memcmp(a.GetPixels(), b.GetPixels(), static_cast<size_t>(a.GetWidth()) * a.GetHeight() * 4) == 0;
}

enum class Format
{
  PNG,
  JPEG,
  WebP
};

Format Sniff(const std::vector<u8>& data)
{
  // Each length check guards the memcmp calls after it. For WebP, bytes 4 to 7 hold the RIFF size,
  // which varies, so they are stepped over.
  if (data.size() >= 8 && std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
    return Format::PNG;
  if (data.size() >= 12 && std::memcmp(data.data(), "RIFF", 4) == 0 && std::memcmp(data.data() + 8, "WEBP", 4) == 0)
    return Format::WebP;
  // A stream of no known kind still returns JPEG, but the failed expectation marks the test as
  // failed. An ASSERT could not be used here, since it needs a function returning void.
  EXPECT_TRUE(data.size() >= 2 && data[0] == 0xFF && data[1] == 0xD8) << "not a PNG, WebP or JPEG stream";
  return Format::JPEG;
}

// PNG test files written directly with libpng, in forms our saver never produces.
struct PNGSpec
{
  // Rows hold the bytes exactly as libpng takes them: packed samples, with 16-bit ones high byte
  // first. A row must cover width * channels * depth bits, rounded up to whole bytes, because
  // libpng reads that many whatever the vector's size; two 16-bit RGB pixels need 12 bytes.
  u32 width, height;
  int color_type, bit_depth;
  std::vector<std::vector<u8>> rows;
  std::vector<png_color> palette;
  // One alpha value per palette entry, from entry 0. It may be shorter than the palette; the
  // remaining entries are opaque.
  std::vector<u8> trns;
};

std::vector<u8> EncodeRawPNG(const PNGSpec& spec)
{
  std::vector<u8> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so this must be set before the calls that can
  // fail. The branch returns a new empty vector, not the partly filled one.
  if (setjmp(png_jmpbuf(png)))
  {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng failed to write the test file";
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t size)
      {
        // The I/O pointer is the address of the output vector handed to png_set_write_fn. libpng
        // delivers the stream in pieces, which are appended in order.
        auto* v = static_cast<std::vector<u8>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + size);
      },
      nullptr);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, spec.color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!spec.palette.empty())
    png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
  // These alphas belong to palette entries, so the last argument, the transparent colour for grey
  // and RGB images, stays null.
  if (!spec.trns.empty())
    png_set_tRNS(png, info, spec.trns.data(), static_cast<int>(spec.trns.size()), nullptr);
  png_write_info(png, info);
  for (const std::vector<u8>& row : spec.rows)
    png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

void AppendBE32(std::vector<u8>& out, u32 value)
{
  // Most significant byte first, as PNG stores its integers: 70000 is 0x00011170 and becomes 00 01
  // 11 70.
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<u8>(value >> shift));
}

// A PNG whose header claims the given size, followed by a tiny IDAT and IEND.
std::vector<u8> MakePNGHeaderOnly(u32 width, u32 height)
{
  std::vector<u8> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  auto chunk = [&out](const char* type, const std::vector<u8>& data)
  {
    AppendBE32(out, static_cast<u32>(data.size()));
    // The length field counts the data alone, and the CRC covers type and data but not the length.
    // Hence the start is noted after the length has been appended.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    AppendBE32(out, static_cast<u32>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
  };
  std::vector<u8> ihdr;
  AppendBE32(ihdr, width);
  AppendBE32(ihdr, height);
  // These five bytes after the two sizes bring IHDR to its required 13.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0}); // 8-bit RGBA
  chunk("IHDR", ihdr);
  chunk("IDAT", {0x78, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01});
  chunk("IEND", {});
  return out;
}

// FLEVEL of the zlib header of the first IDAT chunk: 0 for the stored and fastest levels, 3 for level 9.
int FirstIDATCompressionLevel(const std::vector<u8>& png)
{
  // Starts behind the 8-byte signature. A chunk takes 12 bytes (length, type and CRC) plus its
  // data, so the condition keeps the fixed-offset reads below inside the vector.
  for (size_t pos = 8; pos + 12 <= png.size();)
  {
    const u32 length = (png[pos] << 24) | (png[pos + 1] << 16) | (png[pos + 2] << 8) | png[pos + 3];
    // Data starts at pos + 8, so pos + 9 is the second byte of the zlib header, whose top two bits
    // are FLEVEL: 0xDA >> 6 is 3 and 0x01 >> 6 is 0. The length check makes sure that both header
    // bytes belong to this chunk.
    if (std::memcmp(&png[pos + 4], "IDAT", 4) == 0 && length >= 2)
      return png[pos + 9] >> 6;
    pos += 12 + length;
  }
  ADD_FAILURE() << "no IDAT";
  return -1;
}

std::vector<u8> EncodeGreyJPEG(u32 width, u32 height)
{
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  // The error manager must be in place before jpeg_create_compress, which may already report
  // through it. The standard one ends the process on a fatal error, so no recovery path is needed
  // here.
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer libjpeg allocates the output itself and stores its address and size in
  // these variables, which therefore have to outlive the compression.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  // The defaults depend on the input colour space, so that has to be set first.
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<u8> row(width);
  for (u32 y = 0; y < height; y++)
  {
    for (u32 x = 0; x < width; x++)
      row[x] = static_cast<u8>(x + y);
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // The size is final only after jpeg_finish_compress. The buffer outlives the compressor and
  // belongs to the caller, so it is copied and then released with free.
  std::vector<u8> out(buffer, buffer + size);
  free(buffer);
  return out;
}

// Limits the address space to what is in use plus 256 MiB, then loads each PNG. Returns 0 when all were
// refused, 1 when one loaded, 2 when the limit could not be set. Meant for a child process.
int LoadWithLittleAddressSpace(std::initializer_list<const std::vector<u8>*> files)
{
  long pages = 0;
  if (std::FILE* fp = std::fopen("/proc/self/statm", "r"))
  {
    // The first number in statm is the program's total virtual size in pages. Zero stands for
    // "could not be read" and leads to result 2 below.
    if (std::fscanf(fp, "%ld", &pages) != 1)
      pages = 0;
    std::fclose(fp);
  }
  const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + 256 * 1024 * 1024;
  const struct rlimit rl = {limit, limit};
  // This lowers the hard limit too, which an unprivileged process cannot raise again, so the
  // caller's process would stay restricted for good.
  if (pages == 0 || setrlimit(RLIMIT_AS, &rl) != 0)
    return 2;

  for (const std::vector<u8>* data : files)
  {
    RGBA8Image image;
    if (image.LoadFromBuffer("a.png", data->data(), data->size()))
      return 1;
  }
  return 0;
}

// The ImageDeathTest alias gives the same fixture a second suite name; gtest runs suites whose
// names end in DeathTest before the others.
class ImageTest : public testing::Test
{
protected:
  TempDir dir;
};

using ImageDeathTest = ImageTest;

} // namespace

TEST_F(ImageTest, RoundTripsThroughFilesAndBuffers)
{
  struct Case
  {
    const char* name;
    Format format;
    int channels;       // compared channels: JPEG drops alpha
    int max_difference; // 0 for lossless
  };
  static constexpr Case cases[] = {
      {"a.png", Format::PNG, 4, 0},
      {"a.jpg", Format::JPEG, 3, 24},
      {"a.jpeg", Format::JPEG, 3, 24},
      {"a.webp", Format::WebP, 4, 24},
  };

  const RGBA8Image original = MakeGradient(64, 48);
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Join(c.name);
    ASSERT_TRUE(original.SaveToFile(path.c_str(), 90));
    const std::vector<u8> file_data = ReadAll(path);
    EXPECT_EQ(Sniff(file_data), c.format);

    RGBA8Image from_file;
    ASSERT_TRUE(from_file.LoadFromFile(path.c_str()));
    // The sizes are asserted because MaxDifference indexes both pictures by the size of the
    // original.
    ASSERT_EQ(from_file.GetWidth(), 64u);
    ASSERT_EQ(from_file.GetHeight(), 48u);
    EXPECT_LE(MaxDifference(original, from_file, c.channels), c.max_difference);

    const std::optional<std::vector<u8>> buffer = original.SaveToBuffer(c.name, 90);
    ASSERT_TRUE(buffer.has_value());
    EXPECT_EQ(Sniff(*buffer), c.format);
    RGBA8Image from_buffer;
    ASSERT_TRUE(from_buffer.LoadFromBuffer(c.name, buffer->data(), buffer->size()));
    EXPECT_LE(MaxDifference(original, from_buffer, c.channels), c.max_difference);

    // The file saver and the buffer saver encode alike; the buffer loads as a file too.
    RGBA8Image file_from_buffer;
    // The file is called "copy", without an extension, so the format can come only from the name
    // passed along with the open FILE. The comparison is exact even for lossy formats, since both
    // loaders decode the same bytes.
    WriteAll(dir.Join("copy"), *buffer);
    std::FILE* fp = std::fopen(dir.Join("copy").c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    EXPECT_TRUE(file_from_buffer.LoadFromFile(c.name, fp));
    std::fclose(fp);
    EXPECT_TRUE(SamePixels(file_from_buffer, from_buffer));
  }
}

TEST_F(ImageTest, JPEGHasOpaqueAlpha)
{
  // Both alphas differ from 255 on purpose. The colours are not compared, as JPEG does not keep
  // neighbouring red and blue pixels exactly.
  const RGBA8Image image(2, 1, std::vector<u32>{RGBA(255, 0, 0, 0), RGBA(0, 0, 255, 17)});
  const auto buffer = image.SaveToBuffer("x.jpg", 85);
  ASSERT_TRUE(buffer.has_value());
  RGBA8Image loaded;
  ASSERT_TRUE(loaded.LoadFromBuffer("x.jpg", buffer->data(), buffer->size()));
  ASSERT_EQ(loaded.GetWidth(), 2u);
  for (u32 i = 0; i < 2; i++)
    EXPECT_EQ(Channel(loaded.GetPixels()[i], 3), 0xFF);
}

TEST_F(ImageTest, FormatFollowsTheExtensionIgnoringCase)
{
  const RGBA8Image image = MakeGradient(8, 8);
  struct Case
  {
    const char* name;
    Format format;
  };
  // The last name has ".png" in its folder, so a search that stopped at the first dot in the path
  // would choose the wrong format.
  for (const Case& c :
       {Case{"shot.PNG", Format::PNG}, Case{"cover.Jpeg", Format::JPEG}, Case{"dir.png/pic.WebP", Format::WebP}})
  {
    const std::string path = dir.Join(c.name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(image.SaveToFile(path.c_str(), 85)) << c.name;
    EXPECT_EQ(Sniff(ReadAll(path)), c.format) << c.name;
    RGBA8Image loaded;
    EXPECT_TRUE(loaded.LoadFromFile(path.c_str())) << c.name;
  }
}

TEST_F(ImageTest, UnknownExtensionFailsAndWritesNothing)
{
  const RGBA8Image image = MakeGradient(4, 4);
  // Valid PNG data, so that a refused load below can be put down to the name alone.
  const std::vector<u8> png = *image.SaveToBuffer("a.png", 85);
  const std::string existing = dir.Join("keep.p");
  WriteAll(existing, {1, 2, 3});

  struct Case
  {
    const char* name;
    const char* extension;
  };
  // Only the part after the last dot counts: "image.png.bak" gives "bak". A missing extension and
  // a trailing dot both give an empty one.
  for (const Case& c : {Case{"image.p", "p"}, Case{"image", ""}, Case{"image.png.bak", "bak"}, Case{"image.", ""}})
  {
    SCOPED_TRACE(c.name);
    const std::string message = fmt::format("Unknown extension '{}'", c.extension);
    const std::string path = dir.Join(c.name);

    ScopedLogRecorder log;
    EXPECT_FALSE(image.SaveToFile(path.c_str(), 85));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(image.SaveToBuffer(c.name, 85).has_value());
    RGBA8Image loaded;
    EXPECT_FALSE(loaded.LoadFromBuffer(c.name, png.data(), png.size()));

    const auto messages = log.GetMessages();
    // One message from each of the three calls, in call order. The count is asserted because the
    // loop indexes the list.
    ASSERT_EQ(messages.size(), 3u);
    const char* functions[] = {"SaveToFile", "SaveToBuffer", "LoadFromBuffer"};
    for (size_t i = 0; i < 3; i++)
    {
      EXPECT_EQ(messages[i].text, message);
      EXPECT_EQ(messages[i].channel, "Image");
      EXPECT_EQ(messages[i].function, functions[i]);
      EXPECT_EQ(messages[i].level, LOGLEVEL_ERROR);
    }
  }

  // An existing file is neither truncated nor removed.
  EXPECT_FALSE(image.SaveToFile(existing.c_str(), 85));
  EXPECT_EQ(ReadAll(existing), (std::vector<u8>{1, 2, 3}));

  WriteAll(dir.Join("real.p"), png);
  ScopedLogRecorder log;
  RGBA8Image loaded;
  EXPECT_FALSE(loaded.LoadFromFile(dir.Join("real.p").c_str()));
  ASSERT_TRUE(log.Find("Unknown extension 'p'").has_value());
  EXPECT_EQ(log.Find("Unknown extension 'p'")->function, "LoadFromFile");
}

TEST_F(ImageTest, PalettePNGWithTransparencyGetsAlpha)
{
  // The rows index the palette, and the two alphas cover entries 0 and 1. Index 0 becomes red with
  // alpha 0, index 1 green with 128, and index 2, having no alpha of its own, blue with 255. The
  // colour under alpha 0 has to survive.
  PNGSpec spec{3,       2, PNG_COLOR_TYPE_PALETTE, 8, {{0, 1, 2}, {2, 1, 0}}, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}},
               {0, 128}};
  const std::vector<u8> data = EncodeRawPNG(spec);
  RGBA8Image image;
  ASSERT_TRUE(image.LoadFromBuffer("p.png", data.data(), data.size()));
  ASSERT_EQ(image.GetWidth(), 3u);
  ASSERT_EQ(image.GetHeight(), 2u);
  const u32 expected[] = {RGBA(255, 0, 0, 0),   RGBA(0, 255, 0, 128), RGBA(0, 0, 255, 255),
                          RGBA(0, 0, 255, 255), RGBA(0, 255, 0, 128), RGBA(255, 0, 0, 0)};
  for (size_t i = 0; i < 6; i++)
    EXPECT_EQ(image.GetPixels()[i], expected[i]) << i;
}

TEST_F(ImageTest, OtherPNGFormsConvertToRGBA8)
{
  struct Case
  {
    const char* what;
    PNGSpec spec;
    u32 expected[2];
  };
  // 16-bit samples keep their high byte: 0x1234 becomes 0x12, and 0xFE00 becomes 0xFE where
  // rescaling to 255 would give 0xFD. In the 1-bit case 0x80 has just its top bit set, so the
  // first pixel is white and the second black.
  const Case cases[] = {
      {"16-bit RGB",
       {2, 1, PNG_COLOR_TYPE_RGB, 16, {{0x12, 0x34, 0xAB, 0xCD, 0xFF, 0xFF, 0, 0, 0x80, 0x01, 0x7F, 0xFF}}},
       {RGBA(0x12, 0xAB, 0xFF, 0xFF), RGBA(0, 0x80, 0x7F, 0xFF)}},
      {"16-bit RGBA",
       {1, 2, PNG_COLOR_TYPE_RGBA, 16, {{1, 2, 3, 4, 5, 6, 7, 8}, {0xFE, 0, 0xFD, 0, 0xFC, 0, 0xFB, 0}}},
       {RGBA(1, 3, 5, 7), RGBA(0xFE, 0xFD, 0xFC, 0xFB)}},
      {"grey",
       {2, 1, PNG_COLOR_TYPE_GRAY, 8, {{0x40, 0xC0}}},
       {RGBA(0x40, 0x40, 0x40, 0xFF), RGBA(0xC0, 0xC0, 0xC0, 0xFF)}},
      {"1-bit grey", {2, 1, PNG_COLOR_TYPE_GRAY, 1, {{0x80}}}, {RGBA(0xFF, 0xFF, 0xFF, 0xFF), RGBA(0, 0, 0, 0xFF)}},
      {"grey with alpha",
       {2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {{0x10, 0x20, 0x30, 0x40}}},
       {RGBA(0x10, 0x10, 0x10, 0x20), RGBA(0x30, 0x30, 0x30, 0x40)}},
      {"RGB", {2, 1, PNG_COLOR_TYPE_RGB, 8, {{1, 2, 3, 4, 5, 6}}}, {RGBA(1, 2, 3, 0xFF), RGBA(4, 5, 6, 0xFF)}},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    const std::vector<u8> data = EncodeRawPNG(c.spec);
    RGBA8Image image;
    ASSERT_TRUE(image.LoadFromBuffer("x.png", data.data(), data.size()));
    // The product lets the 2x1 and 1x2 cases share one check.
    ASSERT_EQ(image.GetWidth() * image.GetHeight(), 2u);
    EXPECT_EQ(image.GetPixels()[0], c.expected[0]);
    EXPECT_EQ(image.GetPixels()[1], c.expected[1]);
  }
}

TEST_F(ImageTest, PNGQualityPicksTheCompressionLevel)
{
  const RGBA8Image image = MakeGradient(16, 16);
  // FLEVEL has four values for ten levels, so 0 cannot tell storing from fast compression; the
  // size check further down does that for quality 5.
  EXPECT_EQ(FirstIDATCompressionLevel(*image.SaveToBuffer("a.png", 0)), 0);
  EXPECT_EQ(FirstIDATCompressionLevel(*image.SaveToBuffer("a.png", 255)), 3);
  EXPECT_EQ(FirstIDATCompressionLevel(*image.SaveToBuffer("a.png", 95)), 3);

  // Level 0 stores the data: the file is bigger than the pixels.
  EXPECT_GT(image.SaveToBuffer("a.png", 5)->size(), 16u * 16u * 4u);
}

TEST_F(ImageTest, GreyscaleJPEGIsRefused)
{
  const std::vector<u8> data = EncodeGreyJPEG(5, 3);
  ScopedLogRecorder log;
  RGBA8Image image;
  EXPECT_FALSE(image.LoadFromBuffer("g.jpg", data.data(), data.size()));
  EXPECT_TRUE(log.Contains("Invalid image dimensions: 5x3x1"));
}

TEST_F(ImageTest, TruncatedJPEGFileLoadsThroughTheFakeEndMarker)
{
  const RGBA8Image original = MakeNoise(256, 256);
  // Noise makes the stream long. Even the cut version keeps at least half of it, over 24000 bytes,
  // and so still takes more than one 16384-byte fill.
  std::vector<u8> data = *original.SaveToBuffer("a.jpg", 90);
  ASSERT_GT(data.size(), 3u * 16384u); // several buffer fills
  RGBA8Image whole;
  ASSERT_TRUE(whole.LoadFromBuffer("a.jpg", data.data(), data.size()));
  // Cut halfway through the entropy-coded data after the start-of-scan marker.
  size_t sos = 0;
  while (sos + 1 < data.size() && !(data[sos] == 0xFF && data[sos + 1] == 0xDA))
    sos++;
  ASSERT_LT(sos + 1, data.size());
  // Keeps everything before the scan and half of the rest: with 60000 bytes and the marker at 600,
  // 30300 remain.
  data.resize(sos + (data.size() - sos) / 2);
  const std::string path = dir.Join("cut.jpg");
  WriteAll(path, data);

  RGBA8Image image;
  ScopedLogRecorder log;
  ASSERT_TRUE(image.LoadFromFile(path.c_str())) << (log.GetMessages().empty() ? "" : log.GetMessages()[0].text);
  // The full size is reported although the data stops early. The comparison below takes 16 of 256
  // rows, the first 4096 pixels, which lie well before the cut.
  EXPECT_EQ(image.GetWidth(), 256u);
  EXPECT_EQ(image.GetHeight(), 256u);
  // The top rows decode as from the whole file.
  EXPECT_TRUE(SamePixels(RGBA8Image(256, 16, whole.GetPixels()), RGBA8Image(256, 16, image.GetPixels())));
}

TEST_F(ImageTest, JPEGFileLoaderSkipsLargeMarkersAcrossItsBuffer)
{
  // An APP1 segment of almost 64 KiB right after the start marker is skipped, not decoded.
  const RGBA8Image original = MakeGradient(64, 64);
  const std::vector<u8> jpeg = *original.SaveToBuffer("a.jpg", 90);
  std::vector<u8> data = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xF0};
  // A segment's length counts its own two bytes but not the marker, so 0xFFF0 announces 65518
  // bytes of filler.
  data.resize(data.size() + 0xFFF0 - 2, 0xA5);
  // The first two bytes of the encoded picture are skipped, because the start marker is already at
  // the front.
  data.insert(data.end(), jpeg.begin() + 2, jpeg.end());
  WriteAll(dir.Join("app1.jpg"), data);

  RGBA8Image from_file, from_buffer;
  ASSERT_TRUE(from_file.LoadFromFile(dir.Join("app1.jpg").c_str()));
  ASSERT_TRUE(from_buffer.LoadFromBuffer("a.jpg", jpeg.data(), jpeg.size()));
  EXPECT_TRUE(SamePixels(from_file, from_buffer));
}

TEST_F(ImageDeathTest, HugeHeadersAreRefusedBeforeAllocating)
{
  // 70000 * 70000 is 4900000000, which 32-bit arithmetic would wrap to 605032704. 30000 * 30000
  // does not wrap but needs 3.6 GB of pixels, far above the 256 MiB left to the child.
  const std::vector<u8> overflowing = MakePNGHeaderOnly(70000, 70000); // the pixel count needs 33 bits
  const std::vector<u8> too_big = MakePNGHeaderOnly(30000, 30000);     // fits 32 bits, still absurd

  // In a child whose address space has little room left, so that a large allocation would fail there.
  EXPECT_EXIT(_exit(LoadWithLittleAddressSpace({&overflowing, &too_big})), testing::ExitedWithCode(0), "");

  // The child's messages and image are not visible in this process, so the load is repeated here
  // to check the log text and that the claimed width was not stored.
  ScopedLogRecorder log;
  RGBA8Image image;
  EXPECT_FALSE(image.LoadFromBuffer("a.png", overflowing.data(), overflowing.size()));
  EXPECT_TRUE(log.Contains("Image dimensions 70000x70000 exceed the supported size"));
  EXPECT_EQ(image.GetWidth(), 0u);
}

TEST_F(ImageTest, BadDataFailsCleanly)
{
  const RGBA8Image original = MakeGradient(32, 32);
  for (const char* name : {"a.png", "a.jpg", "a.webp"})
  {
    SCOPED_TRACE(name);
    const std::vector<u8> good = *original.SaveToBuffer(name, 85);
    const std::vector<u8> garbage(100, 0x5A);
    // The minimum keeps the end iterator within a stream shorter than 40 bytes.
    std::vector<u8> header_only(good.begin(), good.begin() + std::min<size_t>(good.size(), 40));

    RGBA8Image image = MakeGradient(2, 2);
    EXPECT_FALSE(image.LoadFromBuffer(name, garbage.data(), garbage.size()));
    EXPECT_FALSE(image.LoadFromBuffer(name, nullptr, 0));
    // Wrapping the name in a string_view compares characters; two const char pointers would
    // compare addresses.
    if (std::string_view(name) != "a.jpg") // libjpeg pads a cut stream instead
    {
      EXPECT_FALSE(image.LoadFromBuffer(name, header_only.data(), header_only.size()));
      // A failed PNG or WebP load leaves the image as it was.
      EXPECT_TRUE(SamePixels(image, MakeGradient(2, 2)));
    }

    WriteAll(dir.Join(name), garbage);
    EXPECT_FALSE(image.LoadFromFile(dir.Join(name).c_str()));
  }

  RGBA8Image image;
  EXPECT_FALSE(image.LoadFromFile(dir.Join("missing.png").c_str()));
}

TEST_F(ImageTest, WriteFailuresAreReported)
{
  const RGBA8Image image = MakeGradient(64, 64);
  for (const char* name : {"a.png", "a.jpg", "a.webp"})
  {
    // /dev/full takes buffered writes and fails them when they reach the device.
    std::FILE* fp = std::fopen("/dev/full", "wb");
    // Skipping leaves the whole test, including the empty-image part below.
    if (!fp)
      GTEST_SKIP() << "no /dev/full";
    // The saver has to notice the error before it returns, since the result of the later fclose is
    // not looked at.
    EXPECT_FALSE(image.SaveToFile(name, fp, 85)) << name;
    std::fclose(fp);
  }

  // Nothing can be encoded from an empty image; no file is left behind.
  const RGBA8Image empty;
  for (const char* name : {"e.png", "e.jpg", "e.webp"})
  {
    EXPECT_FALSE(empty.SaveToFile(dir.Join(name).c_str(), 85)) << name;
    EXPECT_FALSE(std::filesystem::exists(dir.Join(name))) << name;
    EXPECT_FALSE(empty.SaveToBuffer(name, 85).has_value()) << name;
  }
}

TEST(RGBA8Image, ConstructionAndCopies)
{
  const RGBA8Image blank(3, 2);
  EXPECT_EQ(blank.GetWidth(), 3u);
  EXPECT_EQ(blank.GetHeight(), 2u);
  // The pitch is in bytes: 3 pixels of 4 bytes.
  EXPECT_EQ(blank.GetPitch(), 12u);
  for (size_t i = 0; i < 6; i++)
    EXPECT_EQ(blank.GetPixels()[i], 0u);

  const u32 pixels[] = {1, 2, 3, 4};
  const RGBA8Image from_pointer(2, 2, pixels);
  EXPECT_EQ(from_pointer.GetPixels()[3], 4u);

  RGBA8Image copy(from_pointer);
  EXPECT_TRUE(SamePixels(copy, from_pointer));
  RGBA8Image moved(std::move(copy));
  EXPECT_TRUE(SamePixels(moved, from_pointer));
  // Moving copies: the source keeps its pixels.
  EXPECT_TRUE(SamePixels(copy, from_pointer));

  RGBA8Image assigned;
  assigned = from_pointer;
  EXPECT_TRUE(SamePixels(assigned, from_pointer));
  EXPECT_FALSE(RGBA8Image().IsValid());
}
