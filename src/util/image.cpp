/*
 * Reads and writes images of 32-bit pixels as PNG, JPEG or WebP, in files or in memory. The
 * RGBA8Image methods find a row of s_format_handlers by the file name's extension and call one of
 * its four functions, which report failure by returning false. Loaders test the size before they
 * allocate the pixels and hand the result over through SetPixels. A pixel holds red in its lowest
 * byte and alpha in its highest; PNG and WebP work on the pixel memory directly, which in
 * little-endian order is R, G, B, A, while JPEG goes through a row of three-byte pixels.
 */
#include "util/image.h"

#include "common/error.h"
#include "common/fastjmp.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/string_util.h"

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

LOG_CHANNEL(Image);

namespace
{

using BufferLoader = bool (*)(RGBA8Image* image, std::span<const u8> data);
using BufferSaver = bool (*)(const RGBA8Image& image, std::vector<u8>* buffer, u8 quality);
using FileLoader = bool (*)(RGBA8Image* image, std::string_view filename, std::FILE* fp);
using FileSaver = bool (*)(const RGBA8Image& image, std::string_view filename, std::FILE* fp, u8 quality);

struct FormatHandler
{
  const char* extension;
  BufferLoader buffer_loader;
  BufferSaver buffer_saver;
  FileLoader file_loader;
  FileSaver file_saver;
};

// Declared ahead because the table below takes their addresses. The unnamed namespaces further
// down are the same namespace as this one, so the definitions there match.
bool PNGBufferLoader(RGBA8Image* image, std::span<const u8> data);
bool PNGBufferSaver(const RGBA8Image& image, std::vector<u8>* buffer, u8 quality);
bool PNGFileLoader(RGBA8Image* image, std::string_view filename, std::FILE* fp);
bool PNGFileSaver(const RGBA8Image& image, std::string_view filename, std::FILE* fp, u8 quality);

bool JPEGBufferLoader(RGBA8Image* image, std::span<const u8> data);
bool JPEGBufferSaver(const RGBA8Image& image, std::vector<u8>* buffer, u8 quality);
bool JPEGFileLoader(RGBA8Image* image, std::string_view filename, std::FILE* fp);
bool JPEGFileSaver(const RGBA8Image& image, std::string_view filename, std::FILE* fp, u8 quality);

bool WebPBufferLoader(RGBA8Image* image, std::span<const u8> data);
bool WebPBufferSaver(const RGBA8Image& image, std::vector<u8>* buffer, u8 quality);
bool WebPFileLoader(RGBA8Image* image, std::string_view filename, std::FILE* fp);
bool WebPFileSaver(const RGBA8Image& image, std::string_view filename, std::FILE* fp, u8 quality);

constexpr FormatHandler s_format_handlers[] = {
    {"png", PNGBufferLoader, PNGBufferSaver, PNGFileLoader, PNGFileSaver},
    {"jpg", JPEGBufferLoader, JPEGBufferSaver, JPEGFileLoader, JPEGFileSaver},
    {"jpeg", JPEGBufferLoader, JPEGBufferSaver, JPEGFileLoader, JPEGFileSaver},
    {"webp", WebPBufferLoader, WebPBufferSaver, WebPFileLoader, WebPFileSaver},
};

const FormatHandler* GetFormatHandler(std::string_view extension)
{
  for (const FormatHandler& handler : s_format_handlers)
  {
    if (StringUtil::EqualNoCase(extension, handler.extension))
      return &handler;
  }

  return nullptr;
}

// Images come from outside (covers, texture packs, save-state screenshots): refuse sizes that would overflow
// the pixel count or ask for an absurd allocation, before allocating anything.
bool CheckLoadDimensions(u32 width, u32 height)
{
  // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass. A zero side passes
  // too; the JPEG and WebP loaders test for it themselves.
  const u64 pixels = static_cast<u64>(width) * height;
  if (pixels > RGBA8Image::MAX_PIXELS)
  {
    ERROR_LOG("Image dimensions {}x{} exceed the supported size", width, height);
    return false;
  }

  return true;
}

} // namespace

RGBA8Image::RGBA8Image() = default;

// The pixels start as 0, transparent black. The cast makes the product a size_t before it can
// overflow 32 bits.
RGBA8Image::RGBA8Image(u32 width, u32 height)
    : m_width(width), m_height(height), m_pixels(static_cast<size_t>(width) * height)
{
}

RGBA8Image::RGBA8Image(u32 width, u32 height, const u32* pixels)
    : m_width(width), m_height(height), m_pixels(pixels, pixels + static_cast<size_t>(width) * height)
{
}

// Takes the vector over as it is. It must hold width * height pixels, since the savers walk the
// memory by width and height alone.
RGBA8Image::RGBA8Image(u32 width, u32 height, std::vector<u32> pixels)
    : m_width(width), m_height(height), m_pixels(std::move(pixels))
{
}

RGBA8Image::RGBA8Image(const RGBA8Image& copy) = default;

RGBA8Image& RGBA8Image::operator=(const RGBA8Image& copy) = default;

// The loaders deliver their result through this. As in the constructor, the vector must hold width
// * height pixels; pointers to the old pixels are invalid afterwards.
void RGBA8Image::SetPixels(u32 width, u32 height, std::vector<u32> pixels)
{
  m_width = width;
  m_height = height;
  m_pixels = std::move(pixels);
}

bool RGBA8Image::LoadFromFile(const char* path)
{
  auto fp = FileSystem::OpenManagedCFile(path, "rb", nullptr);
  if (!fp)
    return false;

  return LoadFromFile(path, fp.get());
}

// The name alone picks the decoder; the file's content is not looked at for that. JPEG data under
// a .png name goes to libpng, which refuses it.
bool RGBA8Image::LoadFromFile(std::string_view filename, std::FILE* fp)
{
  const std::string_view extension = Path::GetExtension(filename);
  const FormatHandler* handler = GetFormatHandler(extension);
  if (!handler)
  {
    ERROR_LOG("Unknown extension '{}'", extension);
    return false;
  }

  return handler->file_loader(this, filename, fp);
}

bool RGBA8Image::LoadFromBuffer(std::string_view filename, const void* data, size_t size)
{
  const std::string_view extension = Path::GetExtension(filename);
  const FormatHandler* handler = GetFormatHandler(extension);
  if (!handler)
  {
    ERROR_LOG("Unknown extension '{}'", extension);
    return false;
  }

  return handler->buffer_loader(this, std::span<const u8>(static_cast<const u8*>(data), size));
}

bool RGBA8Image::SaveToFile(const char* path, u8 quality) const
{
  // Checked before opening, so that an unknown extension neither creates nor truncates a file.
  const std::string_view extension = Path::GetExtension(path);
  if (!GetFormatHandler(extension))
  {
    ERROR_LOG("Unknown extension '{}'", extension);
    return false;
  }

  auto fp = FileSystem::OpenManagedCFile(path, "wb", nullptr);
  if (!fp)
    return false;

  const bool result = SaveToFile(path, fp.get(), quality);
  // Closed before the delete, as some systems refuse to delete an open file. Because "wb" has
  // already emptied the file, a failed save removes it rather than leave a partial one.
  fp.reset();
  if (!result)
    FileSystem::DeleteFile(path, nullptr);

  return result;
}

bool RGBA8Image::SaveToFile(std::string_view filename, std::FILE* fp, u8 quality) const
{
  const std::string_view extension = Path::GetExtension(filename);
  const FormatHandler* handler = GetFormatHandler(extension);
  if (!handler)
  {
    ERROR_LOG("Unknown extension '{}'", extension);
    return false;
  }

  const bool result = handler->file_saver(*this, filename, fp, quality);
  // The flush comes first so that it runs even after a failed save. Data still in the stdio buffer
  // may meet a full disk only here, which must turn the result into false.
  return (std::fflush(fp) == 0) && result;
}

std::optional<std::vector<u8>> RGBA8Image::SaveToBuffer(std::string_view filename, u8 quality) const
{
  std::optional<std::vector<u8>> ret;
  const std::string_view extension = Path::GetExtension(filename);
  const FormatHandler* handler = GetFormatHandler(extension);
  if (!handler)
  {
    ERROR_LOG("Unknown extension '{}'", extension);
    return ret;
  }

  // The optional is filled before the saver runs, as the saver needs a vector to write to, and
  // emptied on failure so that no partial data gets out.
  ret = std::vector<u8>();
  if (!handler->buffer_saver(*this, &ret.value(), quality))
    ret.reset();

  return ret;
}

//////////////////////////////////////////////////////////////////////////
// PNG
//
// libpng reports errors by longjmp() to the setjmp() in the functions below. Everything with a destructor is
// created by their callers, so the jump skips only libpng's own frames and our callbacks.
//////////////////////////////////////////////////////////////////////////

namespace
{

// Runs the reading steps under its own setjmp. The vectors belong to PNGLoad, so after an error
// they are still destroyed normally, and image is untouched because SetPixels comes last.
NEVER_INLINE bool PNGCommonLoader(RGBA8Image* image, png_structp png_ptr, png_infop info_ptr,
                                  std::vector<u32>& new_pixels, std::vector<png_bytep>& row_pointers)
{
  if (setjmp(png_jmpbuf(png_ptr)))
    return false;

  png_read_info(png_ptr, info_ptr);

  const u32 width = png_get_image_width(png_ptr, info_ptr);
  const u32 height = png_get_image_height(png_ptr, info_ptr);
  const int color_type = png_get_color_type(png_ptr, info_ptr);
  const int bit_depth = png_get_bit_depth(png_ptr, info_ptr);
  if (!CheckLoadDimensions(width, height))
    return false;

  // These steps bring the various layouts to four bytes per pixel. A 4-bit gray image without
  // transparency is widened to 8 bits, gets 0xFF as alpha and has its gray copied to R, G and B.
  // 16-bit samples lose their low byte; a tRNS chunk becomes real alpha.
  if (bit_depth == 16)
    png_set_strip_16(png_ptr);
  if (color_type == PNG_COLOR_TYPE_PALETTE)
    png_set_palette_to_rgb(png_ptr);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8)
    png_set_expand_gray_1_2_4_to_8(png_ptr);
  if (png_get_valid(png_ptr, info_ptr, PNG_INFO_tRNS))
    png_set_tRNS_to_alpha(png_ptr);
  else if (color_type == PNG_COLOR_TYPE_RGB || color_type == PNG_COLOR_TYPE_PALETTE ||
           color_type == PNG_COLOR_TYPE_GRAY)
    png_set_filler(png_ptr, 0xFF, PNG_FILLER_AFTER);
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png_ptr);

  png_read_update_info(png_ptr, info_ptr);
  // libpng writes this many bytes through each row pointer, so a larger row would run past the end
  // of its place in new_pixels.
  if (png_get_rowbytes(png_ptr, info_ptr) != static_cast<size_t>(width) * RGBA8Image::PIXEL_SIZE)
  {
    ERROR_LOG("Unexpected PNG row size after conversion");
    return false;
  }

  // Sized once before the pointers are taken: growing new_pixels later would leave row_pointers
  // dangling.
  new_pixels.resize(static_cast<size_t>(width) * height);
  row_pointers.resize(height);
  for (u32 y = 0; y < height; y++)
    row_pointers[y] = reinterpret_cast<png_bytep>(&new_pixels[static_cast<size_t>(y) * width]);

  png_read_image(png_ptr, row_pointers.data());
  image->SetPixels(width, height, std::move(new_pixels));
  return true;
}

// Creates and frees the libpng objects around PNGCommonLoader. read_fn gets io_ptr back through
// png_get_io_ptr, so what it points to must outlive this call.
bool PNGLoad(RGBA8Image* image, void* io_ptr, png_rw_ptr read_fn)
{
  png_structp png_ptr = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png_ptr)
    return false;

  png_infop info_ptr = png_create_info_struct(png_ptr);
  if (!info_ptr)
  {
    png_destroy_read_struct(&png_ptr, nullptr, nullptr);
    return false;
  }

  png_set_read_fn(png_ptr, io_ptr, read_fn);

  std::vector<u32> new_pixels;
  std::vector<png_bytep> row_pointers;
  const bool result = PNGCommonLoader(image, png_ptr, info_ptr, new_pixels, row_pointers);
  png_destroy_read_struct(&png_ptr, &info_ptr, nullptr);
  return result;
}

bool PNGBufferLoader(RGBA8Image* image, std::span<const u8> data)
{
  struct Reader
  {
    std::span<const u8> data;
    size_t position;
  };

  Reader reader{data, 0};
  return PNGLoad(image, &reader,
                 [](png_structp png_ptr, png_bytep out, png_size_t size)
                 {
                   Reader* r = static_cast<Reader*>(png_get_io_ptr(png_ptr));
                   // Running out of data is an error: libpng expects every byte it asks for.
                   if (size > r->data.size() - r->position)
                     png_error(png_ptr, "Read error");
                   std::memcpy(out, r->data.data() + r->position, size);
                   // position never passes data.size(), so the subtraction in the test above
                   // cannot wrap. png_error does not return, so a refused read copies nothing.
                   r->position += size;
                 });
}

bool PNGFileLoader(RGBA8Image* image, std::string_view filename, std::FILE* fp)
{
  return PNGLoad(image, fp,
                 [](png_structp png_ptr, png_bytep out, png_size_t size)
                 {
                   if (std::fread(out, 1, size, static_cast<std::FILE*>(png_get_io_ptr(png_ptr))) != size)
                     png_error(png_ptr, "Read error");
                 });
}

NEVER_INLINE bool PNGSaveCommon(const RGBA8Image& image, png_structp png_ptr, png_infop info_ptr, u8 quality)
{
  if (setjmp(png_jmpbuf(png_ptr)))
    return false;

  // PNG is lossless, so quality only trades size against time: 85 gives level 8, 100 gives 10 and
  // is held at 9, and anything below 10 gives 0, no compression.
  png_set_compression_level(png_ptr, std::min(quality / 10, 9));
  png_set_IHDR(png_ptr, info_ptr, image.GetWidth(), image.GetHeight(), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png_ptr, info_ptr);

  const u32* row = image.GetPixels();
  for (u32 y = 0; y < image.GetHeight(); y++, row += image.GetWidth())
    png_write_row(png_ptr, reinterpret_cast<png_const_bytep>(row));

  png_write_end(png_ptr, nullptr);
  return true;
}

bool PNGSave(const RGBA8Image& image, u8 quality, void* io_ptr, png_rw_ptr write_fn)
{
  png_structp png_ptr = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png_ptr)
    return false;

  png_infop info_ptr = png_create_info_struct(png_ptr);
  if (!info_ptr)
  {
    png_destroy_write_struct(&png_ptr, nullptr);
    return false;
  }

  // No flush callback: the file saver's caller flushes.
  png_set_write_fn(png_ptr, io_ptr, write_fn, [](png_structp) {});

  const bool result = PNGSaveCommon(image, png_ptr, info_ptr, quality);
  png_destroy_write_struct(&png_ptr, &info_ptr);
  return result;
}

bool PNGBufferSaver(const RGBA8Image& image, std::vector<u8>* buffer, u8 quality)
{
  // A first guess of two bytes per pixel, half the raw size, to save reallocations; insert grows
  // the buffer when that is not enough.
  buffer->reserve(static_cast<size_t>(image.GetWidth()) * image.GetHeight() * 2);
  return PNGSave(image, quality, buffer,
                 [](png_structp png_ptr, png_bytep data, png_size_t size)
                 {
                   std::vector<u8>* out = static_cast<std::vector<u8>*>(png_get_io_ptr(png_ptr));
                   out->insert(out->end(), data, data + size);
                 });
}

bool PNGFileSaver(const RGBA8Image& image, std::string_view filename, std::FILE* fp, u8 quality)
{
  return PNGSave(image, quality, fp,
                 [](png_structp png_ptr, png_bytep data, png_size_t size)
                 {
                   if (std::fwrite(data, 1, size, static_cast<std::FILE*>(png_get_io_ptr(png_ptr))) != size)
                     png_error(png_ptr, "file write error");
                 });
}

} // namespace

//////////////////////////////////////////////////////////////////////////
// JPEG
//
// libjpeg's fatal errors jump back through fastjmp to the set-up in WrapJPEGDecompress/WrapJPEGCompress. As
// fastjmp requires, everything there with a destructor is created before fastjmp_set.
//////////////////////////////////////////////////////////////////////////

namespace
{

struct JPEGErrorHandler
{
  jpeg_error_mgr err; // first, so that the library's pointer to it is a pointer to the handler
  fastjmp_buf jbuf;

  JPEGErrorHandler()
  {
    jpeg_std_error(&err);
    // The standard handler ends the process; this one returns control to the wrapper.
    err.error_exit = &ErrorExit;
  }

  // libjpeg expects this never to return. The 1 is what fastjmp_set yields on its second return,
  // which sends the wrapper to its clean-up.
  static void ErrorExit(j_common_ptr cinfo)
  {
    JPEGErrorHandler* eh = reinterpret_cast<JPEGErrorHandler*>(cinfo->err);
    char msg[JMSG_LENGTH_MAX];
    eh->err.format_message(cinfo, msg);
    ERROR_LOG("libjpeg fatal error: {}", msg);
    fastjmp_jmp(&eh->jbuf, 1);
  }
};

// Decodes a JPEG from the source that setup_source attaches. Each way out destroys info, including
// the one through fastjmp.
template<typename SetupSource>
bool WrapJPEGDecompress(RGBA8Image* image, SetupSource setup_source)
{
  std::vector<u8> scanline;
  JPEGErrorHandler err;
  jpeg_decompress_struct info;
  // If jpeg_create_decompress itself fails, the clean-up gets this struct; zeroed, it has no
  // memory manager and jpeg_destroy_decompress finds nothing to free.
  std::memset(&info, 0, sizeof(info));
  info.err = &err.err;
  if (fastjmp_set(&err.jbuf) != 0)
  {
    jpeg_destroy_decompress(&info);
    return false;
  }

  jpeg_create_decompress(&info);
  // Only after the create call, which clears the source pointer along with most of the struct.
  setup_source(&info);

  const int herr = jpeg_read_header(&info, TRUE);
  if (herr != JPEG_HEADER_OK)
  {
    ERROR_LOG("jpeg_read_header() returned {}", herr);
    jpeg_destroy_decompress(&info);
    return false;
  }

  // A grayscale file has one component and is refused here.
  if (info.image_width == 0 || info.image_height == 0 || info.num_components < 3)
  {
    ERROR_LOG("Invalid image dimensions: {}x{}x{}", info.image_width, info.image_height, info.num_components);
    jpeg_destroy_decompress(&info);
    return false;
  }

  if (!CheckLoadDimensions(info.image_width, info.image_height))
  {
    jpeg_destroy_decompress(&info);
    return false;
  }

  info.out_color_space = JCS_RGB;
  info.out_color_components = 3;

  if (!jpeg_start_decompress(&info))
  {
    ERROR_LOG("jpeg_start_decompress() returned failure");
    jpeg_destroy_decompress(&info);
    return false;
  }

  const u32 width = info.image_width;
  const u32 height = info.image_height;
  // The image gets its new size before the rows are decoded. If a row fails later, it keeps that
  // size with the rows read so far and zeros after them.
  image->SetPixels(width, height, std::vector<u32>(static_cast<size_t>(width) * height));
  scanline.resize(static_cast<size_t>(width) * 3);

  bool result = true;
  u32* dst = image->GetPixels();
  for (u32 y = 0; y < height; y++)
  {
    u8* row = scanline.data();
    if (jpeg_read_scanlines(&info, &row, 1) != 1)
    {
      ERROR_LOG("jpeg_read_scanlines() failed at row {}", y);
      result = false;
      break;
    }

    // The bytes 12 34 56 (hex) become 0xFF563412: red lowest, alpha set to opaque.
    for (u32 x = 0; x < width; x++, row += 3)
      *(dst++) =
          static_cast<u32>(row[0]) | (static_cast<u32>(row[1]) << 8) | (static_cast<u32>(row[2]) << 16) | 0xFF000000u;
  }

  // Finishing before all rows are read is an error in libjpeg, so after a failed row only the
  // destroy call runs.
  if (result)
    jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return result;
}

bool JPEGBufferLoader(RGBA8Image* image, std::span<const u8> data)
{
  return WrapJPEGDecompress(image, [data](jpeg_decompress_struct* info)
                            { jpeg_mem_src(info, data.data(), static_cast<unsigned long>(data.size())); });
}

bool JPEGFileLoader(RGBA8Image* image, std::string_view filename, std::FILE* fp)
{
  static constexpr size_t BUFFER_SIZE = 16384;

  struct FileSource
  {
    jpeg_source_mgr mgr; // first, see below
    std::FILE* fp;
    bool end_of_file;
    std::array<u8, BUFFER_SIZE> buffer;
  };

  // Zeroed, so bytes_in_buffer starts at 0 and libjpeg's first read calls fill_input_buffer. It
  // lives until WrapJPEGDecompress has returned, which info->src relies on.
  FileSource source = {};
  source.fp = fp;
  source.mgr.init_source = [](j_decompress_ptr) {};
  source.mgr.fill_input_buffer = [](j_decompress_ptr cinfo) -> boolean
  {
    FileSource* src = reinterpret_cast<FileSource*>(cinfo->src);
    static constexpr u8 fake_eoi[] = {0xFF, JPEG_EOI};
    size_t count = 0;
    if (!src->end_of_file)
    {
      count = std::fread(src->buffer.data(), 1, BUFFER_SIZE, src->fp);
      // A short read marks the end. 40000 bytes arrive as 16384, 16384 and 7232; the next call
      // reads nothing and supplies the marker.
      src->end_of_file = (count < BUFFER_SIZE);
    }

    // A truncated file ends in a fake end-of-image marker, so that libjpeg fills in the missing rows.
    if (count == 0)
    {
      src->mgr.next_input_byte = fake_eoi;
      src->mgr.bytes_in_buffer = sizeof(fake_eoi);
      return TRUE;
    }

    src->mgr.next_input_byte = src->buffer.data();
    src->mgr.bytes_in_buffer = count;
    return TRUE;
  };
  source.mgr.skip_input_data = [](j_decompress_ptr cinfo, long num_bytes)
  {
    if (num_bytes <= 0)
      return;

    FileSource* src = reinterpret_cast<FileSource*>(cinfo->src);
    const size_t skip = static_cast<size_t>(num_bytes);
    if (skip <= src->mgr.bytes_in_buffer)
    {
      src->mgr.next_input_byte += skip;
      src->mgr.bytes_in_buffer -= skip;
      return;
    }

    // fp already stands after the buffered bytes, so only the remainder is sought: skipping 20000
    // with 5000 buffered seeks 15000. The emptied buffer makes libjpeg refill from the new
    // position.
    const size_t rest = skip - src->mgr.bytes_in_buffer;
    src->mgr.bytes_in_buffer = 0;
    if (FileSystem::FSeek64(src->fp, static_cast<s64>(rest), SEEK_CUR) != 0)
      src->end_of_file = true;
  };
  source.mgr.resync_to_restart = jpeg_resync_to_restart;
  source.mgr.term_source = [](j_decompress_ptr) {};

  return WrapJPEGDecompress(image, [&source](jpeg_decompress_struct* info) { info->src = &source.mgr; });
}

// Returns false when a scanline could not be written; the destination reports its own failures.
template<typename SetupDestination>
bool WrapJPEGCompress(const RGBA8Image& image, u8 quality, SetupDestination setup_destination)
{
  std::vector<u8> scanline;
  JPEGErrorHandler err;
  jpeg_compress_struct info;
  std::memset(&info, 0, sizeof(info));
  info.err = &err.err;
  if (fastjmp_set(&err.jbuf) != 0)
  {
    jpeg_destroy_compress(&info);
    return false;
  }

  jpeg_create_compress(&info);
  setup_destination(&info);

  info.image_width = image.GetWidth();
  info.image_height = image.GetHeight();
  info.in_color_space = JCS_RGB;
  info.input_components = 3;
  // The defaults depend on in_color_space, so it is set before; they also reset the quality, so
  // that follows. libjpeg holds quality to the range 1 to 100, so 0 counts as 1.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);

  const u32 width = image.GetWidth();
  scanline.resize(static_cast<size_t>(width) * 3);

  bool result = true;
  const u32* src = image.GetPixels();
  for (u32 y = 0; y < image.GetHeight(); y++)
  {
    u8* row = scanline.data();
    for (u32 x = 0; x < width; x++)
    {
      // Alpha is dropped: 0xFF563412 gives the bytes 12 34 56 (hex).
      const u32 rgba = *(src++);
      *(row++) = static_cast<u8>(rgba);
      *(row++) = static_cast<u8>(rgba >> 8);
      *(row++) = static_cast<u8>(rgba >> 16);
    }

    row = scanline.data();
    if (jpeg_write_scanlines(&info, &row, 1) != 1)
    {
      ERROR_LOG("jpeg_write_scanlines() failed at row {}", y);
      result = false;
      break;
    }
  }

  // Finishing writes the last data and calls term_destination, on which both destinations depend
  // for their last bytes or final size.
  if (result)
    jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return result;
}

bool JPEGBufferSaver(const RGBA8Image& image, std::vector<u8>* buffer, u8 quality)
{
  struct BufferDestination
  {
    jpeg_destination_mgr mgr; // first, see below
    std::vector<u8>* buffer;
    size_t initial_size;
  };

  BufferDestination dest = {};
  dest.buffer = buffer;
  dest.initial_size = static_cast<size_t>(image.GetWidth()) * image.GetHeight() * 2;
  dest.mgr.init_destination = [](j_compress_ptr cinfo)
  {
    BufferDestination* d = reinterpret_cast<BufferDestination*>(cinfo->dest);
    // Two bytes per pixel as a first guess. The floor of 1024 matters for tiny images: a 1x1 image
    // would start with 2 bytes, and doubling from so little would call back again and again.
    d->buffer->resize(std::max<size_t>(d->initial_size, 1024));
    d->mgr.next_output_byte = d->buffer->data();
    d->mgr.free_in_buffer = d->buffer->size();
  };
  dest.mgr.empty_output_buffer = [](j_compress_ptr cinfo) -> boolean
  {
    // The whole buffer is full when libjpeg asks for more.
    BufferDestination* d = reinterpret_cast<BufferDestination*>(cinfo->dest);
    // resize may move the data, so the write pointer is computed anew: a full buffer of 1024
    // becomes 2048, and writing goes on at offset 1024.
    const size_t used = d->buffer->size();
    d->buffer->resize(used * 2);
    d->mgr.next_output_byte = d->buffer->data() + used;
    d->mgr.free_in_buffer = d->buffer->size() - used;
    return TRUE;
  };
  dest.mgr.term_destination = [](j_compress_ptr cinfo)
  {
    BufferDestination* d = reinterpret_cast<BufferDestination*>(cinfo->dest);
    // Cuts off the unused tail: 2048 bytes with 500 free leave 1548.
    d->buffer->resize(d->buffer->size() - d->mgr.free_in_buffer);
  };

  return WrapJPEGCompress(image, quality, [&dest](jpeg_compress_struct* info) { info->dest = &dest.mgr; });
}

bool JPEGFileSaver(const RGBA8Image& image, std::string_view filename, std::FILE* fp, u8 quality)
{
  static constexpr size_t BUFFER_SIZE = 16384;

  struct FileDestination
  {
    jpeg_destination_mgr mgr; // first, see below
    std::FILE* fp;
    bool write_error;
    std::array<u8, BUFFER_SIZE> buffer;

    void Write(size_t size)
    {
      // After a short write the rest is skipped; the save fails.
      if (!write_error && std::fwrite(buffer.data(), 1, size, fp) != size)
        write_error = true;
      // Done after a failed write as well, so that libjpeg still gets room and can run to its end.
      mgr.next_output_byte = buffer.data();
      mgr.free_in_buffer = BUFFER_SIZE;
    }
  };

  FileDestination dest = {};
  dest.fp = fp;
  dest.mgr.init_destination = [](j_compress_ptr cinfo)
  {
    FileDestination* d = reinterpret_cast<FileDestination*>(cinfo->dest);
    d->mgr.next_output_byte = d->buffer.data();
    d->mgr.free_in_buffer = BUFFER_SIZE;
  };
  dest.mgr.empty_output_buffer = [](j_compress_ptr cinfo) -> boolean
  {
    // The full size counts here; libjpeg does not keep free_in_buffer up to date for this call.
    reinterpret_cast<FileDestination*>(cinfo->dest)->Write(BUFFER_SIZE);
    return TRUE;
  };
  dest.mgr.term_destination = [](j_compress_ptr cinfo)
  {
    FileDestination* d = reinterpret_cast<FileDestination*>(cinfo->dest);
    // Writes only the filled part: with 16000 bytes free, 384.
    d->Write(BUFFER_SIZE - d->mgr.free_in_buffer);
  };

  const bool result = WrapJPEGCompress(image, quality, [&dest](jpeg_compress_struct* info) { info->dest = &dest.mgr; });
  // The wrapper cannot see failed writes, so the flag is added to its result.
  return result && !dest.write_error;
}

} // namespace

//////////////////////////////////////////////////////////////////////////
// WebP
//////////////////////////////////////////////////////////////////////////

namespace
{

// Reads the size from the header first, so that it can be checked before the pixels are allocated.
// image is set only after a full decode and keeps its old content on failure.
bool WebPBufferLoader(RGBA8Image* image, std::span<const u8> data)
{
  int width, height;
  if (!WebPGetInfo(data.data(), data.size(), &width, &height) || width <= 0 || height <= 0)
  {
    ERROR_LOG("WebPGetInfo() failed");
    return false;
  }

  if (!CheckLoadDimensions(static_cast<u32>(width), static_cast<u32>(height)))
    return false;

  std::vector<u32> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  if (!WebPDecodeRGBAInto(data.data(), data.size(), reinterpret_cast<u8*>(pixels.data()), pixels.size() * sizeof(u32),
                          width * static_cast<int>(sizeof(u32))))
  {
    ERROR_LOG("WebPDecodeRGBAInto() failed");
    return false;
  }

  image->SetPixels(static_cast<u32>(width), static_cast<u32>(height), std::move(pixels));
  return true;
}

bool WebPFileLoader(RGBA8Image* image, std::string_view filename, std::FILE* fp)
{
  Error error;
  // Unlike the other two formats, WebP is decoded from one block, so the whole file is read first.
  std::optional<std::vector<u8>> data = FileSystem::ReadBinaryFile(fp, &error);
  if (!data.has_value())
  {
    ERROR_LOG("Failed to read '{}': {}", filename, error.GetDescription());
    return false;
  }

  return WebPBufferLoader(image, data.value());
}

// quality is a scale of 0 to 100 for libwebp's lossy encoder, which refuses larger values, so the
// save fails for them.
bool WebPBufferSaver(const RGBA8Image& image, std::vector<u8>* buffer, u8 quality)
{
  u8* encoded;
  const size_t encoded_size = WebPEncodeRGBA(reinterpret_cast<const u8*>(image.GetPixels()),
                                             static_cast<int>(image.GetWidth()), static_cast<int>(image.GetHeight()),
                                             static_cast<int>(image.GetPitch()), static_cast<float>(quality), &encoded);
  if (encoded_size == 0)
  {
    ERROR_LOG("WebPEncodeRGBA() failed");
    return false;
  }

  // The encoded block comes from libwebp's allocator, so it is copied out and released with
  // WebPFree.
  buffer->assign(encoded, encoded + encoded_size);
  WebPFree(encoded);
  return true;
}

// Encodes in memory first, so a failed encode writes nothing to fp. A short write also makes the
// save fail.
bool WebPFileSaver(const RGBA8Image& image, std::string_view filename, std::FILE* fp, u8 quality)
{
  std::vector<u8> buffer;
  if (!WebPBufferSaver(image, &buffer, quality))
    return false;

  return (std::fwrite(buffer.data(), 1, buffer.size(), fp) == buffer.size());
}

} // namespace
