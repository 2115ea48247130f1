// Finding FFmpeg at run time: no libraries at all, and stub libraries of generation 59 that are complete, lack one
// function or lack one library. A generation that loaded stays loaded for the process, so every case runs in a
// process of its own (a death test that re-runs this program), with the loader's file names redirected into a
// test folder.

#include "common/error.h"

#include "util/media_capture.h"
#include "util/media_capture_ffmpeg.h"

#include "seams/dynamic_library_seams.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
#ifdef QB_HAVE_FFMPEG61
// Builds small shared libraries with the system's C compiler, points the loader at them and checks
// which files it opens, which stay mapped and what it reports. The stub tables drive everything:
// BuildStub compiles them, StubRoot lays out one folder for each case, and the expected open order
// is computed from the same tables. The parent process must finish StubRoot before a death test
// starts, because the child only learns the folder from the environment. Inside the child,
// SetFolder comes before the first load, and RunAlone turns failed checks into the exit code that
// the parent compares.
constexpr const char* NOT_FOUND = "FFmpeg was not found. Quellbrook works with FFmpeg 5 or 7 (libavcodec 59 or 61); "
                                  "install one of them from your system's packages.";
// The first library each generation opens, newest first.
const std::vector<std::string> FIRST_LIBRARIES = {"libavutil.so.59", "libavutil.so.57"};
#else
// In this branch only generation 59 is tried, so a failed request opens one library and the counts
// based on FIRST_LIBRARIES.size() use 1 instead of 2.
constexpr const char* NOT_FOUND =
    "FFmpeg was not found. Quellbrook works with FFmpeg 5 (libavcodec 59); install it from your system's packages.";
const std::vector<std::string> FIRST_LIBRARIES = {"libavutil.so.57"};
#endif
// The error of one generation's own Load. MediaCapture::Create reports NOT_FOUND instead, so the
// two texts show which layer answered. The same text is expected whether a library or only a
// function is missing.
constexpr const char* GENERATION_NOT_FOUND =
    "FFmpeg with libavcodec 59, libavformat 59, libavutil 57, libswscale 6 and libswresample 4 was not found.";

// One library to fake. The order of these entries matters as much as their content, because the
// expected open sequence is read straight from it.
struct StubLibrary
{
  const char* name;
  int major;
  // Names only: each becomes an empty void function, which is enough for a symbol lookup but not
  // for encoding anything.
  std::vector<const char*> functions;
};

// In the order the loader opens them.
const std::vector<StubLibrary>& StubLibraries59()
{
  static const std::vector<StubLibrary> libraries = {
      {"avutil",
       57,
       {"av_channel_layout_default",
        "av_channel_layout_copy",
        "av_opt_set_chlayout",
        "av_frame_alloc",
        "av_frame_get_buffer",
        "av_frame_free",
        "av_frame_make_writable",
        "av_strerror",
        "av_reduce",
        "av_dict_parse_string",
        "av_dict_get",
        "av_dict_free",
        "av_opt_set_int",
        "av_opt_set_sample_fmt",
        "av_compare_ts",
        "av_get_bytes_per_sample",
        "av_sample_fmt_is_planar",
        "av_d2q",
        "av_hwdevice_get_type_name",
        "av_hwdevice_ctx_create",
        "av_hwframe_ctx_alloc",
        "av_hwframe_ctx_init",
        "av_hwframe_transfer_data",
        "av_hwframe_get_buffer",
        "av_buffer_ref",
        "av_buffer_unref"}},
      {"avcodec",
       59,
       {"avcodec_find_encoder_by_name", "avcodec_find_encoder", "avcodec_alloc_context3", "avcodec_open2",
        "avcodec_free_context", "avcodec_send_frame", "avcodec_receive_packet", "avcodec_parameters_from_context",
        "avcodec_get_hw_config", "av_codec_iterate", "av_packet_alloc", "av_packet_free", "av_packet_rescale_ts",
        "av_packet_unref"}},
      {"avformat",
       59,
       {"avformat_alloc_output_context2", "avformat_new_stream", "avformat_write_header", "av_guess_format",
        "av_interleaved_write_frame", "av_write_trailer", "avformat_free_context", "avformat_query_codec", "avio_open",
        "avio_closep"}},
      {"swscale", 6, {"sws_getCachedContext", "sws_scale", "sws_freeContext"}},
      {"swresample", 4, {"swr_alloc", "swr_init", "swr_free", "swr_convert", "swr_next_pts"}},
  };
  return libraries;
}

const std::vector<StubLibrary>& StubLibraries()
{
  return StubLibraries59();
}

// Generation 61 looks up the same functions in libraries of other majors.
const std::vector<StubLibrary>& StubLibraries61()
{
  // Built once on first use from a copy of the 59 table, so a function added there is expected of
  // both generations.
  static const std::vector<StubLibrary> libraries = []()
  {
    std::vector<StubLibrary> libs = StubLibraries59();
    // Matched by position with the 59 table: avutil 59, avcodec 61, avformat 61, swscale 8,
    // swresample 5. Reordering that table without this array would give libraries the wrong
    // majors.
    const int majors[] = {59, 61, 61, 8, 5};
    for (size_t i = 0; i < libs.size(); i++)
      libs[i].major = majors[i];
    return libs;
  }();
  return libraries;
}

// For example avutil with major 57 gives "libavutil.so.57". Because the major is part of the name,
// both generations can lie in one folder without clashing.
std::string FileName(const StubLibrary& library)
{
  return fmt::format("lib{}.so.{}", library.name, library.major);
}

// Compiles a library exporting the functions (never called) under its versioned file name and soname.
bool BuildStub(const std::string& folder, const StubLibrary& library, const char* without)
{
  const std::string file_name = FileName(library);
  const std::string source = fmt::format("{}/{}.c", folder, file_name);
  {
    // The inner scope closes the stream, so the source is completely written before the compiler
    // reads it.
    std::ofstream out(source);
    for (const char* function : library.functions)
    {
      // Compares the text, not the pointers. A null name keeps every function, and a name this
      // library does not have leaves nothing out.
      if (!without || std::string_view(function) != without)
        out << "__attribute__((visibility(\"default\"))) void " << function << "(void) {}\n";
    }
  }
  // The soname must equal the file name: IsLoaded asks for the bare name, and the dynamic linker
  // can match that against the soname of a library that was loaded by its full path.
  const std::string command =
      fmt::format("cc -shared -fPIC -o '{0}/{1}' -Wl,-soname,{1} '{2}'", folder, file_name, source);
  return std::system(command.c_str()) == 0;
}

// Each case's folder below one root, made once by the parent process and found by the children through the
// environment.
struct StubCase
{
  const char* folder;
  const char* without_function; // nullptr: every function
  const char* without_library;  // nullptr: every library
  bool loads;
};
// The folder "full" must exist first, since the failing cases link to its libraries. The missing
// functions sit in the first, second and last library opened, so a lookup that skipped one of
// these would show.
constexpr StubCase STUB_CASES[] = {
    {"full", nullptr, nullptr, true},
    {"without_av_opt_set_chlayout", "av_opt_set_chlayout", nullptr, false},
    {"without_swr_next_pts", "swr_next_pts", nullptr, false},
    {"without_avcodec_find_encoder_by_name", "avcodec_find_encoder_by_name", nullptr, false},
    {"without_swscale", nullptr, "swscale", false},
    {"without_avcodec", nullptr, "avcodec", false},
};
constexpr const char* STUB_ROOT_VARIABLE = "QB_TEST_FFMPEG_STUB_ROOT";

// Returns the root folder, or an empty string when a stub could not be built. A failure is not
// remembered: the next call starts again with a new folder.
const std::string& StubRoot()
{
  static std::unique_ptr<TempDir> s_dir;
  static std::string s_root;
  if (!s_root.empty())
    return s_root;
  // A child process takes this path. It gets the path but no TempDir, so the folder stays owned by
  // the parent that built it.
  if (const char* inherited = std::getenv(STUB_ROOT_VARIABLE))
  {
    s_root = inherited;
    return s_root;
  }

  s_dir = std::make_unique<TempDir>();
  const std::string full = s_dir->Join("full");
  std::filesystem::create_directory(full);
  for (const StubLibrary& library : StubLibraries())
  {
    if (!BuildStub(full, library, nullptr))
      return s_root;
  }
  for (const StubCase& c : STUB_CASES)
  {
    // The loading case is the "full" folder, which was already built above.
    if (c.loads)
      continue;
    const std::string folder = s_dir->Join(c.folder);
    std::filesystem::create_directory(folder);
    for (const StubLibrary& library : StubLibraries())
    {
      if (c.without_library && std::string_view(library.name) == c.without_library)
        continue;
      // True only for the one library that holds the function. For swr_next_pts, swresample is
      // compiled anew without it and the other four become links into "full", which saves compiler
      // runs.
      const bool lacks_function = c.without_function && std::find_if(library.functions.begin(), library.functions.end(),
                                                                     [&c](const char* f) {
                                                                       return std::string_view(f) == c.without_function;
                                                                     }) != library.functions.end();
      if (lacks_function)
      {
        if (!BuildStub(folder, library, c.without_function))
          return s_root;
      }
      else
      {
        std::filesystem::create_symlink(full + "/" + FileName(library), folder + "/" + FileName(library));
      }
    }
  }
#ifdef QB_HAVE_FFMPEG61
  // Generation 61 alone, both generations, and 61 lacking one function beside a whole 59.
  for (const char* folder : {"gen61", "both", "gen61_lacking"})
  {
    const std::string path = s_dir->Join(folder);
    std::filesystem::create_directory(path);
    for (const StubLibrary& library : StubLibraries61())
    {
      // The name is passed for all five libraries, but only avutil has that function, so the other
      // four come out whole.
      if (!BuildStub(path, library, (std::string_view(folder) == "gen61_lacking") ? "av_opt_set_chlayout" : nullptr))
        return s_root;
    }
    // "gen61" gets no 59 libraries, so a successful load there can only come from generation 61.
    if (std::string_view(folder) != "gen61")
    {
      for (const StubLibrary& library : StubLibraries59())
        std::filesystem::create_symlink(full + "/" + FileName(library), path + "/" + FileName(library));
    }
  }
#endif
  // Set only after every folder is complete: a non-empty root, here or in the environment, means
  // that all stubs are in place.
  s_root = s_dir->path();
  setenv(STUB_ROOT_VARIABLE, s_root.c_str(), 1);
  return s_root;
}

// RTLD_NOLOAD never maps anything; it gives a handle only if the library is already in the
// process. That handle adds a reference, which dlclose gives back so the question does not keep
// the library loaded.
bool IsLoaded(const std::string& soname)
{
  void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle)
    dlclose(handle);
  return (handle != nullptr);
}

// The names of generation 59 in opening order, used both as the expected sequence and as the list
// to probe for leftovers.
std::vector<std::string> AllFileNames()
{
  std::vector<std::string> names;
  for (const StubLibrary& library : StubLibraries())
    names.push_back(FileName(library));
  return names;
}

// Runs the checks in a fresh process; its exit code carries whether they held, its output what failed.
template<typename Checks>
void RunAlone(Checks&& checks)
{
  // A failed ASSERT inside the checks returns only from the lambda, so control still comes back
  // here and the failure reaches the exit code.
  checks();
  // _Exit runs no destructors or exit handlers and need not flush stdio, so the failure messages
  // must be pushed out first.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

class MediaCaptureFFmpegLoaderTest : public ::testing::Test
{
protected:
  // The threadsafe style starts the program anew and runs the test again up to the matching
  // EXPECT_EXIT. A plain fork would instead inherit whatever the parent had already loaded.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void TearDown() override { DynamicLibrarySeams::SetFolder({}); }
};

TEST_F(MediaCaptureFFmpegLoaderTest, WithoutFFmpegEveryRequestFailsAndTriesAgain)
{
  EXPECT_EXIT(RunAlone(
                  []()
                  {
                    TempDir empty;
                    DynamicLibrarySeams::SetFolder(empty.path());
                    ScopedLogLevel level(LOGLEVEL_INFO);
                    ScopedLogRecorder log;

                    Error error;
                    EXPECT_EQ(MediaCapture::Create(MediaCaptureBackend::FFmpeg, &error), nullptr);
                    EXPECT_EQ(error.GetDescription(), NOT_FOUND);
                    // Each row fails on its first library and opens nothing more.
                    EXPECT_EQ(DynamicLibrarySeams::GetOpened(), FIRST_LIBRARIES);

                    // The list calls take no Error argument, so their failure is looked for in the
                    // log.
                    EXPECT_TRUE(MediaCapture::GetContainerList(MediaCaptureBackend::FFmpeg).empty());
                    const std::optional<ScopedLogRecorder::Message> logged = log.Find(NOT_FOUND);
                    ASSERT_TRUE(logged.has_value());
                    EXPECT_EQ(logged->level, LOGLEVEL_ERROR);
                    EXPECT_TRUE(MediaCapture::GetVideoCodecList(MediaCaptureBackend::FFmpeg, "mp4").empty());
                    EXPECT_TRUE(MediaCapture::GetAudioCodecList(MediaCaptureBackend::FFmpeg, nullptr).empty());

                    Error again;
                    EXPECT_EQ(MediaCapture::Create(MediaCaptureBackend::FFmpeg, &again), nullptr);
                    EXPECT_EQ(again.GetDescription(), NOT_FOUND);
                    // Five requests were made: two Create calls and three list calls. With both
                    // generations compiled in, each opens two first libraries, which gives 10
                    // entries; with one generation it is 5.
                    EXPECT_EQ(DynamicLibrarySeams::GetOpened().size(), 5 * FIRST_LIBRARIES.size())
                        << "each request tried the rows again";
                    EXPECT_FALSE(log.Find("Using FFmpeg with libavcodec 59.").has_value());
                  }),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(MediaCaptureFFmpegLoaderTest, StubSetsOfGeneration59)
{
  ASSERT_FALSE(StubRoot().empty()) << "the stub libraries were not built";

  for (const StubCase& c : STUB_CASES)
  {
    SCOPED_TRACE(c.folder);
    EXPECT_EXIT(RunAlone(
                    [&c]()
                    {
                      DynamicLibrarySeams::SetFolder(StubRoot() + "/" + c.folder);
                      ScopedLogLevel level(LOGLEVEL_INFO);
                      ScopedLogRecorder log;

                      Error error;
                      // Calls the generation directly, before MediaCapture is involved, so that
                      // the opened names below belong to this one attempt.
                      EXPECT_EQ(MediaCaptureFFmpeg59::Load(&error), c.loads);
                      if (!c.loads)
                      {
                        EXPECT_EQ(error.GetDescription(), GENERATION_NOT_FOUND);
                      }
                      std::vector<std::string> expected_opened = AllFileNames();
                      if (c.without_library)
                      {
                        // Opening stops at the missing library.
                        const auto& libraries = StubLibraries();
                        const size_t missing =
                            static_cast<size_t>(std::find_if(libraries.begin(), libraries.end(),
                                                             [&c](const StubLibrary& l) {
                                                               return std::string_view(l.name) == c.without_library;
                                                             }) -
                                                libraries.begin());
                        // The failed open is recorded too, hence the added 1. Without swscale, at
                        // index 3, four names are expected; without avcodec, at index 1, two. A
                        // missing function shortens nothing: all five libraries are opened even
                        // when the gap is in the first.
                        expected_opened.resize(missing + 1);
                      }
                      EXPECT_EQ(DynamicLibrarySeams::GetOpened(), expected_opened);

                      // After a failed load none may stay mapped, including those that opened
                      // without trouble before the failure.
                      for (const std::string& name : AllFileNames())
                        EXPECT_EQ(IsLoaded(name), c.loads) << name;

                      std::unique_ptr<MediaCapture> first = MediaCapture::Create(MediaCaptureBackend::FFmpeg, &error);
                      std::unique_ptr<MediaCapture> second;
                      if (c.loads)
                      {
                        EXPECT_NE(first, nullptr) << error.GetDescription();
                        second = MediaCapture::Create(MediaCaptureBackend::FFmpeg, &error);
                        EXPECT_NE(second, nullptr) << error.GetDescription();
                        // Loaded once; a newer row first fails on its first library.
                        EXPECT_EQ(DynamicLibrarySeams::GetOpened().size(), 4 + FIRST_LIBRARIES.size()) << "loaded once";
                        const std::vector<ScopedLogRecorder::Message> messages = log.GetMessages();
                        EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                                [](const ScopedLogRecorder::Message& m)
                                                { return m.text == "Using FFmpeg with libavcodec 59."; }),
                                  1);
                        EXPECT_EQ(MediaCapture::GetContainerList(MediaCaptureBackend::FFmpeg).size(), 6u);
                      }
                      else
                      {
                        EXPECT_EQ(error.GetDescription(), NOT_FOUND);
                        EXPECT_EQ(first, nullptr);
                        EXPECT_FALSE(log.Find("Using FFmpeg with libavcodec 59.").has_value());
                        // Asks the generation once more after Create has failed too, so an earlier
                        // failure must not be taken for a finished load.
                        Error again;
                        EXPECT_FALSE(MediaCaptureFFmpeg59::Load(&again));
                        EXPECT_EQ(again.GetDescription(), GENERATION_NOT_FOUND);
                      }
                    }),
                ::testing::ExitedWithCode(0), "");
  }
}

#ifdef QB_HAVE_FFMPEG61
TEST_F(MediaCaptureFFmpegLoaderTest, StubSetsOfGeneration61)
{
  // Only the loading can be tried here: Debian 12 cannot run Debian 13's FFmpeg 7.1 libraries.
  ASSERT_FALSE(StubRoot().empty()) << "the stub libraries were not built";
  struct Case
  {
    const char* folder;
    int chosen;
  };
  // "both" shows that the newer generation wins when each is complete; "gen61_lacking" shows the
  // fallback to 59.
  static constexpr Case cases[] = {{"gen61", 61}, {"both", 61}, {"gen61_lacking", 59}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.folder);
    EXPECT_EXIT(RunAlone(
                    [&c]()
                    {
                      DynamicLibrarySeams::SetFolder(StubRoot() + "/" + c.folder);
                      ScopedLogLevel level(LOGLEVEL_INFO);
                      ScopedLogRecorder log;

                      Error error;
                      std::unique_ptr<MediaCapture> cap = MediaCapture::Create(MediaCaptureBackend::FFmpeg, &error);
                      EXPECT_NE(cap, nullptr) << error.GetDescription();
                      EXPECT_TRUE(log.Find(fmt::format("Using FFmpeg with libavcodec {}.", c.chosen)).has_value());
                      // Exactly one generation may remain mapped, so the fallback must have
                      // released the 61 libraries it opened.
                      EXPECT_EQ(IsLoaded("libavcodec.so.61"), c.chosen == 61);
                      EXPECT_EQ(IsLoaded("libavcodec.so.59"), c.chosen == 59);

                      std::vector<std::string> opened;
                      for (const StubLibrary& library : StubLibraries61())
                        opened.push_back(FileName(library));
                      // The fallback opens all five 61 libraries, finds the function missing, and
                      // then opens the five of 59: ten names, newer ones first. Otherwise the list
                      // ends after the first five.
                      if (c.chosen == 59)
                      {
                        for (const StubLibrary& library : StubLibraries59())
                          opened.push_back(FileName(library));
                      }
                      EXPECT_EQ(DynamicLibrarySeams::GetOpened(), opened);

                      if (c.chosen == 59)
                      {
                        // Generation 59 being in use must not make 61 count as loaded, and its
                        // error names its own five majors.
                        Error again;
                        EXPECT_FALSE(MediaCaptureFFmpeg61::Load(&again));
                        EXPECT_EQ(again.GetDescription(), "FFmpeg with libavcodec 61, libavformat 61, libavutil 59, "
                                                          "libswscale 8 and libswresample 5 was not found.");
                      }
                    }),
                ::testing::ExitedWithCode(0), "");
  }
}
#endif
} // namespace
