#include "util/cd_image/cue_parser.h"

#include "common/error.h"

#include "support/log_recorder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace
{

using Position = CDImage::Position;

struct ParseResult
{
  bool ok;
  std::string error;
};

ParseResult Parse(CueParser::File& file, const std::string& text)
{
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> fp(fmemopen(const_cast<char*>(text.data()), text.size(), "rb"),
                                                     &std::fclose);
  if (text.empty())
    fp.reset(std::tmpfile());
  Error error;
  const bool ok = file.Parse(fp.get(), &error);
  return {ok, error.GetDescription()};
}

struct ErrorCase
{
  const char* name;
  const char* sheet;
  const char* error;
};

class CueParserErrors : public ::testing::TestWithParam<ErrorCase>
{
};

TEST_P(CueParserErrors, ReportTheLineAndMessage)
{
  CueParser::File file;
  ScopedLogRecorder log;
  const ParseResult result = Parse(file, GetParam().sheet);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, GetParam().error);
  EXPECT_TRUE(log.Contains(GetParam().error));
}

#define FILE1 "FILE \"game.bin\" BINARY\n"

INSTANTIATE_TEST_SUITE_P(
    Sheets, CueParserErrors,
    ::testing::Values(
        ErrorCase{"Track0", FILE1 "TRACK 00 AUDIO\n", "Cue parse error at line 2: Invalid track number 0"},
        ErrorCase{"Track100", FILE1 "TRACK 100 AUDIO\n", "Cue parse error at line 2: Invalid track number 100"},
        ErrorCase{"TrackNotANumber", FILE1 "TRACK xx AUDIO\n", "Cue parse error at line 2: Invalid track number 0"},
        ErrorCase{"TrackMissing", FILE1 "TRACK\n", "Cue parse error at line 2: Missing track number"},
        ErrorCase{"Mp3", "FILE \"x\" MP3\n", "Cue parse error at line 1: Only BINARY and WAVE files are supported"},
        ErrorCase{"NoFileType", "FILE \"x\"\n", "Cue parse error at line 1: Only BINARY and WAVE files are supported"},
        ErrorCase{"NoFileName", "FILE\n", "Cue parse error at line 1: Missing filename"},
        ErrorCase{"EmptyFileName", "FILE \"\" BINARY\n", "Cue parse error at line 1: Missing filename"},
        ErrorCase{"BadMode", FILE1 "TRACK 01 MODE3/2352 junk\n",
                  "Cue parse error at line 2: Invalid mode: 'MODE3/2352'"},
        ErrorCase{"Index100", FILE1 "TRACK 01 AUDIO\nINDEX 100 00:00:00\n",
                  "Cue parse error at line 3: Invalid index number 100"},
        ErrorCase{"IndexNotANumber", FILE1 "TRACK 01 AUDIO\nINDEX one 00:00:00\n",
                  "Cue parse error at line 3: Invalid index number -1"},
        ErrorCase{"DuplicateIndex", FILE1 "TRACK 01 AUDIO\nINDEX 01 00:00:00\nINDEX 01 00:01:00\n",
                  "Cue parse error at line 4: Duplicate index 1"},
        ErrorCase{"TwoFieldLocation", FILE1 "TRACK 01 AUDIO\nINDEX 01 00:02\n",
                  "Cue parse error at line 3: Invalid index location '00:02'"},
        ErrorCase{"SecondsTooHigh", FILE1 "TRACK 01 AUDIO\nINDEX 01 00:61:00 trailing\n",
                  "Cue parse error at line 3: Invalid index location '00:61:00'"},
        ErrorCase{"MissingLocation", FILE1 "TRACK 01 AUDIO\nINDEX 01\n",
                  "Cue parse error at line 3: Missing index location"},
        ErrorCase{"IndexWithoutTrack", FILE1 "INDEX 01 00:00:00\n",
                  "Cue parse error at line 2: Setting index without track"},
        ErrorCase{"UnknownCommand", FILE1 "CDG and the rest of the line\n",
                  "Cue parse error at line 2: Invalid command 'CDG'"},
        ErrorCase{"TrackBeforeFile", "REM hello\nTRACK 01 AUDIO\n",
                  "Cue parse error at line 2: Starting a track declaration without a file set"},
        ErrorCase{"LastTrackWithoutIndex1",
                  FILE1 "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 00 00:10:00\n",
                  "Cue parse error at line 6: Track 2 is missing index 1"},
        ErrorCase{"IndicesOutOfOrder", FILE1 "TRACK 01 AUDIO\nINDEX 01 00:05:00\nINDEX 02 00:04:00\n",
                  "Cue parse error at line 5: Index 1 is after index 2 in track 1"},
        ErrorCase{"TwoPregaps", FILE1 "TRACK 01 AUDIO\nPREGAP 00:02:00\nPREGAP 00:02:00\n",
                  "Cue parse error at line 4: Pregap already specified for track 1"},
        ErrorCase{"BadPregap", FILE1 "TRACK 01 AUDIO\nPREGAP x\n",
                  "Cue parse error at line 3: Invalid pregap location 'x'"},
        ErrorCase{"PregapWithoutTrack", FILE1 "PREGAP 00:02:00\n",
                  "Cue parse error at line 2: Setting pregap without track"},
        ErrorCase{"FlagsWithoutTrack", FILE1 "FLAGS DCP\n",
                  "Cue parse error at line 2: Flags command outside of track"},
        ErrorCase{"TrackStartsGoBack", FILE1 "TRACK 01 AUDIO\nINDEX 01 00:05:00\nTRACK 02 AUDIO\nINDEX 01 00:04:00\n",
                  "Cue parse error at line 6: Track 1 start greater than track 2 start"},
        // The second track's pregap reaches back before the first track's start.
        ErrorCase{"PregapBeforePreviousStart",
                  FILE1 "TRACK 01 AUDIO\nINDEX 01 00:05:00\nTRACK 02 AUDIO\nINDEX 00 00:04:00\nINDEX 01 00:06:00\n",
                  "Cue parse error at line 7: Track 1 start greater than track 2 start"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(CueParser, TwoTracksInOneFileGetLengthsFromTheNextFirstIndex)
{
  CueParser::File file;
  const ParseResult result = Parse(file, "FILE \"game.bin\" BINARY\n"
                                         "  TRACK 01 MODE2/2352\n"
                                         "    INDEX 01 00:00:00\n"
                                         "  TRACK 02 AUDIO\n"
                                         "    INDEX 00 00:58:00\n"
                                         "    INDEX 01 01:00:00\n"
                                         "  TRACK 03 AUDIO\n"
                                         "    INDEX 01 01:30:00\n");
  ASSERT_TRUE(result.ok) << result.error;
  const CueParser::Track* t1 = file.GetTrack(1);
  const CueParser::Track* t2 = file.GetTrack(2);
  const CueParser::Track* t3 = file.GetTrack(3);
  ASSERT_TRUE(t1 && t2 && t3);
  EXPECT_EQ(t1->mode, CDImage::TrackMode::Mode2Raw);
  EXPECT_EQ(t1->file, "game.bin");
  EXPECT_EQ(t1->file_format, CueParser::FileFormat::Binary);
  ASSERT_TRUE(t1->length.has_value());
  EXPECT_EQ(*t1->length, (Position{0, 58, 0})); // up to track 2's index 0
  ASSERT_TRUE(t2->length.has_value());
  EXPECT_EQ(*t2->length, (Position{0, 30, 0})); // from its index 1 to track 3's index 1
  EXPECT_FALSE(t3->length.has_value());
  EXPECT_EQ(t2->start, (Position{1, 0, 0}));
  ASSERT_NE(t2->GetIndex(0), nullptr);
  EXPECT_EQ(*t2->GetIndex(0), (Position{0, 58, 0}));
  EXPECT_EQ(file.GetTrack(4), nullptr);
}

TEST(CueParser, AcceptedForms)
{
  CueParser::File file;
  ScopedLogRecorder log;
  const ParseResult result = Parse(file, "REM COMMENT \"x\"\n"
                                         "\n"
                                         "   \t \n"
                                         "CATALOG 0000000000000\n"
                                         "TITLE \"A Game\"\n"
                                         "file \"My Game (Track 1).bin\" binary\n"
                                         "track 1 mode1/2048\n"
                                         "  flags dcp PRE 4ch SCMS odd\n"
                                         "  index 01 00:60:75\n"
                                         "  POSTGAP 00:02:00\n"
                                         "FILE track2.wav WAVE\n"
                                         "TRACK 02 AUDIO\n"
                                         "  PREGAP 00:02:00\n"
                                         "  INDEX 00 00:00:00\n"
                                         "  INDEX 01 00:02:00\n"
                                         "TRACK 3 AUDIO\n"
                                         "  PREGAP 00:00:00\n"
                                         "  INDEX 01 00:05:00\n");
  ASSERT_TRUE(result.ok) << result.error;
  const CueParser::Track* t1 = file.GetTrack(1);
  ASSERT_TRUE(t1);
  EXPECT_EQ(t1->file, "My Game (Track 1).bin");
  EXPECT_EQ(t1->mode, CDImage::TrackMode::Mode1);
  EXPECT_EQ(t1->flags, 0x0F);
  EXPECT_EQ(t1->start.ToLBA(), 4575u);
  EXPECT_TRUE(log.Contains("Unknown track flag 'odd'"));
  EXPECT_TRUE(log.Contains("Ignoring 'POSTGAP' command"));

  // A FILE line after TRACK 1 leaves track 1's file alone; tracks in different files get no length.
  EXPECT_FALSE(t1->length.has_value());
  const CueParser::Track* t2 = file.GetTrack(2);
  ASSERT_TRUE(t2);
  EXPECT_EQ(t2->file, "track2.wav");
  EXPECT_EQ(t2->file_format, CueParser::FileFormat::Wave);
  EXPECT_FALSE(t2->zero_pregap.has_value());
  EXPECT_TRUE(log.Contains("Zero pregap and index 0 specified in track 2, ignoring zero pregap"));
  ASSERT_TRUE(file.GetTrack(3) && file.GetTrack(3)->zero_pregap.has_value());
  EXPECT_EQ(*file.GetTrack(3)->zero_pregap, (Position{0, 0, 0}));
}

TEST(CueParser, TokenMatchIsExactIgnoringCase)
{
  EXPECT_TRUE(CueParser::TokenMatch("binary", "BINARY"));
  EXPECT_FALSE(CueParser::TokenMatch("BINARYX", "BINARY"));
  EXPECT_FALSE(CueParser::TokenMatch("BIN", "BINARY"));
}

TEST(CueParser, AnEmptySheetHasNoTracks)
{
  CueParser::File file;
  const ParseResult result = Parse(file, "");
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(file.GetTracks().empty());
}

} // namespace
