// A task names files; ffmpeg opens what it makes of those names. Through the
// exports with the real ffmpeg:
// - a name ffmpeg would open as something else than a plain file written in
//   one piece (another protocol, a muxer that writes further files, a link to
//   another output) is refused when the task is given: 6510, a log line that
//   names it with the reason, and no file of the folder touched;
// - an input read through a protocol wrapper, a list, a playlist or a lavfi
//   movie source is read as ffmpeg reads it, so the command that would write
//   one of the files behind it is refused and the file stays;
// - the same inputs with an output elsewhere still run.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QelApi/engine/engine_test_util.h"
#include "qelapi.h"
#include "support/task_events.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;

// The fixture of the end-to-end cases: before each test the base makes the engine, then two
// one-second clips are written into the test's own folder, in.mp4 and victim.mp4; lists and
// playlists point at victim.mp4, but no case names it as an output.
class FFmpegOpensTest : public EngineTaskTest {
 public:
  // A file of the test's folder.
  std::string f(const std::string& name) const { return dir_.file(name); }
  const std::string& folder() const { return dir_.path(); }

  // dir_ belongs to the base class and is built before these members, so f() already has a folder
  // when these paths are fixed; SetUp writes the clips later.
  const std::string in = f("in.mp4");
  const std::string victim = f("victim.mp4");

 protected:
  void SetUp() override {
    // The engine and the callback recording come first; the clips are then made with the tool
    // helpers, not through the engine.
    EngineTaskTest::SetUp();
    makeClip(in, clipOf(1.0));
    makeClip(victim, clipOf(1.0));
  }

  // Runs the task to its completion; its last report.
  StateReport run(const std::string& request) { return runTask(handle_, request); }
};

// One operation that scales a single input to 80x60 into a single output. prevOp travels with the
// input item; the lavfi cases pass "-f lavfi" through it.
std::string scale(const std::string& input, const std::string& output, const std::string& prevOp = "") {
  return taskOperation({ioItem(1, input, prevOp)}, "-vf scale=80:60", {ioItem(1, output)});
}

// ---- Refused when the task is given ----------------------------------------------

struct RefusedCase {
  // Printed by PrintTo and used as the generated test name, so it must be a valid gtest name with
  // no spaces.
  const char* name;
  // Makes the folder's extra files and returns the request; `refused` is set
  // to the name the log line must give.
  std::function<std::string(FFmpegOpensTest&, std::string& refused)> request;
};

// With this overload gtest prints a case by its name rather than by the bytes of its
// std::function.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// Both lists of cases below instantiate this one suite, so every refused name goes through the
// same three checks.
class RefusedNameTest : public FFmpegOpensTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedNameTest, IsRefusedBeforeAnythingRuns) {
  std::string refused;
  // The builder may make files of its own (a segment, a link, a manifest), so the snapshot is
  // taken after it; those files are part of the state that must stay.
  const std::string request = GetParam().request(*this, refused);
  const std::map<std::string, std::string> before = folderSnapshot(dir_.path());
  // The log file is shared by the whole test program, so the count is taken now and the test
  // expects exactly one more matching line afterwards.
  const int logged = countInLog("refused: " + refused);

  const uint64_t id = nextTaskId();
  const int result = submitTask(handle_, id, request);
  // A request that is wrongly accepted is waited for, so that the snapshot below sees everything
  // the task did and no task outlives the fixture.
  if (result == 0) taskEvents().waitForCompletion(id);

  EXPECT_EQ(result, QEL_ERR_INVALID_PARAMS) << request;
  EXPECT_EQ(countInLog("refused: " + refused), logged + 1) << "no log line names " << refused;
  // Any file created, removed or changed in the folder makes the two snapshots differ.
  EXPECT_TRUE(folderSnapshot(dir_.path()) == before) << "a file of the folder was written";
}

INSTANTIATE_TEST_SUITE_P(
    Names, RefusedNameTest,
    testing::Values(
        RefusedCase{"TeeOverTheInput",
                    [](FFmpegOpensTest& test, std::string& refused) {
                      // A tee output whose second leg is the task's own input; the log must name
                      // the whole tee string.
                      refused = "tee:" + test.f("out.mkv") + "|" + test.in;
                      return taskRequest({scale(test.in, refused)});
                    }},
        RefusedCase{"TeeOverAnEarlierResult",
                    [](FFmpegOpensTest& test, std::string& refused) {
                      // Here the second leg is o.mkv, which the first operation of the same task
                      // writes.
                      refused = "tee:" + test.f("o2.mkv") + "|" + test.f("o.mkv");
                      return taskRequest({scale(test.in, test.f("o.mkv")), scale(test.in, refused)});
                    }},
        RefusedCase{"PipeProtocol",
                    [](FFmpegOpensTest& test, std::string& refused) {
                      // pipe:1 makes ffmpeg write to its standard output instead of a file.
                      refused = "pipe:1";
                      return taskRequest({scale(test.in, refused)});
                    }},
        RefusedCase{"HlsPlaylistOutput",
                    [](FFmpegOpensTest& test, std::string& refused) {
                      // The .m3u8 name makes ffmpeg pick the hls muxer, which writes segments
                      // beside the playlist; x0.ts stands where the first one would go.
                      writeFile(test.f("x0.ts"), "a segment of the user's");
                      refused = test.f("x.m3u8");
                      return taskRequest({scale(test.in, refused)});
                    }},
        RefusedCase{"HlsPlaylistOutputOverItsInput",
                    [](FFmpegOpensTest& test, std::string& refused) {
                      // This time the would-be segment is the input itself.
                      makeClip(test.f("x0.ts"), clipOf(1.0));
                      refused = test.f("x.m3u8");
                      return taskRequest({scale(test.f("x0.ts"), refused)});
                    }},
        RefusedCase{"DashManifestOutput",
                    [](FFmpegOpensTest& test, std::string& refused) {
                      // The .mpd name picks the dash muxer; init-stream0.m4s stands where its
                      // first init segment would go.
                      writeFile(test.f("init-stream0.m4s"), "a segment of the user's");
                      refused = test.f("o.mpd");
                      return taskRequest({scale(test.in, refused)});
                    }},
        RefusedCase{"HlsFormatOption",
                    [](FFmpegOpensTest& test, std::string& refused) {
                      // The name looks plain, so the refusal has to come from the -f hls in the
                      // transform.
                      refused = test.f("o.mkv");
                      return taskRequest({taskOperation({ioItem(1, test.in)}, "-f hls", {ioItem(1, refused)})});
                    }},
        RefusedCase{"SegmentFormatOption",
                    [](FFmpegOpensTest& test, std::string& refused) {
                      // The segment muxer writes one file for each segment it cuts.
                      refused = test.f("o%d.mkv");
                      return taskRequest({taskOperation({ioItem(1, test.in)}, "-f segment", {ioItem(1, refused)})});
                    }},
        RefusedCase{"TeeFormatOption",
                    [](FFmpegOpensTest& test, std::string& refused) {
                      // With -f tee the output value is a list of legs, one of which is the input.
                      refused = test.f("o.mkv") + "|" + test.in;
                      return taskRequest({taskOperation({ioItem(1, test.in)}, "-c copy -f tee", {ioItem(1, refused)})});
                    }},
        // The format in the other spellings ffmpeg takes.
        RefusedCase{"HlsFormatWithAStreamSpecifier",
                    [](FFmpegOpensTest& test, std::string& refused) {
                      // The segments are sent to a folder of their own, so the refusal comes from
                      // the muxer spelled as -f:v and not from where its files would land.
                      fs::create_directory(test.f("elsewhere"));
                      refused = test.f("o.mkv");
                      return taskRequest({taskOperation(
                          {ioItem(1, test.in)}, "-f:v hls -hls_segment_filename \"" + test.f("elsewhere") + "/seg%d.ts\"",
                          {ioItem(1, refused)})});
                    }},
        RefusedCase{"TeeFormatWithAStreamSpecifier",
                    [](FFmpegOpensTest& test, std::string& refused) {
                      fs::create_directory(test.f("x"));
                      // A tee slave option before the second leg; the whole value is the name the
                      // log must give.
                      refused = test.f("v.mp4") + "|[onfail=ignore]" + test.f("x/b.mp4");
                      return taskRequest(
                          {taskOperation({ioItem(1, test.in)}, "-map 0:v -frames:v 5 -f:v tee", {ioItem(1, refused)})});
                    }},
        RefusedCase{"SegmentFormatAsATarget",
                    [](FFmpegOpensTest& test, std::string& refused) {
                      // -target sets a format of its own; a -f:a segment given after it must still
                      // be found.
                      refused = test.f("o%d.mkv");
                      return taskRequest(
                          {taskOperation({ioItem(1, test.in)}, "-target pal-dvd -f:a segment", {ioItem(1, refused)})});
                    }},
        RefusedCase{"DanglingLinkToAnotherOutput",
                    [](FFmpegOpensTest& test, std::string& refused) {
                      // A relative link to o.mkv, which does not exist yet when the task is given;
                      // it would resolve to the first operation's output once that runs.
                      fs::create_symlink("o.mkv", test.f("lnk.mkv"));
                      refused = test.f("lnk.mkv");
                      return taskRequest({scale(test.in, test.f("o.mkv")), scale(test.in, refused)});
                    }},
        RefusedCase{"LinkToTheInput",
                    [](FFmpegOpensTest& test, std::string& refused) {
                      // The output name is a link that leads to in.mp4, the same operation's
                      // input.
                      fs::create_symlink("in.mp4", test.f("lnk.mp4"));
                      refused = test.f("lnk.mp4");
                      return taskRequest({scale(test.in, refused)});
                    }},
        RefusedCase{"InputThroughAnotherProtocol",
                    [](FFmpegOpensTest& test, std::string& refused) {
                      // An input read over http rather than from a file in the folder.
                      refused = "http://127.0.0.1:9/in.mp4";
                      return taskRequest({scale(refused, test.f("o.mkv"))});
                    }},
        RefusedCase{"DashManifestInput",
                    [](FFmpegOpensTest& test, std::string& refused) {
                      refused = test.f("in.mpd");
                      // A manifest with no periods; the refusal must not depend on what it lists.
                      writeFile(refused,
                                "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" "
                                "profiles=\"urn:mpeg:dash:profile:isoff-live:2011\"></MPD>\n");
                      return taskRequest({scale(refused, test.f("o.mkv"))});
                    }}),
    [](const testing::TestParamInfo<RefusedCase>& param_info) { return std::string(param_info.param.name); });

// Picture names that ffmpeg's picture writer would take otherwise than the
// guard: a name longer than it holds is cut ("file:/proc/self/fd/3/" and the
// file name: a file name of more than 1002 bytes, its frame number filled
// in); it fills every frame-number field, and cuts one wider than 19
// characters.
std::string picture(const std::string& input, const std::string& transform, const std::string& output) {
  // transform may be empty; only the output name and the options decide whether the picture writer
  // is used.
  return taskRequest({taskOperation({ioItem(1, input)}, transform, {ioItem(1, output)})});
}

// A second set of parameters for the same suite, under the PictureNames prefix.
INSTANTIATE_TEST_SUITE_P(PictureNames, RefusedNameTest,
                         testing::Values(RefusedCase{"LongSnapshot",
                                                     [](FFmpegOpensTest& test, std::string& refused) {
                                                       // 1000 bytes of 'w' plus "_snapshot.png" make a
                                                       // 1013-byte file name, past the 1002 bytes left
                                                       // after the 21-byte staged prefix.
                                                       refused = test.f(std::string(1000, 'w') + "_snapshot.png");
                                                       return picture(test.in, "-frames:v 1", refused);
                                                     }},
                                         RefusedCase{"LongSnapshotWithoutTransform",
                                                     [](FFmpegOpensTest& test, std::string& refused) {
                                                       refused = test.f(std::string(1000, 'w') + "_snapshot.png");
                                                       // The same name with no options: the .png extension
                                                       // alone selects the picture writer.
                                                       return picture(test.in, "", refused);
                                                     }},
                                         RefusedCase{"LongSequence",
                                                     [](FFmpegOpensTest& test, std::string& refused) {
                                                       refused = test.f(std::string(990, 'w') + "_%03d.png");
                                                       return picture(test.in, "", refused);
                                                     }},
                                         RefusedCase{"LongSnapshotForcedWithAStreamSpecifier",
                                                     [](FFmpegOpensTest& test, std::string& refused) {
                                                       // The .mp4 name would not select the picture writer;
                                                       // the -f:v image2 spelling does, and the 1013-byte
                                                       // name is refused as above.
                                                       refused = test.f(std::string(1000, 'w') + "_snapshot.mp4");
                                                       return picture(test.in, "-frames:v 1 -f:v image2", refused);
                                                     }},
                                         RefusedCase{"TwoFrameNumberFields",
                                                     [](FFmpegOpensTest& test, std::string& refused) {
                                                       // Two %d fields in one name, which the picture
                                                       // writer would both fill.
                                                       refused = test.f("a%d%d.png");
                                                       return picture(test.in, "-frames:v 3", refused);
                                                     }},
                                         RefusedCase{"FrameNumberFieldTooWide",
                                                     [](FFmpegOpensTest& test, std::string& refused) {
                                                       // A 30-character field, wider than the 19 characters
                                                       // the writer keeps.
                                                       refused = test.f("w%30d.png");
                                                       return picture(test.in, "-frames:v 3", refused);
                                                     }}),
                         [](const testing::TestParamInfo<RefusedCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// ---- Read as ffmpeg reads them ----------------------------------------------------

struct ReadThroughCase {
  // Used both as the test name and by PrintTo.
  const char* name;
  // Makes the folder's extra files and returns the input's value and prevOp.
  std::function<std::pair<std::string, std::string>(FFmpegOpensTest&)> input;
  // The file behind the input that the first run writes over.
  const char* behind;
};

// As above, a case prints by its name.
void PrintTo(const ReadThroughCase& c, std::ostream* os) { *os << c.name; }

class ReadThroughTest : public FFmpegOpensTest, public testing::WithParamInterface<ReadThroughCase> {};

// Writing behind the input must fail in the task's final report with a detail that names the file,
// while a second run of the same input into another file must succeed; this shows the refusal came
// from the clash, not from the form of the input.
TEST_P(ReadThroughTest, TheFileBehindIsNeverWrittenAndOtherOutputsRun) {
  const auto [input, prevOp] = GetParam().input(*this);
  const std::string behind = f(GetParam().behind);
  // The bytes are read before anything runs and compared afterwards; a write that left the same
  // bytes would go unnoticed.
  const std::string bytes = readFile(behind);

  const StateReport refused = run(taskRequest({scale(input, behind, prevOp)}));
  EXPECT_TRUE(refused.error) << refused.text;
  // Here the task is accepted and the refusal arrives in the report's errorDetail, not as a submit
  // error.
  EXPECT_NE(refused.errorDetail.find("refused: " + behind), std::string::npos) << refused.text;
  // A refused operation lists no outputs.
  EXPECT_TRUE(refused.outputs.empty()) << refused.text;
  EXPECT_TRUE(readFile(behind) == bytes) << behind << " was written";

  const std::string out = f("elsewhere.mkv");
  const StateReport ran = run(taskRequest({scale(input, out, prevOp)}));
  EXPECT_FALSE(ran.error) << ran.text;
  const ProbeInfo written = probe(out);
  // A width of 80 shows the scale ran on what the input yielded; the duration allows 0.5 seconds
  // around the one-second clip.
  EXPECT_EQ(written.width, 80) << written.error;
  EXPECT_NEAR(written.duration, 1.0, 0.5) << written.error;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ReadThroughTest,
    testing::Values(ReadThroughCase{"SubfileWithAnySeparator",
                                    [](FFmpegOpensTest& test) {
                                      // The subfile protocol's options written with extra
                                      // separators; the file it reads is still in.mp4.
                                      return std::pair{"subfile,:start:0:end:0:::" + test.f("in.mp4"), std::string()};
                                    },
                                    "in.mp4"},
                    ReadThroughCase{"SubfileInAConcatfList",
                                    [](FFmpegOpensTest& test) {
                                      // concatf reads a list of names, one per line, and opens
                                      // each as its own URL; the single line is again a subfile of
                                      // in.mp4.
                                      writeFile(test.f("l.txt"), "subfile,:start:0:end:0:::" + test.f("in.mp4") + "\n");
                                      return std::pair{"concatf:" + test.f("l.txt"), std::string()};
                                    },
                                    "in.mp4"},
                    ReadThroughCase{"FfconcatListFoundByContent",
                                    [](FFmpegOpensTest& test) {
                                      // The name's extension is not what matters: the first line
                                      // marks the file as an ffconcat list, and victim.mp4 is
                                      // resolved against the list's folder.
                                      writeFile(test.f("list.ffconcat"), "ffconcat version 1.0\nfile victim.mp4\n");
                                      return std::pair{test.f("list.ffconcat"), std::string()};
                                    },
                                    "victim.mp4"},
                    ReadThroughCase{"HlsPlaylistFoundByContent",
                                    [](FFmpegOpensTest& test) {
                                      // A one-segment HLS playlist that the #EXTM3U header marks
                                      // as such; its only segment is victim.mp4.
                                      writeFile(
                                          test.f("pl.m3u8"),
                                          "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1,\nvictim.mp4\n#EXT-X-ENDLIST\n");
                                      return std::pair{test.f("pl.m3u8"), std::string()};
                                    },
                                    "victim.mp4"},
                    ReadThroughCase{"LavfiMovieSource",
                                    [](FFmpegOpensTest& test) {
                                      // The movie filter's first argument is the file it opens;
                                      // "-f lavfi" as prevOp makes the input a filter graph.
                                      return std::pair{"movie=" + test.f("in.mp4"), std::string("-f lavfi")};
                                    },
                                    "in.mp4"},
                    ReadThroughCase{"LavfiMovieSourceByKey",
                                    [](FFmpegOpensTest& test) {
                                      // The same source, with the file given by its key.
                                      return std::pair{"movie=filename=" + test.f("in.mp4"), std::string("-f lavfi")};
                                    },
                                    "in.mp4"}),
    [](const testing::TestParamInfo<ReadThroughCase>& param_info) { return std::string(param_info.param.name); });

// The output is the very file the amovie source reads, and the refusal must name it.
TEST_F(FFmpegOpensTest, AnAmovieSourceIsReadAsAnInput) {
  // Sound only: the video scale of the table above has nothing to work on.
  const std::string bytes = readFile(in);
  const StateReport refused =
      run(taskRequest({taskOperation({ioItem(1, "amovie=" + in, "-f lavfi")}, "-af volume=0.5", {ioItem(1, in)})}));
  EXPECT_TRUE(refused.error) << refused.text;
  EXPECT_NE(refused.errorDetail.find("refused: " + in), std::string::npos) << refused.text;
  EXPECT_TRUE(readFile(in) == bytes) << "the amovie source was written";
}

}  // namespace
}  // namespace qel::test
