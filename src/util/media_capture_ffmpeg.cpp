// The FFmpeg back end, compiled once per FFmpeg generation: this file builds the copy for libavcodec 59 against the
// system's headers; media_capture_ffmpeg61.cpp builds it again, for libavcodec 61, against that generation's.
#ifndef QB_FFMPEG_AVCODEC_MAJOR
#define QB_FFMPEG_AVCODEC_MAJOR 59
#endif

#include "util/media_capture_ffmpeg.h"

#include "common/dynamic_library.h"
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/string_util.h"

#include "util/gpu_device/gpu_device.h"
#include "util/translation.h"

#include <fmt/format.h>

// FFmpeg's headers are plain C and set no linkage for C++ themselves, so the block declares their
// functions with the C linkage that the libraries export.
extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
#include <libavformat/avformat.h>
#include <libavformat/version.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libavutil/version.h>
#include <libswresample/swresample.h>
#include <libswresample/version.h>
#include <libswscale/swscale.h>
#include <libswscale/version.h>
}

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

LOG_CHANNEL(MediaCapture);

// This copy is built against the headers of one FFmpeg generation; its library majors are those headers' own.
static_assert(LIBAVCODEC_VERSION_MAJOR == QB_FFMPEG_AVCODEC_MAJOR, "the copy needs the headers of its generation");

// Two steps are needed because ## pastes its operands unexpanded. The outer macro expands
// QB_FFMPEG_AVCODEC_MAJOR first, so the result is MediaCaptureFFmpeg59 and not the macro's own
// name glued on. Each copy thereby defines its entry points under a different name and both can be
// linked into one program.
#define QB_FFMPEG_CONCAT2(a, b) a##b
#define QB_FFMPEG_CONCAT(a, b) QB_FFMPEG_CONCAT2(a, b)
#define QB_FFMPEG_COPY QB_FFMPEG_CONCAT(MediaCaptureFFmpeg, QB_FFMPEG_AVCODEC_MAJOR)

// FFmpeg 7.1 marks the encoder's format lists deprecated in favour of a query that came with it; this generation's
// copy reads the lists, which it still has.
#if QB_FFMPEG_AVCODEC_MAJOR >= 61
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif

namespace
{
using ContainerList = MediaCapture::ContainerList;
using CodecList = MediaCapture::CodecList;

// Every function called through the libraries, by library, in the order they are looked up. One missing function
// makes the whole generation unusable, whether this copy calls it or not.
#define AVCODEC_FUNCTIONS(X)                                                                                           \
  X(avcodec_find_encoder_by_name)                                                                                      \
  X(avcodec_find_encoder)                                                                                              \
  X(avcodec_alloc_context3)                                                                                            \
  X(avcodec_open2)                                                                                                     \
  X(avcodec_free_context)                                                                                              \
  X(avcodec_send_frame)                                                                                                \
  X(avcodec_receive_packet)                                                                                            \
  X(avcodec_parameters_from_context)                                                                                   \
  X(avcodec_get_hw_config)                                                                                             \
  X(av_codec_iterate)                                                                                                  \
  X(av_packet_alloc)                                                                                                   \
  X(av_packet_free)                                                                                                    \
  X(av_packet_rescale_ts)                                                                                              \
  X(av_packet_unref)

#define AVFORMAT_FUNCTIONS(X)                                                                                          \
  X(avformat_alloc_output_context2)                                                                                    \
  X(avformat_new_stream)                                                                                               \
  X(avformat_write_header)                                                                                             \
  X(av_guess_format)                                                                                                   \
  X(av_interleaved_write_frame)                                                                                        \
  X(av_write_trailer)                                                                                                  \
  X(avformat_free_context)                                                                                             \
  X(avformat_query_codec)                                                                                              \
  X(avio_open)                                                                                                         \
  X(avio_closep)

// av_opt_set_chlayout is called only in the copy for libavcodec 61 and up, yet the lookup demands
// it in each copy.
#define AVUTIL_FUNCTIONS(X)                                                                                            \
  X(av_channel_layout_default)                                                                                         \
  X(av_channel_layout_copy)                                                                                            \
  X(av_opt_set_chlayout)                                                                                               \
  X(av_frame_alloc)                                                                                                    \
  X(av_frame_get_buffer)                                                                                               \
  X(av_frame_free)                                                                                                     \
  X(av_frame_make_writable)                                                                                            \
  X(av_strerror)                                                                                                       \
  X(av_reduce)                                                                                                         \
  X(av_dict_parse_string)                                                                                              \
  X(av_dict_get)                                                                                                       \
  X(av_dict_free)                                                                                                      \
  X(av_opt_set_int)                                                                                                    \
  X(av_opt_set_sample_fmt)                                                                                             \
  X(av_compare_ts)                                                                                                     \
  X(av_get_bytes_per_sample)                                                                                           \
  X(av_sample_fmt_is_planar)                                                                                           \
  X(av_d2q)                                                                                                            \
  X(av_hwdevice_get_type_name)                                                                                         \
  X(av_hwdevice_ctx_create)                                                                                            \
  X(av_hwframe_ctx_alloc)                                                                                              \
  X(av_hwframe_ctx_init)                                                                                               \
  X(av_hwframe_transfer_data)                                                                                          \
  X(av_hwframe_get_buffer)                                                                                             \
  X(av_buffer_ref)                                                                                                     \
  X(av_buffer_unref)

#define SWSCALE_FUNCTIONS(X)                                                                                           \
  X(sws_getCachedContext)                                                                                              \
  X(sws_scale)                                                                                                         \
  X(sws_freeContext)

#define SWRESAMPLE_FUNCTIONS(X)                                                                                        \
  X(swr_alloc)                                                                                                         \
  X(swr_init)                                                                                                          \
  X(swr_free)                                                                                                          \
  X(swr_convert)                                                                                                       \
  X(swr_next_pts)

// The pointer's type is taken from the header's declaration, so calls are checked against the real
// signature. decltype does not evaluate its operand, so naming the function here creates no
// link-time dependency on the library.
#define DECLARE_FUNCTION_POINTER(name) decltype(&::name) wrap_##name = nullptr;
// The pointers live in the unnamed namespace: each compiled copy has its own set, filled from its
// own generation of libraries. They are null until LoadFFmpeg succeeds, so no wrap_ call may come
// before it.
AVCODEC_FUNCTIONS(DECLARE_FUNCTION_POINTER)
AVFORMAT_FUNCTIONS(DECLARE_FUNCTION_POINTER)
AVUTIL_FUNCTIONS(DECLARE_FUNCTION_POINTER)
SWSCALE_FUNCTIONS(DECLARE_FUNCTION_POINTER)
SWRESAMPLE_FUNCTIONS(DECLARE_FUNCTION_POINTER)
#undef DECLARE_FUNCTION_POINTER

std::mutex s_load_mutex;
// Guarded by s_load_mutex, like the library handles and the function pointers while they are being
// filled or cleared.
bool s_library_loaded = false;
DynamicLibrary s_avcodec_library;
DynamicLibrary s_avformat_library;
DynamicLibrary s_avutil_library;
DynamicLibrary s_swscale_library;
DynamicLibrary s_swresample_library;

// Pairs a texture format the capture can be rendered in with the FFmpeg name for the same byte
// order, which the scaler needs as its source format.
struct TexturePixelFormat
{
  GPUTexture::Format texture_format;
  AVPixelFormat pixel_format;
};
// A render texture in a format outside this table makes BeginVideo fail, so a new capture format
// needs an entry here.
constexpr std::array<TexturePixelFormat, 2> texture_pf_mapping = {{
    {GPUTexture::Format::RGBA8, AV_PIX_FMT_RGBA},
    {GPUTexture::Format::BGRA8, AV_PIX_FMT_BGRA},
}};

// Display names are not translated. The audio containers take no video stream: FFmpeg's mp3 muxer names a picture
// codec for cover art, and a capture with video there would fail at its first frame.
struct Container
{
  const char* name;
  const char* display_name;
  bool video;
};
// Read in two places: GetContainerList offers these entries to the user, and CanHoldVideo takes
// the video flag from them. The name doubles as the file extension.
const std::array<Container, 6> s_containers = {{
    {"avi", "Audio Video Interleave", true},
    {"mp4", "MPEG-4 Part 14", true},
    {"mkv", "Matroska Media Container", true},
    {"mov", "QuickTime File Format", true},
    {"mp3", "MPEG-2 Audio Layer III", false},
    {"wav", "Waveform Audio File Format", false},
}};

// Whether a file of the format can hold the capture's video.
bool CanHoldVideo(std::string_view path, const AVOutputFormat* output_format)
{
  // The table wins over the muxer and case is ignored: "clip.MP3" matches "mp3" and gives false
  // although the muxer names a video codec. Only an extension outside the table falls through to
  // the muxer's default video codec.
  const std::string_view extension = Path::GetExtension(path);
  for (const Container& container : s_containers)
  {
    if (StringUtil::EqualNoCase(extension, container.name))
      return container.video;
  }
  return (output_format->video_codec != AV_CODEC_ID_NONE);
}

// Turns an FFmpeg error code into text. A code without a description of its own yields "error" and
// the number, so the result still identifies the failure.
std::string GetAVErrorText(int averror)
{
  char buffer[128];
  if (wrap_av_strerror(averror, buffer, sizeof(buffer)) < 0)
    std::snprintf(buffer, sizeof(buffer), "error %d", averror);
  return buffer;
}

// Also used where FFmpeg reports failure by a null pointer and gives no code; those callers pass
// AVERROR(ENOMEM) so that the message has the same form.
void SetAVError(Error* error, std::string_view prefix, int averror)
{
  const std::string text = GetAVErrorText(averror);
  Error::SetStringFmt(error, "{} {}", prefix, text);
}

// One capture's encoders, muxer and conversion buffers. InternalBeginCapture builds them,
// SendFrame and ProcessAudioPackets feed them, InternalEndCapture drains them and finishes the
// file, and ClearState releases whatever exists. The path, the audio ring buffer, the timestamps
// and the lock come from the base class.
class MediaCaptureFFmpeg final : public MediaCaptureBase
{
public:
  MediaCaptureFFmpeg() = default;
  // Releases no FFmpeg object: the raw pointers below are freed in ClearState alone, so that has
  // to run before the object is destroyed.
  ~MediaCaptureFFmpeg() override = default;

  static bool LoadFFmpeg(Error* error);
  static void UnloadFFmpeg();

  // The stream pointers double as the state flags: set once BeginAudio or BeginVideo has added its
  // stream, null again after ClearState.
  bool IsCapturingAudio() const override { return (m_audio_stream != nullptr); }
  bool IsCapturingVideo() const override { return (m_video_stream != nullptr); }
  s64 GetElapsedTime() const override;

protected:
  void ClearState() override;
  bool SendFrame(const PendingFrame& frame, Error* error) override;
  bool ProcessAudioPackets(s64 video_pts, Error* error) override;
  bool InternalBeginCapture(float fps, float aspect, u32 sample_rate, bool capture_video, std::string_view video_codec,
                            u32 video_bitrate, std::string_view video_codec_args, bool capture_audio,
                            std::string_view audio_codec, u32 audio_bitrate, std::string_view audio_codec_args,
                            Error* error) override;
  bool InternalEndCapture(std::unique_lock<std::mutex>& lock, Error* error) override;

private:
  // Writes the trailer and closes the file after a failure; m_output_finished tells whether both worked.
  void FinishAfterFailure();
  bool BeginVideo(const AVOutputFormat* output_format, float fps, float aspect, std::string_view video_codec,
                  u32 video_bitrate, std::string_view video_codec_args, Error* error);
  bool BeginAudio(const AVOutputFormat* output_format, float fps, u32 sample_rate, std::string_view audio_codec,
                  u32 audio_bitrate, std::string_view audio_codec_args, Error* error);
  void SetUpHardwareEncoder(const AVCodec* codec, AVPixelFormat sw_pix_fmt);
  // Writes every packet the encoder has ready into the stream.
  bool ReceivePackets(AVCodecContext* codec_context, AVStream* stream, AVPacket* packet, Error* error);
  bool FlushEncoder(AVCodecContext* codec_context, AVStream* stream, AVPacket* packet, const char* prefix,
                    Error* error);

  // Owns both streams and the output file's I/O context; the stream pointers below are only
  // borrowed from it.
  AVFormatContext* m_format_context = nullptr;

  AVCodecContext* m_video_codec_context = nullptr;
  AVStream* m_video_stream = nullptr;
  // System-memory picture in the encoder's input layout. SendFrame scales each captured texture
  // into it, so its size and format stay those set in BeginVideo.
  AVFrame* m_converted_video_frame = nullptr;
  // Device-side copy of the converted picture; null when encoding in software.
  AVFrame* m_hw_video_frame = nullptr;
  AVPacket* m_video_packet = nullptr;
  SwsContext* m_sws_context = nullptr;
  // Parsed from the user's arguments. avcodec_open2 takes out the options it recognises and leaves
  // the rest here, so the dictionary still has to be freed afterwards.
  AVDictionary* m_video_codec_options = nullptr;
  AVBufferRef* m_video_hw_context = nullptr;
  // Non-null means the pictures go through the hardware path: BeginVideo and SendFrame branch on
  // this pointer.
  AVBufferRef* m_video_hw_frames = nullptr;

  AVCodecContext* m_audio_codec_context = nullptr;
  AVStream* m_audio_stream = nullptr;
  AVFrame* m_converted_audio_frame = nullptr;
  AVPacket* m_audio_packet = nullptr;
  // Exists only when the encoder needs another sample format or another rate than the captured S16
  // audio; otherwise samples are copied directly.
  SwrContext* m_swr_context = nullptr;
  AVDictionary* m_audio_codec_options = nullptr;

  AVPixelFormat m_input_pixel_format = AV_PIX_FMT_NONE;
  // Bytes of one sample of one channel in the encoder's format: 2 for S16, 4 for float.
  u32 m_audio_sample_size = 0;
  // Planar formats keep each channel in its own plane; packed ones interleave left and right in
  // the first plane.
  bool m_audio_sample_planar = false;
  // The encoder runs at another rate than the input: the resampler's output count differs from its input's.
  bool m_audio_resampled_rate = false;
  int m_audio_input_rate = 0;
};

// The audio read position of the base starts a cache line of its own.
static_assert(alignof(MediaCaptureFFmpeg) == 64);

// Opens the five libraries and fills in all function pointers, or leaves nothing loaded. Repeated
// calls return at once after a success; after a failure the next call tries again from the start.
bool MediaCaptureFFmpeg::LoadFFmpeg(Error* error)
{
  // Held to the end of the function, so a second caller waits and then sees the finished result,
  // not half-filled pointers.
  const std::lock_guard lock(s_load_mutex);
  if (s_library_loaded)
    return true;

  // Only the major version is fixed, because FFmpeg keeps its binary interface stable within a
  // major. Structure fields are read directly in this code, so another major's layout would not
  // match the headers.
  const auto open = [error](DynamicLibrary& library, const char* name, int major)
  { return library.Open(DynamicLibrary::GetVersionedFilename(name, major, -1, -1).c_str(), error); };
  // avutil comes first since the other libraries depend on it. The chain stops at the first
  // library that does not open.
  bool okay = open(s_avutil_library, "avutil", LIBAVUTIL_VERSION_MAJOR) &&
              open(s_avcodec_library, "avcodec", LIBAVCODEC_VERSION_MAJOR) &&
              open(s_avformat_library, "avformat", LIBAVFORMAT_VERSION_MAJOR) &&
              open(s_swscale_library, "swscale", LIBSWSCALE_VERSION_MAJOR) &&
              open(s_swresample_library, "swresample", LIBSWRESAMPLE_VERSION_MAJOR);

// The leading okay short-circuits: after a library failed to open or a function was missing, no
// further symbol is looked up. The symbol's name is the macro argument turned into a string, so it
// cannot differ from the pointer it fills.
#define LOOK_UP(library, name)                                                                                         \
  okay = okay && ((wrap_##name = reinterpret_cast<decltype(wrap_##name)>(library.GetSymbolAddress(#name))) != nullptr);
#define LOOK_UP_AVCODEC(name) LOOK_UP(s_avcodec_library, name)
#define LOOK_UP_AVFORMAT(name) LOOK_UP(s_avformat_library, name)
#define LOOK_UP_AVUTIL(name) LOOK_UP(s_avutil_library, name)
#define LOOK_UP_SWSCALE(name) LOOK_UP(s_swscale_library, name)
#define LOOK_UP_SWRESAMPLE(name) LOOK_UP(s_swresample_library, name)
  AVCODEC_FUNCTIONS(LOOK_UP_AVCODEC)
  AVFORMAT_FUNCTIONS(LOOK_UP_AVFORMAT)
  AVUTIL_FUNCTIONS(LOOK_UP_AVUTIL)
  SWSCALE_FUNCTIONS(LOOK_UP_SWSCALE)
  SWRESAMPLE_FUNCTIONS(LOOK_UP_SWRESAMPLE)
#undef LOOK_UP_SWRESAMPLE
#undef LOOK_UP_SWSCALE
#undef LOOK_UP_AVUTIL
#undef LOOK_UP_AVFORMAT
#undef LOOK_UP_AVCODEC
#undef LOOK_UP

  if (okay)
  {
    s_library_loaded = true;
    // Registered only after a successful load. An exit handler runs before the destructors of
    // statics constructed before its registration, so the library objects still exist when it
    // closes them.
    std::atexit(
        []()
        {
          // UnloadFFmpeg does not lock by itself; its callers must hold the mutex. Locking inside
          // it would deadlock on the failure path of LoadFFmpeg, which already holds this
          // non-recursive mutex.
          const std::lock_guard lock(s_load_mutex);
          UnloadFFmpeg();
        });
    return true;
  }

  // Drops the libraries that did open and the pointers already found, so a partial load is not
  // left behind.
  UnloadFFmpeg();
  if (error)
  {
    // Replaces the loader's message about one file by one that names all five versions needed,
    // which tells the user which FFmpeg generation to install.
    Error::SetString(error, fmt::format(fmt::runtime(Host::TranslateToStringView(
                                            "MediaCapture", "FFmpeg with libavcodec {}, libavformat {}, libavutil "
                                                            "{}, libswscale {} and libswresample {} was not "
                                                            "found.")),
                                        LIBAVCODEC_VERSION_MAJOR, LIBAVFORMAT_VERSION_MAJOR, LIBAVUTIL_VERSION_MAJOR,
                                        LIBSWSCALE_VERSION_MAJOR, LIBSWRESAMPLE_VERSION_MAJOR));
  }
  return false;
}

// Needs s_load_mutex held. It also serves the failed load, when only some of the libraries are
// open.
void MediaCaptureFFmpeg::UnloadFFmpeg()
{
// The pointers are cleared before the libraries close, so none is left pointing into code that has
// been unmapped.
#define CLEAR_FUNCTION_POINTER(name) wrap_##name = nullptr;
  AVCODEC_FUNCTIONS(CLEAR_FUNCTION_POINTER)
  AVFORMAT_FUNCTIONS(CLEAR_FUNCTION_POINTER)
  AVUTIL_FUNCTIONS(CLEAR_FUNCTION_POINTER)
  SWSCALE_FUNCTIONS(CLEAR_FUNCTION_POINTER)
  SWRESAMPLE_FUNCTIONS(CLEAR_FUNCTION_POINTER)
#undef CLEAR_FUNCTION_POINTER

  s_swresample_library.Close();
  s_swscale_library.Close();
  s_avutil_library.Close();
  s_avformat_library.Close();
  s_avcodec_library.Close();
  s_library_loaded = false;
}

// Builds the muxer, then the encoders, and opens the file last: a codec that is missing or refuses
// its options is found before a file is created. On failure, what was already allocated stays in
// the members for ClearState to release.
bool MediaCaptureFFmpeg::InternalBeginCapture(float fps, float aspect, u32 sample_rate, bool capture_video,
                                              std::string_view video_codec, u32 video_bitrate,
                                              std::string_view video_codec_args, bool capture_audio,
                                              std::string_view audio_codec, u32 audio_bitrate,
                                              std::string_view audio_codec_args, Error* error)
{
  // The container follows from the file name alone; no format name or MIME type is passed.
  const AVOutputFormat* output_format = wrap_av_guess_format(nullptr, m_path.c_str(), nullptr);
  if (!output_format)
  {
    Error::SetStringFmt(error, "Failed to get output format for '{}'", Path::GetFileName(m_path));
    return false;
  }

  // Checked before anything is allocated, and only when video is wanted: an mp3 or wav path is
  // fine for audio alone.
  if (capture_video && !CanHoldVideo(m_path, output_format))
  {
    Error::SetStringFmt(error, "The {} container cannot hold video; capture audio alone or choose another container.",
                        Path::GetExtension(m_path));
    return false;
  }

  int res = wrap_avformat_alloc_output_context2(&m_format_context, output_format, nullptr, m_path.c_str());
  if (res < 0)
  {
    SetAVError(error, "avformat_alloc_output_context2() failed: ", res);
    return false;
  }

  // Both streams have to be added before the header is written, as the header describes them. With
  // both kinds captured, video becomes stream 0 and audio stream 1.
  if (capture_video && !BeginVideo(output_format, fps, aspect, video_codec, video_bitrate, video_codec_args, error))
  {
    return false;
  }
  if (capture_audio &&
      !BeginAudio(output_format, fps, sample_rate, audio_codec, audio_bitrate, audio_codec_args, error))
  {
    return false;
  }

  res = wrap_avio_open(&m_format_context->pb, m_path.c_str(), AVIO_FLAG_WRITE);
  if (res < 0)
  {
    SetAVError(error, "avio_open() failed: ", res);
    return false;
  }

  // The muxer may replace the streams' time bases here, which is why ReceivePackets rescales each
  // packet from the encoder's time base to the stream's.
  res = wrap_avformat_write_header(m_format_context, nullptr);
  if (res < 0)
  {
    SetAVError(error, "avformat_write_header() failed: ", res);
    // The file was created above: a capture that never started leaves nothing behind.
    wrap_avio_closep(&m_format_context->pb);
    // The file is closed first, since some systems do not delete a file that is still open. A
    // failed deletion is only logged; the error given to the caller stays the one about the
    // header.
    if (Error delete_error; !FileSystem::DeleteFile(m_path.c_str(), &delete_error))
      ERROR_LOG("Failed to delete output file '{}': {}", Path::GetFileName(m_path), delete_error.GetDescription());
    return false;
  }

  return true;
}

// Chooses and opens the video encoder, allocates the frames that SendFrame fills and adds the
// stream. The order matters: format, size and flags must be set before the encoder opens, and the
// stream copies its parameters from the opened encoder.
bool MediaCaptureFFmpeg::BeginVideo(const AVOutputFormat* output_format, float fps, float aspect,
                                    std::string_view video_codec, u32 video_bitrate, std::string_view video_codec_args,
                                    Error* error)
{
  const AVCodec* codec = nullptr;
  if (!video_codec.empty())
  {
    // A string_view need not end in a null character, which the C function requires, hence the
    // copy.
    const std::string name(video_codec);
    codec = wrap_avcodec_find_encoder_by_name(name.c_str());
    if (!codec)
    {
      Error::SetStringFmt(error, "Video codec {} not found.", video_codec);
      return false;
    }
  }
  else
  {
    // 1 is a yes; a negative answer means the format does not know, which is no yes.
    if (wrap_avformat_query_codec(output_format, AV_CODEC_ID_H264, FF_COMPLIANCE_NORMAL) > 0)
      codec = wrap_avcodec_find_encoder(AV_CODEC_ID_H264);
    // H.264 is only a preference: if the format does not confirm it or the libraries have no
    // encoder for it, the container's default video codec is tried.
    if (!codec)
      codec = wrap_avcodec_find_encoder(output_format->video_codec);
    if (!codec)
    {
      Error::SetStringView(error, "Failed to find video encoder.");
      return false;
    }
  }

  m_video_codec_context = wrap_avcodec_alloc_context3(codec);
  if (!m_video_codec_context)
  {
    Error::SetStringView(error, "Failed to allocate video codec context.");
    return false;
  }

  AVCodecContext* const ctx = m_video_codec_context;
  ctx->codec_type = AVMEDIA_TYPE_VIDEO;
  // The setting is in kilobits per second, FFmpeg wants bits: 6000 becomes 6000000. It is widened
  // first, because the product of two 32-bit values could overflow.
  ctx->bit_rate = static_cast<s64>(video_bitrate) * 1000;
  ctx->width = static_cast<int>(m_video_width);
  ctx->height = static_cast<int>(m_video_height);
  // Turns the float into a fraction whose terms do not exceed 100000; an aspect of 1.0 gives 1/1.
  ctx->sample_aspect_ratio = wrap_av_d2q(aspect, 100000);
  // The time base is the length of one frame, so a video timestamp is a frame number. Scaling by
  // 10000 keeps four decimals of the rate: 60 fps gives 10000/600000, reduced to 1/60.
  wrap_av_reduce(&ctx->time_base.num, &ctx->time_base.den, 10000, static_cast<s64>(static_cast<double>(fps) * 10000.0),
                 std::numeric_limits<s32>::max());

  const auto mapping =
      std::find_if(texture_pf_mapping.begin(), texture_pf_mapping.end(),
                   [this](const TexturePixelFormat& m) { return (m.texture_format == m_video_render_texture_format); });
  if (mapping == texture_pf_mapping.end())
  {
    Error::SetStringFmt(error, "Unhandled input pixel format {}",
                        GPUTexture::GetFormatName(m_video_render_texture_format));
    return false;
  }
  m_input_pixel_format = mapping->pixel_format;

  // YUV420P is kept when the encoder lists it or lists no formats at all; otherwise the encoder's
  // first listed format is used.
  AVPixelFormat sw_pix_fmt = AV_PIX_FMT_YUV420P;
  if (codec->pix_fmts && codec->pix_fmts[0] != AV_PIX_FMT_NONE)
  {
    bool has_yuv420p = false;
    for (const AVPixelFormat* fmt = codec->pix_fmts; *fmt != AV_PIX_FMT_NONE; fmt++)
      has_yuv420p |= (*fmt == AV_PIX_FMT_YUV420P);
    if (!has_yuv420p)
      sw_pix_fmt = codec->pix_fmts[0];
  }
  ctx->pix_fmt = sw_pix_fmt;

  // Comes after size and pixel format are set, which it reads, and before the encoder opens, as it
  // may change ctx->pix_fmt. It returns nothing: without a device the capture goes on in software.
  SetUpHardwareEncoder(codec, sw_pix_fmt);

  int res;
  if (!video_codec_args.empty())
  {
    const std::string args(video_codec_args);
    // Options are key=value pairs separated by colons: "preset=fast:crf=18" gives two entries.
    // Text that does not parse ends the start of the capture.
    res = wrap_av_dict_parse_string(&m_video_codec_options, args.c_str(), "=", ":", 0);
    if (res < 0)
    {
      SetAVError(error, "av_dict_parse_string() for video failed: ", res);
      return false;
    }
  }

  // Formats such as MP4 keep the codec's setup data once in the file's header instead of in the
  // packets. The encoder must know this before it opens.
  if (output_format->flags & AVFMT_GLOBALHEADER)
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  // Asked before avcodec_open2, which removes the options it has used from the dictionary;
  // afterwards the entry could no longer be found.
  const bool has_pixel_format = (wrap_av_dict_get(m_video_codec_options, "pixel_format", nullptr, 0) != nullptr);
  res = wrap_avcodec_open2(ctx, codec, &m_video_codec_options);
  if (res < 0)
  {
    SetAVError(error, "avcodec_open2() for video failed: ", res);
    return false;
  }
  // The user's pixel_format option has overridden the choice made above, so the converted frame
  // must take the format the encoder really opened with.
  if (has_pixel_format)
    sw_pix_fmt = ctx->pix_fmt;

  m_converted_video_frame = wrap_av_frame_alloc();
  if (m_video_hw_frames)
    m_hw_video_frame = wrap_av_frame_alloc();
  if (!m_converted_video_frame || (m_video_hw_frames && !m_hw_video_frame))
  {
    SetAVError(error, "Failed to allocate frame: ", AVERROR(ENOMEM));
    return false;
  }

  // Format and size tell av_frame_get_buffer how much to allocate, so they are set first.
  m_converted_video_frame->format = sw_pix_fmt;
  m_converted_video_frame->width = ctx->width;
  m_converted_video_frame->height = ctx->height;
  res = wrap_av_frame_get_buffer(m_converted_video_frame, 0);
  if (res < 0)
  {
    SetAVError(error, "av_frame_get_buffer() for converted frame failed: ", res);
    return false;
  }

  if (m_video_hw_frames)
  {
    // On the hardware path ctx->pix_fmt may be the device's format, while the converted frame
    // keeps the software one; SendFrame transfers from one to the other.
    m_hw_video_frame->format = ctx->pix_fmt;
    m_hw_video_frame->width = ctx->width;
    m_hw_video_frame->height = ctx->height;
    res = wrap_av_hwframe_get_buffer(m_video_hw_frames, m_hw_video_frame, 0);
    if (res < 0)
    {
      SetAVError(error, "av_frame_get_buffer() for HW frame failed: ", res);
      return false;
    }
  }

  // IsCapturingVideo becomes true from here on. The stream belongs to m_format_context and is not
  // freed separately.
  m_video_stream = wrap_avformat_new_stream(m_format_context, codec);
  if (!m_video_stream)
  {
    SetAVError(error, "avformat_new_stream() for video failed: ", AVERROR(ENOMEM));
    return false;
  }
  res = wrap_avcodec_parameters_from_context(m_video_stream->codecpar, ctx);
  if (res < 0)
  {
    SetAVError(error, "avcodec_parameters_from_context() for video failed: ", res);
    return false;
  }
  // A wish, not a guarantee: the muxer may settle on another time base when the header is written.
  m_video_stream->time_base = ctx->time_base;
  m_video_stream->sample_aspect_ratio = ctx->sample_aspect_ratio;

  m_video_packet = wrap_av_packet_alloc();
  if (!m_video_packet)
  {
    SetAVError(error, "av_packet_alloc() for video failed: ", AVERROR(ENOMEM));
    return false;
  }

  return true;
}

// Tries to create a device and a pool of device frames for the encoder. On success
// m_video_hw_context and m_video_hw_frames are both set; on a failure both end up null and the
// encoder keeps its software format.
void MediaCaptureFFmpeg::SetUpHardwareEncoder(const AVCodec* codec, AVPixelFormat sw_pix_fmt)
{
  // No configuration at index 0 means the encoder has no hardware setup, so the function leaves
  // quietly without logging an error.
  const AVCodecHWConfig* config = wrap_avcodec_get_hw_config(codec, 0);
  if (!config)
    return;

  // A configuration with no pixel format, or with the one already chosen, is used as it is.
  // Otherwise the rest of the list is searched for an exact match, and the first configuration
  // stays in use if there is none.
  if (config->pix_fmt != AV_PIX_FMT_NONE && config->pix_fmt != sw_pix_fmt)
  {
    for (int index = 1;; index++)
    {
      const AVCodecHWConfig* other = wrap_avcodec_get_hw_config(codec, index);
      if (!other)
        break;
      if (other->pix_fmt == sw_pix_fmt)
      {
        config = other;
        break;
      }
    }
  }

  INFO_LOG("Trying to use {} hardware device for video encoding.", wrap_av_hwdevice_get_type_name(config->device_type));

  AVCodecContext* const ctx = m_video_codec_context;
  int res = wrap_av_hwdevice_ctx_create(&m_video_hw_context, config->device_type, nullptr, nullptr, 0);
  if (res < 0)
  {
    ERROR_LOG("{} {}", "av_hwdevice_ctx_create() failed: ", GetAVErrorText(res));
    m_video_hw_context = nullptr;
  }
  else if (!(m_video_hw_frames = wrap_av_hwframe_ctx_alloc(m_video_hw_context)))
  {
    ERROR_LOG("s_video_hw_frames() failed");
    wrap_av_buffer_unref(&m_video_hw_context);
  }
  else
  {
    AVHWFramesContext* const frames = reinterpret_cast<AVHWFramesContext*>(m_video_hw_frames->data);
    // The device frames use the configuration's format, or the software format if it names none;
    // sw_format is the layout of the data uploaded into them. All four fields must be set before
    // av_hwframe_ctx_init.
    frames->format = (config->pix_fmt != AV_PIX_FMT_NONE) ? config->pix_fmt : sw_pix_fmt;
    frames->sw_format = sw_pix_fmt;
    frames->width = ctx->width;
    frames->height = ctx->height;
    res = wrap_av_hwframe_ctx_init(m_video_hw_frames);
    if (res < 0)
    {
      ERROR_LOG("{} {}", "av_hwframe_ctx_init() failed: ", GetAVErrorText(res));
      // Unreferencing also sets the members to null, which is how the rest of the code learns that
      // there is no hardware path.
      wrap_av_buffer_unref(&m_video_hw_frames);
      wrap_av_buffer_unref(&m_video_hw_context);
    }
    else
    {
      // The encoder gets a reference of its own, which it releases with its context; the member's
      // reference is dropped separately in ClearState.
      ctx->hw_frames_ctx = wrap_av_buffer_ref(m_video_hw_frames);
      if (config->pix_fmt != AV_PIX_FMT_NONE)
        ctx->pix_fmt = config->pix_fmt;
    }
  }

  // Each failure branch above leaves m_video_hw_context null, so this one test covers them all.
  if (!m_video_hw_context)
    ERROR_LOG("Failed to create hardware encoder, using software encoding.");
}

// The audio counterpart of BeginVideo. Besides opening the encoder it decides whether the captured
// interleaved stereo S16 samples need converting, and it fixes m_audio_frame_size, the number of
// samples per channel that ProcessAudioPackets collects before it sends a frame.
bool MediaCaptureFFmpeg::BeginAudio(const AVOutputFormat* output_format, float fps, u32 sample_rate,
                                    std::string_view audio_codec, u32 audio_bitrate, std::string_view audio_codec_args,
                                    Error* error)
{
  const AVCodec* codec = nullptr;
  if (!audio_codec.empty())
  {
    const std::string name(audio_codec);
    codec = wrap_avcodec_find_encoder_by_name(name.c_str());
    if (!codec)
    {
      Error::SetStringFmt(error, "Audio codec {} not found.", audio_codec);
      return false;
    }
  }
  else
  {
    codec = wrap_avcodec_find_encoder(output_format->audio_codec);
    if (!codec)
    {
      Error::SetStringView(error, "Failed to find audio encoder.");
      return false;
    }
  }

  m_audio_codec_context = wrap_avcodec_alloc_context3(codec);
  if (!m_audio_codec_context)
  {
    Error::SetStringView(error, "Failed to allocate audio codec context.");
    return false;
  }

  // An encoder that lists its rates takes only those (Opus: 48000 Hz, not 44100): the audio is resampled to the
  // nearest listed rate above, or the highest one when none is above.
  const int input_rate = static_cast<int>(sample_rate);
  int encoder_rate = input_rate;
  // The list ends with a zero; a missing or empty list means the input rate is passed on
  // unchanged.
  if (codec->supported_samplerates && codec->supported_samplerates[0] != 0)
  {
    bool listed = false;
    int above = 0;
    int highest = 0;
    for (const int* rate = codec->supported_samplerates; *rate != 0; rate++)
    {
      listed |= (*rate == input_rate);
      if (*rate > input_rate && (above == 0 || *rate < above))
        above = *rate;
      highest = std::max(highest, *rate);
    }
    // With rates 24000 and 48000 listed, an input of 44100 goes to 48000, the nearest above, and
    // an input of 96000 also goes to 48000, the highest.
    if (!listed)
      encoder_rate = (above != 0) ? above : highest;
  }

  AVCodecContext* const ctx = m_audio_codec_context;
  ctx->codec_type = AVMEDIA_TYPE_AUDIO;
  ctx->bit_rate = static_cast<s64>(audio_bitrate) * 1000;
  ctx->sample_fmt = AV_SAMPLE_FMT_S16;
  ctx->sample_rate = encoder_rate;
  // One tick is one sample at the encoder's rate, so audio timestamps are plain sample counts.
  ctx->time_base = {1, encoder_rate};
  wrap_av_channel_layout_default(&ctx->ch_layout, 2);

  int res;
  bool has_s16 = true;
  // S16 is preferred since it is what the capture delivers. Without a list it is assumed to be
  // accepted; with a list that lacks it, the first listed format is taken and the resampler
  // converts.
  if (codec->sample_fmts && codec->sample_fmts[0] != AV_SAMPLE_FMT_NONE)
  {
    has_s16 = false;
    for (const AVSampleFormat* fmt = codec->sample_fmts; *fmt != AV_SAMPLE_FMT_NONE; fmt++)
      has_s16 |= (*fmt == AV_SAMPLE_FMT_S16);
    if (!has_s16)
    {
      WARNING_LOG("Audio codec '{}' does not support S16 samples, using default.", codec->name);
      ctx->sample_fmt = codec->sample_fmts[0];
    }
  }

  m_audio_input_rate = input_rate;
  m_audio_resampled_rate = (encoder_rate != input_rate);
  if (m_audio_resampled_rate)
    INFO_LOG("Audio codec '{}' does not take {} Hz, resampling to {} Hz.", codec->name, input_rate, encoder_rate);

  // The resampler is needed for another format, another rate, or both. When neither differs,
  // m_swr_context stays null and ProcessAudioPackets copies the samples as they are.
  if (!has_s16 || m_audio_resampled_rate)
  {
    m_swr_context = wrap_swr_alloc();
    if (!m_swr_context)
    {
      SetAVError(error, "swr_alloc() failed: ", AVERROR(ENOMEM));
      return false;
    }

    // The layout never changes.
    wrap_av_opt_set_int(m_swr_context, "in_channel_count", 2, 0);
    wrap_av_opt_set_int(m_swr_context, "in_sample_rate", input_rate, 0);
    wrap_av_opt_set_sample_fmt(m_swr_context, "in_sample_fmt", AV_SAMPLE_FMT_S16, 0);
    wrap_av_opt_set_int(m_swr_context, "out_channel_count", 2, 0);
    wrap_av_opt_set_int(m_swr_context, "out_sample_rate", encoder_rate, 0);
    // Uses ctx->sample_fmt, so this block has to come after the format has been chosen. The
    // options take effect in swr_init, which must follow them.
    wrap_av_opt_set_sample_fmt(m_swr_context, "out_sample_fmt", ctx->sample_fmt, 0);
#if QB_FFMPEG_AVCODEC_MAJOR >= 61
    // From this generation on the resampler reads its layouts here; the channel counts above are gone.
    wrap_av_opt_set_chlayout(m_swr_context, "in_chlayout", &ctx->ch_layout, 0);
    wrap_av_opt_set_chlayout(m_swr_context, "out_chlayout", &ctx->ch_layout, 0);
#endif
    res = wrap_swr_init(m_swr_context);
    if (res < 0)
    {
      SetAVError(error, "swr_init() failed: ", res);
      return false;
    }
  }

  if (!audio_codec_args.empty())
  {
    const std::string args(audio_codec_args);
    res = wrap_av_dict_parse_string(&m_audio_codec_options, args.c_str(), "=", ":", 0);
    if (res < 0)
    {
      SetAVError(error, "av_dict_parse_string() for audio failed: ", res);
      return false;
    }
  }

  if (output_format->flags & AVFMT_GLOBALHEADER)
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  res = wrap_avcodec_open2(ctx, codec, &m_audio_codec_options);
  if (res < 0)
  {
    SetAVError(error, "avcodec_open2() for audio failed: ", res);
    return false;
  }

  // Such an encoder takes frames of any length, so one is made as long as a video frame: 48000 Hz
  // at 60 fps gives 800 samples. Written as a negation, the rate check also rejects a NaN.
  if (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)
  {
    // An audio-only capture may come without a frame rate; dividing by it would give no usable size.
    if (!(fps > 0.0f))
    {
      Error::SetStringFmt(error, "Audio frame size needs a frame rate, got {}.", fps);
      return false;
    }
    m_audio_frame_size = static_cast<u32>(static_cast<float>(encoder_rate) / fps);
  }
  else
  {
    // A fixed-size encoder states its frame length once it is open, 1024 samples for typical AAC,
    // which is why this follows avcodec_open2. A negative value is turned into 0 and refused
    // below.
    m_audio_frame_size = static_cast<u32>(std::max(ctx->frame_size, 0));
  }
  // A frame has to be smaller than the ring buffer that the samples come from.
  if (m_audio_frame_size >= m_audio_buffer_length)
  {
    SetAVError(error,
               fmt::format("Audio frame size {} exceeds buffer size {}", m_audio_frame_size, m_audio_buffer_length),
               AVERROR(EINVAL));
    return false;
  }
  // A zero-sized frame would never fill.
  if (m_audio_frame_size == 0)
  {
    Error::SetStringView(error, "Audio frame size 0 is not usable.");
    return false;
  }

  // Both values are kept because ProcessAudioPackets computes write positions inside a partly
  // filled frame from them.
  m_audio_sample_size = static_cast<u32>(wrap_av_get_bytes_per_sample(ctx->sample_fmt));
  m_audio_sample_planar = (wrap_av_sample_fmt_is_planar(ctx->sample_fmt) != 0);

  m_converted_audio_frame = wrap_av_frame_alloc();
  if (!m_converted_audio_frame)
  {
    SetAVError(error, "Failed to allocate audio frame: ", AVERROR(ENOMEM));
    return false;
  }
  // Format, sample count and channel layout together determine the buffer size, so all three come
  // before av_frame_get_buffer.
  m_converted_audio_frame->format = ctx->sample_fmt;
  m_converted_audio_frame->nb_samples = static_cast<int>(m_audio_frame_size);
  wrap_av_channel_layout_copy(&m_converted_audio_frame->ch_layout, &ctx->ch_layout);
  res = wrap_av_frame_get_buffer(m_converted_audio_frame, 0);
  if (res < 0)
  {
    SetAVError(error, "av_frame_get_buffer() for audio frame failed: ", res);
    return false;
  }

  m_audio_stream = wrap_avformat_new_stream(m_format_context, codec);
  if (!m_audio_stream)
  {
    SetAVError(error, "avformat_new_stream() for audio failed: ", AVERROR(ENOMEM));
    return false;
  }
  res = wrap_avcodec_parameters_from_context(m_audio_stream->codecpar, ctx);
  if (res < 0)
  {
    SetAVError(error, "avcodec_parameters_from_context() for audio failed: ", res);
    return false;
  }
  // Starts as one tick per sample, but the muxer may change it with the header.
  m_audio_stream->time_base = ctx->time_base;

  m_audio_packet = wrap_av_packet_alloc();
  if (!m_audio_packet)
  {
    SetAVError(error, "av_packet_alloc() for audio failed: ", AVERROR(ENOMEM));
    return false;
  }

  return true;
}

// Drains the encoder after a frame was sent or a flush begun. One frame may give no packet or
// several, as encoders delay and reorder, so it loops until the encoder has nothing ready.
bool MediaCaptureFFmpeg::ReceivePackets(AVCodecContext* codec_context, AVStream* stream, AVPacket* packet, Error* error)
{
  for (;;)
  {
    int res = wrap_avcodec_receive_packet(codec_context, packet);
    // Neither code is a failure: EAGAIN means the encoder wants more input, and EOF means a flush
    // has delivered its last packet.
    if (res == AVERROR(EAGAIN) || res == AVERROR_EOF)
      return true;
    if (res < 0)
    {
      SetAVError(error, "avcodec_receive_packet() failed: ", res);
      return false;
    }

    packet->stream_index = stream->index;
    // Encoder and file may count in different units. With an encoder at 1/60 and a stream at
    // 1/1000, a timestamp of 30 becomes 500; both are half a second.
    wrap_av_packet_rescale_ts(packet, codec_context->time_base, stream->time_base);
    // The muxer holds packets back as needed to interleave the streams by time. It takes over the
    // packet's reference, and the same AVPacket is then reused for the next one.
    res = wrap_av_interleaved_write_frame(m_format_context, packet);
    if (res < 0)
    {
      SetAVError(error, "av_interleaved_write_frame() failed: ", res);
      wrap_av_packet_unref(packet);
      return false;
    }
    wrap_av_packet_unref(packet);
  }
}

// Converts one read-back texture to the encoder's format, uploads it when a hardware encoder is in
// use, encodes it and writes the finished packets. It reads through the texture's map pointer, so
// the texture has to be mapped.
bool MediaCaptureFFmpeg::SendFrame(const PendingFrame& frame, Error* error)
{
  const u8* source = frame.tex->GetMapPointer();
  int source_stride = static_cast<int>(frame.tex->GetMapPitch());
  const int source_width = static_cast<int>(frame.tex->GetWidth());
  const int source_height = static_cast<int>(frame.tex->GetHeight());
  // Rows of a lower-left-origin read-back run bottom up: read them from the last so the picture stands upright.
  if (g_gpu_device->UsesLowerLeftOrigin())
  {
    // With 480 rows of 2560 bytes, reading starts at byte 479 * 2560 = 1226240 and each step goes
    // back 2560 bytes. The offset is computed before the stride changes sign.
    source += static_cast<ptrdiff_t>(source_stride) * (source_height - 1);
    source_stride = -source_stride;
  }

  // The encoder may still hold a reference to the previous picture's buffer. This gives the frame
  // a buffer of its own in that case, so that scaling does not overwrite a picture waiting to be
  // encoded.
  wrap_av_frame_make_writable(m_converted_video_frame);

  // Returns the existing context while sizes and formats stay the same and builds a new one
  // otherwise, so a texture of another size is scaled to the size fixed at the start.
  m_sws_context = wrap_sws_getCachedContext(m_sws_context, source_width, source_height, m_input_pixel_format,
                                            m_converted_video_frame->width, m_converted_video_frame->height,
                                            static_cast<AVPixelFormat>(m_converted_video_frame->format), SWS_BICUBIC,
                                            nullptr, nullptr, nullptr);
  if (!m_sws_context)
  {
    Error::SetStringView(error, "sws_getCachedContext() failed");
    return false;
  }
  wrap_sws_scale(m_sws_context, &source, &source_stride, 0, source_height, m_converted_video_frame->data,
                 m_converted_video_frame->linesize);

  AVFrame* encode_frame = m_converted_video_frame;
  if (m_video_hw_frames)
  {
    const int res = wrap_av_hwframe_transfer_data(m_hw_video_frame, m_converted_video_frame, 0);
    if (res < 0)
    {
      SetAVError(error, "av_hwframe_transfer_data() failed: ", res);
      return false;
    }
    encode_frame = m_hw_video_frame;
  }

  // Set on the frame that is really sent, and only after the transfer. The unit is the encoder's
  // time base, so it is a frame number.
  encode_frame->pts = frame.pts;
  const int res = wrap_avcodec_send_frame(m_video_codec_context, encode_frame);
  if (res < 0)
  {
    SetAVError(error, "avcodec_send_frame() failed: ", res);
    return false;
  }

  return ReceivePackets(m_video_codec_context, m_video_stream, m_video_packet, error);
}

// Moves captured samples from the ring buffer into encoder frames and sends each full one. A
// partly filled frame is kept in m_converted_audio_frame, with m_audio_frame_pos as its fill
// level, and continued by the next call.
bool MediaCaptureFFmpeg::ProcessAudioPackets(s64 video_pts, Error* error)
{
  const u32 capacity = GetAudioBufferCapacity();
  // Read once: samples that arrive during the loop are left for a later call. The acquire order
  // makes the samples counted here visible before they are read. Sizes count stereo pairs, not
  // single values.
  u32 pending = m_audio_buffer_size.load(std::memory_order_acquire);
  if (pending == 0)
    return true;

  AVFrame* const frame = m_converted_audio_frame;
  for (;;)
  {
    // The audio never runs ahead of the video: a frame that starts at or after the video frame waits for the next.
    if (m_video_stream && wrap_av_compare_ts(video_pts, m_video_codec_context->time_base, m_next_audio_pts,
                                             m_audio_codec_context->time_base) <= 0)
    {
      // The samples not taken stay in the ring buffer. Video frame 60 at 60 fps and audio sample
      // 48000 at 48000 Hz both stand at one second: the comparison gives 0 and the audio waits.
      return true;
    }

    // Needed only at the start of a frame: the encoder can hold a reference to the buffer only
    // after the previous full frame was sent.
    if (m_audio_frame_pos == 0)
      wrap_av_frame_make_writable(frame);

    const u32 read_pos = m_audio_buffer_read_pos;
    const u32 room = m_audio_frame_size - m_audio_frame_pos;
    // The batch is limited by the space in the frame, by the samples available and by the end of
    // the ring buffer, so each copy is contiguous. With a capacity of 48000 and a read position of
    // 47900, at most 100 pairs are taken before the position wraps to 0.
    u32 batch = std::min({room, pending, capacity - read_pos});
    // Across rates, only as much input as gives about the room left, so what the resampler keeps stays small.
    if (m_audio_resampled_rate)
    {
      // From 44100 to 48000 Hz, a room of 960 samples asks for 960 * 44100 / 48000 = 882 input
      // samples. For a room of 1 the division gives 0, so at least one sample is taken; otherwise
      // the loop would make no progress.
      const s64 input_for_room = static_cast<s64>(room) * m_audio_input_rate / m_audio_codec_context->sample_rate;
      batch = std::min<u32>(batch, static_cast<u32>(std::max<s64>(input_for_room, 1)));
    }
    // The buffer holds left and right values in turn, so a position in pairs is doubled to get an
    // index.
    const s16* input = &m_audio_buffer[static_cast<size_t>(read_pos) * 2];
    u32 produced = batch;

    if (m_swr_context)
    {
      u8* output[2];
      if (m_audio_sample_planar)
      {
        // A planar frame has one pointer per channel, each advanced by the samples already
        // written. In the packed case both channels share the first plane, hence the factor 2
        // there.
        output[0] = frame->data[0] + m_audio_frame_pos * m_audio_sample_size;
        output[1] = frame->data[1] + m_audio_frame_pos * m_audio_sample_size;
      }
      else
      {
        output[0] = frame->data[0] + m_audio_frame_pos * m_audio_sample_size * 2;
        output[1] = nullptr;
      }
      // Interleaved input counts as a single plane, whatever the output layout is.
      const u8* input_planes[1] = {reinterpret_cast<const u8*>(input)};
      // Across rates the output may be more or fewer samples than the input, up to the room left.
      const int res = wrap_swr_convert(m_swr_context, output, static_cast<int>(m_audio_resampled_rate ? room : batch),
                                       input_planes, static_cast<int>(batch));
      if (res < 0)
      {
        SetAVError(error, "swr_convert() failed: ", res);
        return false;
      }
      // Across rates this can differ from the batch and can even be 0 while the resampler gathers
      // input. The ring buffer therefore advances by batch, but the frame by produced.
      produced = static_cast<u32>(res);
    }
    else if (m_audio_sample_planar)
    {
      for (u32 i = 0; i < batch; i++)
      {
        std::memcpy(frame->data[0] + (m_audio_frame_pos + i) * m_audio_sample_size, &input[i * 2], sizeof(s16));
        std::memcpy(frame->data[1] + (m_audio_frame_pos + i) * m_audio_sample_size, &input[i * 2 + 1], sizeof(s16));
      }
    }
    else
    {
      // The encoder takes the captured format unchanged: four bytes per stereo pair, appended
      // after those already in the frame.
      std::memcpy(frame->data[0] + m_audio_frame_pos * sizeof(s16) * 2, input, batch * sizeof(s16) * 2);
    }

    m_audio_buffer_read_pos = (read_pos + batch) % capacity;
    // Subtracted only after the samples have been read, since the smaller count lets the writer
    // reuse their space. An atomic subtraction keeps what the writer may have added in the
    // meantime.
    m_audio_buffer_size.fetch_sub(batch, std::memory_order_acq_rel);
    m_audio_frame_pos += produced;

    if (m_audio_frame_pos == m_audio_frame_size)
    {
      m_audio_frame_pos = 0;
      // Across rates the frames are counted in the encoder's samples, which is its time base.
      frame->pts = (m_swr_context && !m_audio_resampled_rate) ? wrap_swr_next_pts(m_swr_context, m_next_audio_pts)
                                                              : m_next_audio_pts;
      // Advances by whole frames, in encoder samples: with frames of 1024 the timestamps run 0,
      // 1024, 2048. The comparison with the video time above uses the new value on the next pass.
      m_next_audio_pts += m_audio_frame_size;

      const int res = wrap_avcodec_send_frame(m_audio_codec_context, frame);
      if (res < 0)
      {
        SetAVError(error, "avcodec_send_frame() for audio failed: ", res);
        return false;
      }
      if (!ReceivePackets(m_audio_codec_context, m_audio_stream, m_audio_packet, error))
        return false;
    }

    pending -= batch;
    if (pending == 0)
      return true;
  }
}

// Sending a null frame tells the encoder that no more input follows; ReceivePackets then collects
// the packets it was still holding back. The encoder accepts no further frames afterwards.
bool MediaCaptureFFmpeg::FlushEncoder(AVCodecContext* codec_context, AVStream* stream, AVPacket* packet,
                                      const char* prefix, Error* error)
{
  const int res = wrap_avcodec_send_frame(codec_context, nullptr);
  if (res < 0)
  {
    SetAVError(error, prefix, res);
    return false;
  }
  return ReceivePackets(codec_context, stream, packet, error);
}

// Ends the capture in a fixed order: the base's part first, then both encoders are drained, then
// the trailer is written and the file closed. A packet written after the trailer would not belong
// to a finished file.
bool MediaCaptureFFmpeg::InternalEndCapture(std::unique_lock<std::mutex>& lock, Error* error)
{
  // After an encoding error the encoders are not flushed, but the trailer is still written: where the file takes it
  // (the failure was not the disk's), what was recorded until then plays and the base keeps it.
  if (!MediaCaptureBase::InternalEndCapture(lock, error))
  {
    FinishAfterFailure();
    return false;
  }

  bool okay = true;
  if (m_video_stream)
  {
    okay = FlushEncoder(m_video_codec_context, m_video_stream, m_video_packet,
                        "avcodec_send_frame() for video EOS failed: ", error);
  }
  // Flushed even when the video flush failed, so its error is the last one.
  if (m_audio_stream)
  {
    // The call stands before okay in the expression so that it is evaluated even when okay is
    // already false.
    okay = FlushEncoder(m_audio_codec_context, m_audio_stream, m_audio_packet,
                        "avcodec_send_frame() for audio EOS failed: ", error) &&
           okay;
  }
  if (!okay)
  {
    FinishAfterFailure();
    return false;
  }

  // Completes the file, for example with the index that MP4 keeps, so it has to come after the
  // last packet.
  const int res = wrap_av_write_trailer(m_format_context);
  if (res < 0)
  {
    SetAVError(error, "av_write_trailer() failed: ", res);
    return false;
  }
  // Closed here rather than in ClearState, so that data the disk refuses at the close fails the capture.
  if (const int close_res = wrap_avio_closep(&m_format_context->pb); close_res < 0)
  {
    SetAVError(error, "avio_closep() failed: ", close_res);
    return false;
  }
  return true;
}

// Its own failures are only logged: the caller's error already holds the cause that ended the
// capture and must not be overwritten.
void MediaCaptureFFmpeg::FinishAfterFailure()
{
  const int res = wrap_av_write_trailer(m_format_context);
  if (res < 0)
  {
    ERROR_LOG("{} {}", "av_write_trailer() after the failure failed: ", GetAVErrorText(res));
    // The file is still open at this point; ClearState closes it.
    return;
  }
  if (const int close_res = wrap_avio_closep(&m_format_context->pb); close_res < 0)
  {
    ERROR_LOG("{} {}", "avio_closep() after the failure failed: ", GetAVErrorText(close_res));
    return;
  }
  m_output_finished = true;
}

// Copes with any stage of a capture, including a start that failed halfway: each object is
// released only if it exists and its pointer becomes null, so calling it twice does no harm.
void MediaCaptureFFmpeg::ClearState()
{
  if (m_format_context)
  {
    // avio_closep sets pb to null and accepts a null one, so a file already closed by
    // InternalEndCapture or FinishAfterFailure is not closed again.
    const int res = wrap_avio_closep(&m_format_context->pb);
    if (res < 0)
      ERROR_LOG("{} {}", "avio_closep() failed: ", GetAVErrorText(res));
  }

  if (m_sws_context)
  {
    wrap_sws_freeContext(m_sws_context);
    m_sws_context = nullptr;
  }
  if (m_video_packet)
    wrap_av_packet_free(&m_video_packet);
  if (m_converted_video_frame)
    wrap_av_frame_free(&m_converted_video_frame);
  if (m_hw_video_frame)
    wrap_av_frame_free(&m_hw_video_frame);
  if (m_video_hw_frames)
    wrap_av_buffer_unref(&m_video_hw_frames);
  if (m_video_hw_context)
    wrap_av_buffer_unref(&m_video_hw_context);
  if (m_video_codec_context)
    wrap_avcodec_free_context(&m_video_codec_context);
  // Only the borrowed pointer is dropped; the stream itself goes with m_format_context further
  // down.
  m_video_stream = nullptr;

  if (m_swr_context)
    wrap_swr_free(&m_swr_context);
  if (m_audio_packet)
    wrap_av_packet_free(&m_audio_packet);
  if (m_converted_audio_frame)
    wrap_av_frame_free(&m_converted_audio_frame);
  if (m_audio_codec_context)
    wrap_avcodec_free_context(&m_audio_codec_context);
  m_audio_stream = nullptr;

  if (m_format_context)
  {
    wrap_avformat_free_context(m_format_context);
    m_format_context = nullptr;
  }
  if (m_video_codec_options)
    wrap_av_dict_free(&m_video_codec_options);
  if (m_audio_codec_options)
    wrap_av_dict_free(&m_audio_codec_options);

  m_input_pixel_format = AV_PIX_FMT_NONE;
  m_audio_sample_size = 0;
  m_audio_sample_planar = false;
  m_audio_resampled_rate = false;
  m_audio_input_rate = 0;
  m_audio_frame_size = 0;
  // The base's state is reset last, after this class has released everything of its own.
  MediaCaptureBase::ClearState();
}

// Gives whole seconds, rounded down, from the next timestamp of the video if there is one and else
// of the audio. At a time base of 1/60, a next timestamp of 150 gives 150 * 1 / 60 = 2. The lock
// keeps the timestamp and the encoder context consistent during the calculation.
s64 MediaCaptureFFmpeg::GetElapsedTime() const
{
  const std::lock_guard lock(m_lock);
  if (m_video_stream)
  {
    return m_next_video_pts * m_video_codec_context->time_base.num / m_video_codec_context->time_base.den;
  }
  if (m_audio_stream)
  {
    return m_next_audio_pts * m_audio_codec_context->time_base.num / m_audio_codec_context->time_base.den;
  }
  return 0;
}

// Lists the encoders of one media type that the container may take, as pairs of name and
// description. The name is what BeginVideo and BeginAudio later look up. Any failure is logged and
// gives an empty list.
CodecList GetCodecListForContainer(const char* container, AVMediaType media_type)
{
  CodecList list;

  Error error;
  if (!MediaCaptureFFmpeg::LoadFFmpeg(&error))
  {
    ERROR_LOG("FFmpeg load failed: {}", error.GetDescription());
    return list;
  }

  // The format is guessed from an invented file name, of which only the extension matters; a null
  // container stands for mp4.
  const std::string probe_name = fmt::format("video.{}", container ? container : "mp4");
  const AVOutputFormat* output_format = wrap_av_guess_format(nullptr, probe_name.c_str(), nullptr);
  if (!output_format)
  {
    ERROR_LOG("av_guess_format() failed");
    return list;
  }

  void* iterator = nullptr;
  while (const AVCodec* codec = wrap_av_codec_iterate(&iterator))
  {
    // The iteration yields decoders too. The two lookups keep a codec only if its ID has an
    // encoder and its name belongs to one. Only a definite 0 from the format rules a codec out: a
    // negative answer, meaning the format does not know, keeps it in the list, whereas
    // BeginVideo's H.264 default needs a clear yes.
    if (codec->type != media_type || !wrap_avcodec_find_encoder(codec->id) ||
        !wrap_avcodec_find_encoder_by_name(codec->name) ||
        wrap_avformat_query_codec(output_format, codec->id, FF_COMPLIANCE_NORMAL) == 0)
    {
      continue;
    }
    // An encoder and a decoder often share a name, such as "aac", and both pass the test above, so
    // a name already listed is skipped.
    if (std::any_of(list.begin(), list.end(), [codec](const auto& entry) { return (entry.first == codec->name); }))
      continue;
    // The description may be missing in an FFmpeg built without long names; the short name then
    // serves for both.
    list.emplace_back(codec->name, codec->long_name ? codec->long_name : codec->name);
  }
  return list;
}
} // namespace

// Lets a caller find out whether this generation of FFmpeg is usable before it creates a capture.
bool QB_FFMPEG_COPY::Load(Error* error)
{
  return MediaCaptureFFmpeg::LoadFFmpeg(error);
}

// Loads the libraries first, since the object's methods call through the function pointers without
// checking them. Returns null, with the error filled in, when that fails.
std::unique_ptr<MediaCapture> QB_FFMPEG_COPY::Create(Error* error)
{
  if (!MediaCaptureFFmpeg::LoadFFmpeg(error))
    return nullptr;
  return std::make_unique<MediaCaptureFFmpeg>();
}

// Comes from the fixed table and needs no FFmpeg, so it also works when the libraries are not
// installed.
MediaCapture::ContainerList QB_FFMPEG_COPY::GetContainerList()
{
  MediaCapture::ContainerList list;
  list.reserve(s_containers.size());
  for (const Container& container : s_containers)
    list.emplace_back(container.name, container.display_name);
  return list;
}

// Loads the libraries if necessary; the list is empty when they cannot be loaded.
MediaCapture::CodecList QB_FFMPEG_COPY::GetVideoCodecList(const char* container)
{
  return GetCodecListForContainer(container, AVMEDIA_TYPE_VIDEO);
}

MediaCapture::CodecList QB_FFMPEG_COPY::GetAudioCodecList(const char* container)
{
  return GetCodecListForContainer(container, AVMEDIA_TYPE_AUDIO);
}
