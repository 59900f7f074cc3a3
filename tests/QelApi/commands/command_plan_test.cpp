// Command plan: ordering producer before consumer, merging chains into one
// command, intermediate files and their clean-up, plans that can never be
// ordered, and planned commands run through the real ffmpeg.
#include "commands/command_plan.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/held_folder.h"
#include "commands/graph_join.h"
#include "QelApi/commands/task_operation_items.h"
#include "common/command_line.h"
#include "common/subprocess.h"
#include "common/text_convert.h"
#include "support/test_support.h"

namespace qel {
namespace {

using test::task::file;
using test::task::intermediate;
using test::task::makeOperation;

namespace fs = std::filesystem;

// Takes the first output value of each operation in list order, so an ordering compares as a plain
// vector; every operation given must have at least one output, as front() is read unchecked.
std::vector<std::string> firstOutputs(const CommandBuilder::OperationList& list) {
  std::vector<std::string> values;
  for (const TaskOperation& operation : list) values.push_back(operation.m_outputs.front().value);
  return values;
}

// Builds the settings makeClip takes; with the defaults a clip is 160x120 and has audio.
test::ClipSpec clip(double seconds, int width = 160, int height = 120, bool audio = true) {
  test::ClipSpec settings;
  settings.seconds = seconds;
  settings.width = width;
  settings.height = height;
  settings.audio = audio;
  return settings;
}

// Runs a planned command the way the runner does, with the real ffmpeg.
CapturedRun runPlanned(const FFmpegCommand& command) {
  // Fixed leading flags: "-y" lets ffmpeg overwrite, "-v error" keeps its output to errors, and
  // "-nostdin" stops it reading the terminal; the planned text follows them.
  std::vector<std::string> argv{test::ffmpegPath(), "-y", "-v", "error", "-nostdin"};
  // The command text begins with a space and quotes its paths, so it is split into arguments by
  // splitCommandLine rather than passed whole.
  for (std::string& arg : splitCommandLine(command.commandLine)) argv.push_back(std::move(arg));
  return runAndCapture(argv, true);
}

TEST(CommandPlan, EmptyTaskGivesNoCommand) {
  CommandBuilder builder;
  // An empty operation list yields no commands at all.
  EXPECT_TRUE(builder.buildCommands({}).empty());
}

TEST(CommandPlan, OneOperationGivesItsCommandText) {
  test::TempDir dir;
  const std::string in = dir.file("in.mp4");
  const std::string out = dir.file("out.mp4");
  test::makeClip(in, clip(1.5));

  CommandBuilder builder;
  // The input item carries "-ss 0.5" as an input option, which the expected line places in front
  // of its -i.
  auto commands = builder.buildCommands({makeOperation({file(in, "-ss 0.5")}, "-vf scale=80:60", {file(out)})});
  ASSERT_EQ(commands.size(), 1u);
  // The -vf of the operation comes out as -filter_complex, and the .mp4 output gets the builder's
  // defaults, faststart and libx264; the double space before -movflags is part of the expected
  // text.
  EXPECT_EQ(
      commands[0].commandLine,
      fmt::format(R"( -ss 0.5 -i "{}" -filter_complex scale=80:60  -movflags +faststart -c:v libx264 "{}")", in, out));
  EXPECT_EQ(commands[0].outputPath, out);
  EXPECT_EQ(commands[0].inputFiles, std::vector<std::string>{in});
  // One operation writing a plain file leaves no intermediate to delete.
  EXPECT_TRUE(builder.intermediateFiles().empty());

  CapturedRun run = runPlanned(commands[0]);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  test::ProbeInfo info = test::probe(out);
  ASSERT_TRUE(info.ok) << info.error;
  EXPECT_EQ(info.width, 80);
  EXPECT_EQ(info.height, 60);
  // A 1.5 second clip read from 0.5 seconds leaves about 1.0 second.
  EXPECT_NEAR(info.duration, 1.0, 0.15);
}

TEST(CommandPlan, ChainThroughIntermediateIsOneCommand) {
  test::TempDir dir;
  const std::string in = dir.file("in.mp4");
  const std::string middle = dir.file("work/part.mkv");
  const std::string out = dir.file("out.mp4");
  test::makeClip(in, clip(1.0));

  const TaskOperation producer = makeOperation({file(in)}, "-vf scale=160:120", {intermediate(middle)});
  const TaskOperation consumer = makeOperation({intermediate(middle)}, "-vf crop=80:60", {file(out)});
  // The same two operations are planned in both orders; the producer must be put first either way.
  for (const auto& operations : {std::vector{producer, consumer}, std::vector{consumer, producer}}) {
    CommandBuilder builder;
    // The test expects the join's pad label to be one past what nextPadLabel returns here, so it
    // is read before buildCommands runs.
    const std::int32_t label = nextPadLabel() + 1;
    auto commands = builder.buildCommands(operations);
    ASSERT_EQ(commands.size(), 1u);
    // The producer's chain reads input [0] and ends in the new label, the consumer's chain reads
    // that label, and the two join with ';' into one graph.
    EXPECT_EQ(commands[0].commandLine,
              fmt::format(R"( -i "{0}" -filter_complex [0]scale=160:120[{2}];[{2}]crop=80:60  -movflags +faststart)"
                          R"( -c:v libx264 "{1}")",
                          in, out, label));
    // The intermediate's name is absent from the command, so this one run never writes it.
    EXPECT_EQ(commands[0].commandLine.find("part.mkv"), std::string::npos);
    EXPECT_EQ(commands[0].inputFiles, std::vector<std::string>{in});

    CapturedRun run = runPlanned(commands[0]);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Since the joined run writes nothing at the intermediate path, no file is there afterwards.
    EXPECT_FALSE(fs::exists(middle));
    test::ProbeInfo info = test::probe(out);
    ASSERT_TRUE(info.ok) << info.error;
    EXPECT_EQ(info.width, 80);
    EXPECT_EQ(info.height, 60);
    // Removes the output so the run for the second order starts without it.
    fs::remove(out);
  }
}

TEST(CommandPlan, StreamCopyAfterFilterRunsAsTwoCommandsAndCleansUp) {
  test::TempDir dir;
  const std::string in = dir.file("in.mp4");
  const std::string middle = dir.file("work/deeper/part.mkv");
  const std::string out = dir.file("out.mkv");
  test::makeClip(in, clip(1.0));

  {
    CommandBuilder builder;
    // The test expects the filtering producer and the copying consumer to stay apart, giving two
    // commands linked through the intermediate.
    auto commands = builder.buildCommands({makeOperation({file(in)}, "-vf scale=80:60", {intermediate(middle)}),
                                           makeOperation({intermediate(middle)}, "-c:v copy", {file(out)})});
    ASSERT_EQ(commands.size(), 2u);
    // The intermediate .mkv gets libx264 but none of the faststart option the .mp4 outputs carry.
    EXPECT_EQ(commands[0].commandLine,
              fmt::format(R"( -i "{}" -filter_complex scale=80:60  -c:v libx264 "{}")", in, middle));
    // The copy is kept: no container default re-encodes it.
    EXPECT_EQ(commands[1].commandLine, fmt::format(R"( -i "{}" -c:v copy "{}")", middle, out));
    // The builder keeps the intermediate, as a wide string, among the files it deletes when it
    // goes.
    EXPECT_EQ(builder.intermediateFiles(), std::set<std::wstring>{utf8ToWide(middle)});
    // Planning alone has already made both missing folders of the intermediate's path, before any
    // command runs.
    EXPECT_TRUE(fs::is_directory(dir.file("work/deeper")));  // folders made while planning

    for (const FFmpegCommand& command : commands) {
      CapturedRun run = runPlanned(command);
      ASSERT_EQ(run.exitCode, 0) << command.commandLine << "\n" << run.output;
    }
    // While the builder lives the intermediate stays, so the second command could read it.
    EXPECT_TRUE(fs::exists(middle));
  }
  EXPECT_FALSE(fs::exists(middle));  // the builder deletes the task's intermediates
  test::ProbeInfo info = test::probe(out);
  ASSERT_TRUE(info.ok) << info.error;
  EXPECT_EQ(info.width, 80);
  // The copy keeps the h264 stream the first command encoded, not any default of the .mkv output.
  EXPECT_EQ(info.codecNames.front(), "h264");
}

TEST(CommandPlan, TwoSourcesAndOverlayMergeIntoOneCommand) {
  test::TempDir dir;
  const std::string a = dir.file("a.mp4");
  const std::string b = dir.file("b.mp4");
  const std::string out = dir.file("out.mp4");
  test::makeClip(a, clip(1.0, 160, 120, false));
  test::makeClip(b, clip(1.0, 80, 60, false));
  const std::string t1 = dir.file("t1.mkv");
  const std::string t2 = dir.file("t2.mkv");

  CommandBuilder builder;
  // Two joins take consecutive labels, label and label + 1, in the order of the producers.
  const std::int32_t label = nextPadLabel() + 1;
  auto commands = builder.buildCommands(
      {makeOperation({file(a)}, "-vf scale=160:120", {intermediate(t1)}),
       makeOperation({file(b)}, "-vf scale=40:30", {intermediate(t2)}),
       makeOperation({intermediate(t1), intermediate(t2)}, "-filter_complex overlay=10:10", {file(out)})});
  // Both producers and the overlay merge into one command: input indices 0 and 1 follow the
  // sources' order, and each scale's label feeds the overlay.
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].commandLine,
            fmt::format(R"( -i "{0}" -i "{1}" -filter_complex [0]scale=160:120[{3}];[1]scale=40:30[{4}];)"
                        R"([{3}][{4}]overlay=10:10  -movflags +faststart -c:v libx264 "{2}")",
                        a, b, out, label, label + 1));
  // inputFiles lists the two sources in the order of their -i options.
  EXPECT_EQ(commands[0].inputFiles, (std::vector<std::string>{a, b}));

  CapturedRun run = runPlanned(commands[0]);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  test::ProbeInfo info = test::probe(out);
  ASSERT_TRUE(info.ok) << info.error;
  EXPECT_EQ(info.width, 160);
  // The overlay keeps the size of its first input, 160x120; the 40x30 picture is laid on it at
  // 10:10.
  EXPECT_EQ(info.height, 120);
}

TEST(CommandPlan, RecordedFragmentRunsInPlaceOfItsGraph) {
  test::TempDir dir;
  const std::string in = dir.file("in.mp4");
  const std::string out = dir.file("out.mp4");
  test::makeClip(in, clip(1.0));
  // The source's bytes, kept to show after the run that no command wrote to it.
  const std::string inputBytes = test::readFile(in);

  // What a convert step leaves: a graph over movie sources, and the same work
  // as a fragment over -i inputs.
  const std::string graph = fmt::format("movie='{0}',scale=80:60[out0];amovie='{0}'[out1]", in);
  const std::string fragment = fmt::format(R"(-i "{}" -filter_complex "[0:v]scale=80:60[v3]" -map [v3] -map 0:a)", in);
  // The record holds 1, an empty text and the fragment; the builder is expected to put the
  // fragment in the graph's place.
  CommandBuilder builder(PlanningSnapshot{.outputRecords = {{graph, {1, "", fragment}}}});
  auto commands = builder.buildCommands({makeOperation({intermediate(graph)}, "", {file(out)})});
  ASSERT_EQ(commands.size(), 1u);
  // The command starts with the fragment itself, without a leading space, then the .mp4 defaults
  // and the output.
  EXPECT_EQ(commands[0].commandLine, fmt::format(R"({}  -movflags +faststart -c:v libx264 "{}")", fragment, out));
  // None of the command's inputs is also its output.
  EXPECT_FALSE(findOverwrittenInput(commands[0]));

  CapturedRun run = runPlanned(commands[0]);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(test::readFile(in), inputBytes);
  test::ProbeInfo info = test::probe(out);
  ASSERT_TRUE(info.ok) << info.error;
  EXPECT_EQ(info.width, 80);
  // The fragment maps 0:a, so the source's audio reaches the output.
  EXPECT_EQ(info.count("audio"), 1);
}

TEST(CommandPlan, OrdersProducersBeforeConsumers) {
  // A chain of three: p feeds q through t1, and q feeds r through t2.
  const TaskOperation p = makeOperation({file("/v/in.mp4")}, "-vf scale=2:2", {intermediate("/t/t1.mkv")});
  const TaskOperation q = makeOperation({intermediate("/t/t1.mkv")}, "-vf crop=1:1", {intermediate("/t/t2.mkv")});
  const TaskOperation r = makeOperation({intermediate("/t/t2.mkv")}, "-vf pad=4:4", {file("/v/out.mp4")});
  CommandBuilder builder;
  // Whatever order the three come in, each producer is put before its consumer.
  EXPECT_EQ(firstOutputs(builder.orderOperations({p, r, q})),
            (std::vector<std::string>{"/t/t1.mkv", "/t/t2.mkv", "/v/out.mp4"}));
  EXPECT_EQ(firstOutputs(builder.orderOperations({r, q, p})),
            (std::vector<std::string>{"/t/t1.mkv", "/t/t2.mkv", "/v/out.mp4"}));

  // A consumer found through the file name of a Windows path in its transform.
  const TaskOperation winProducer = makeOperation({file("/v/in.mp4")}, "", {intermediate(R"(C:\t\sub.ass)")});
  const TaskOperation winConsumer = makeOperation({file("/v/in.mp4")}, "-vf subtitles=sub.ass", {file("/v/o.mp4")});
  // The consumer's input item is another file; it is found only by the name "sub.ass" its
  // transform gives for the backslash path.
  EXPECT_TRUE(CommandBuilder::consumesOutput(R"(C:\t\sub.ass)", winConsumer));
  // The test expects a forward-slash path with the same file name not to match, and the empty name
  // to match nothing.
  EXPECT_FALSE(CommandBuilder::consumesOutput("/t/sub.ass", winConsumer));
  EXPECT_FALSE(CommandBuilder::consumesOutput("", winConsumer));
}

TEST(CommandPlan, OperationsThatCanNeverBePlacedGoLastInTaskOrder) {
  test::TempDir dir;
  auto t = [&](const char* name) { return dir.file(name); };
  // x and y read each other's outputs; z writes an intermediate nobody reads.
  const TaskOperation x = makeOperation({intermediate(t("b.mkv"))}, "-vf scale=2:2", {intermediate(t("a.mkv"))});
  const TaskOperation y = makeOperation({intermediate(t("a.mkv"))}, "-vf crop=1:1", {intermediate(t("b.mkv"))});
  const TaskOperation z = makeOperation({file("/v/in.mp4")}, "-vf pad=4:4", {intermediate(t("c.mkv"))});
  // w reads c2.mkv and sink reads e.mkv, and no operation writes either.
  const TaskOperation w = makeOperation({intermediate(t("c2.mkv"))}, "-an", {intermediate(t("d.mkv"))});
  const TaskOperation sink = makeOperation({intermediate(t("e.mkv"))}, "-an", {file("/v/out.mp4")});
  CommandBuilder builder;
  // Expected order: z, which reads only a plain file, then sink and w, and last the pair reading
  // each other, x before y as given.
  EXPECT_EQ(firstOutputs(builder.orderOperations({w, x, z, sink, y})),
            (std::vector<std::string>{t("c.mkv"), "/v/out.mp4", t("d.mkv"), t("a.mkv"), t("b.mkv")}));

  // The plan still ends. The two merge into one command that would read and
  // write the same file; the last guard refuses to run it.
  auto commands = builder.buildCommands({x, y});
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].outputPath, t("b.mkv"));
  // findOverwrittenInput names b.mkv, the file the merged command both reads and writes.
  EXPECT_EQ(findOverwrittenInput(commands[0]), t("b.mkv"));
}

TEST(CommandPlan, FindReadyProducerStopsOnCycle) {
  test::TempDir dir;
  auto t = [&](const char* name) { return dir.file(name); };
  CommandBuilder builder;
  // The first two form a cycle, the third reads a plain file, and the fourth reads the third's
  // output.
  CommandBuilder::OperationList list{
      makeOperation({intermediate(t("b.mkv"))}, "", {intermediate(t("a.mkv"))}),
      makeOperation({intermediate(t("a.mkv"))}, "", {intermediate(t("b.mkv"))}),
      makeOperation({file("/v/in.mp4")}, "", {intermediate(t("c.mkv"))}),
      makeOperation({intermediate(t("c.mkv"))}, "", {intermediate(t("d.mkv"))}),
  };
  // a.mkv's producer waits on b.mkv, whose producer waits on a.mkv, so the search ends at end()
  // instead of looping.
  EXPECT_EQ(builder.findReadyProducer(t("a.mkv"), list), list.end());
  // d.mkv's producer waits on c.mkv, whose producer reads a plain file; the search walks back and
  // returns that third element, the one ready to run first.
  EXPECT_EQ(builder.findReadyProducer(t("d.mkv"), list), std::next(list.begin(), 2));
  // No operation writes none.mkv, so the result is end().
  EXPECT_EQ(builder.findReadyProducer(t("none.mkv"), list), list.end());
}

TEST(CommandPlan, MergedOperationWithoutInputsIsNotLost) {
  test::TempDir dir;
  auto t = [&](const char* name) { return dir.file(name); };
  // x has no input items (its source is in its transform) and merges with y;
  // the merged operation still has no input item when v is waiting.
  const TaskOperation x = makeOperation({}, "-vf scale=80:60", {intermediate(t("x.mkv"))});
  const TaskOperation y = makeOperation({intermediate(t("x.mkv"))}, "-vf crop=40:30", {file("/v/y.avi")});
  const TaskOperation v = makeOperation({}, "-t 1", {file("/v/v.avi")});
  CommandBuilder builder;
  auto commands = builder.buildCommands({x, y, v});
  // x merges into y, giving y's command, and v, which also has no input item, still gets its own
  // command.
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].outputPath, "/v/y.avi");
  EXPECT_NE(commands[0].commandLine.find("crop=40:30"), std::string::npos);
  // x's scale is carried into the merged command with y's crop.
  EXPECT_NE(commands[0].commandLine.find("scale=80:60"), std::string::npos);
  EXPECT_EQ(commands[1].outputPath, "/v/v.avi");
}

TEST(CommandPlan, IntermediateReadTwiceIsWrittenToDisk) {
  test::TempDir dir;
  auto t = [&](const char* name) { return dir.file(name); };
  // s.mkv is read by two consumers below.
  const TaskOperation producer = makeOperation({file("/v/in.mp4")}, "-vf scale=80:60", {intermediate(t("s.mkv"))});
  const TaskOperation first = makeOperation({intermediate(t("s.mkv"))}, "-vf crop=40:30", {file("/v/1.avi")});
  const TaskOperation second = makeOperation({intermediate(t("s.mkv"))}, "-vf pad=90:70", {file("/v/2.avi")});
  CommandBuilder builder;
  auto commands = builder.buildCommands({producer, first, second});
  // s.mkv is read twice, so it joins neither consumer: the producer writes it and each consumer
  // reads it, three commands.
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].outputPath, t("s.mkv"));
  // The .avi outputs get none of the libx264 or faststart defaults the .mp4 and .mkv outputs get.
  EXPECT_EQ(commands[1].commandLine, fmt::format(R"( -i "{}" -filter_complex crop=40:30 "/v/1.avi")", t("s.mkv")));
  EXPECT_EQ(commands[2].commandLine, fmt::format(R"( -i "{}" -filter_complex pad=90:70 "/v/2.avi")", t("s.mkv")));
}

TEST(CommandPlan, CutsMergeWithFiltersAndMoveInFrontOfInput) {
  test::TempDir dir;
  auto t = [&](const char* name) { return dir.file(name); };
  // A cut-only operation followed by a filter: the cut stays an output option.
  {
    CommandBuilder builder;
    auto commands =
        builder.buildCommands({makeOperation({file("/v/in.mp4")}, "-ss 1 -to 2", {intermediate(t("c.mkv"))}),
                               makeOperation({intermediate(t("c.mkv"))}, "-vf scale=80:60", {file("/v/o.avi")})});
    ASSERT_EQ(commands.size(), 1u);
    // The cut stays after -i as an output option, and the consumer's chain reads input [0], quoted
    // here.
    EXPECT_EQ(commands[0].commandLine, R"( -i "/v/in.mp4" -ss 1 -to 2 -filter_complex "[0]scale=80:60" "/v/o.avi")");
  }
  // Stream copy followed by a cut of its output: the cut moves in front of -i.
  {
    CommandBuilder builder;
    auto commands =
        builder.buildCommands({makeOperation({file("/v/in.mp4")}, "-vcodec copy", {intermediate(t("c.mkv"))}),
                               makeOperation({intermediate(t("c.mkv"))}, "-ss 1 -to 2", {file("/v/o.avi")})});
    ASSERT_EQ(commands.size(), 1u);
    // After a copy, the consumer's -ss and -to move in front of -i and become input options.
    EXPECT_EQ(commands[0].commandLine, R"( -ss 1 -to 2 -i "/v/in.mp4" -vcodec copy "/v/o.avi")");
  }
  // The input already seeks: the cut cannot move, and a later seek never merges.
  {
    CommandBuilder builder;
    auto commands =
        builder.buildCommands({makeOperation({file("/v/in.mp4", "-ss 3")}, "-vcodec copy", {intermediate(t("c.mkv"))}),
                               makeOperation({intermediate(t("c.mkv"))}, "-ss 1 -to 2", {file("/v/o.avi")})});
    // The input already seeks with -ss 3, so the two stay apart and the second command cuts its
    // intermediate as output options.
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[1].commandLine, fmt::format(R"( -i "{}" -ss 1 -to 2 "/v/o.avi")", t("c.mkv")));
  }
}

TEST(CommandPlan, RefusedJoinLeavesBothOperationsUnchanged) {
  test::TempDir dir;
  auto t = [&](const char* name) { return dir.file(name); };
  // y reads an intermediate of x, which has no filter and two inputs: the
  // join could not point y's reference at one input, so they stay apart.
  TaskOperation x = makeOperation({file("/v/a.mp4"), file("/v/b.mp4")}, "-shortest", {intermediate(t("x.mkv"))});
  TaskOperation y = makeOperation({intermediate(t("x.mkv"))}, "-vf scale=80:60", {file("/v/y.avi")});
  CommandBuilder builder;
  auto commands = builder.buildCommands({x, y});
  ASSERT_EQ(commands.size(), 2u);
  // x runs alone with its -shortest; its .mkv intermediate gets libx264.
  EXPECT_EQ(commands[0].commandLine,
            fmt::format(R"( -i "/v/a.mp4" -i "/v/b.mp4" -shortest  -c:v libx264 "{}")", t("x.mkv")));
  EXPECT_EQ(commands[1].commandLine, fmt::format(R"( -i "{}" -filter_complex scale=80:60 "/v/y.avi")", t("x.mkv")));
}

// What the plan knows of each command's length: the duration remembered for
// its graph, and which earlier command writes each intermediate file it reads.
TEST(CommandPlan, NotesRememberedLengthsAndTheWritersOfIntermediateFiles) {
  test::TempDir dir;
  const std::string middle = dir.file("x.mkv");
  TaskOperation x = makeOperation({file("/v/a.mp4"), file("/v/b.mp4")}, "-shortest", {intermediate(middle)});
  TaskOperation y = makeOperation({intermediate(middle)}, "-vf scale=80:60", {file("/v/y.avi")});
  CommandBuilder chain;
  auto commands = chain.buildCommands({x, y});
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].outputPath, middle);
  // The first command reads no intermediate, so it has no writers noted.
  EXPECT_TRUE(commands[0].writtenBy.empty());
  // writtenBy maps each intermediate read to the index of the command writing it, 0 here.
  EXPECT_EQ(commands[1].writtenBy, (std::map<std::string, std::size_t>{{middle, 0}}));
  // No duration is remembered for this plan, so the command notes 0.
  EXPECT_EQ(commands[0].rememberedSeconds, 0.0);

  const std::string graph = "movie='/v/a.mp4',scale=80:60[out0]";
  PlanningSnapshot snapshot;
  // 6.5 seconds under the graph, and 99.0 under the empty key, which the check below must not
  // take.
  snapshot.durations = {{graph, 6.5}, {"", 99.0}};
  CommandBuilder remembered(snapshot);
  commands = remembered.buildCommands({makeOperation({intermediate(graph)}, "", {file("/v/o.avi")})});
  ASSERT_EQ(commands.size(), 1u);
  // The command reading the graph gets the 6.5 seconds remembered for it.
  EXPECT_EQ(commands[0].rememberedSeconds, 6.5);
  // A command without a graph never takes what a failed request filed under the empty key.
  commands = CommandBuilder(snapshot).buildCommands({makeOperation({file("/v/a.mp4")}, "-an", {file("/v/o.avi")})});
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].key, "");
  EXPECT_EQ(commands[0].rememberedSeconds, 0.0);
}

// A graph carried as the producer's input takes the consumer's filter chain
// onto its own output, so one ffmpeg run does both; a recorded fragment stands
// for the whole operation and takes no chain: the two then run apart through
// the intermediate file.
TEST(CommandPlan, GraphCarriedAsInputTakesTheNextChainUnlessAFragmentStandsForIt) {
  test::TempDir dir;
  const std::string in = dir.file("in.mp4");
  const std::string middle = dir.file("work/mid.mkv");
  const std::string out = dir.file("out.mp4");
  test::makeClip(in, clip(1.0));
  // A video chain ending in [out0] and an audio chain ending in [out1], each cut to one second.
  const std::string graph = fmt::format(
      "movie='{0}',trim=0:1,setpts=PTS-STARTPTS,crop=80:60:0:0[out0];amovie='{0}',atrim=0:1,asetpts=PTS-STARTPTS[out1]",
      in);
  const std::string fragment =
      fmt::format(R"(-i "{}" -filter_complex "[0:v]crop=80:60:0:0[v3]" -map [v3] -map 0:a)", in);

  struct Case {
    const char* name;
    LavfiOutputRecords records;
    std::vector<std::string> commands;
  };
  // Without a record the graph takes the consumer's scale onto its video chain, drops its labels
  // and gives one command; with one, the fragment writes middle and a second command scales it.
  const Case cases[] = {
      {"GraphTakesTheChain",
       {},
       {fmt::format(R"(-filter_complex "movie='{0}',trim=0:1,setpts=PTS-STARTPTS,crop=80:60:0:0,scale=40:30;)"
                    R"(amovie='{0}',atrim=0:1,asetpts=PTS-STARTPTS"  -movflags +faststart -c:v libx264 "{1}")",
                    in, out)}},
      {"RecordedFragmentInPlaceOfTheGraph",
       {{graph, {1, "", fragment}}},
       {fmt::format(R"({}  "{}")", fragment, middle),
        fmt::format(R"( -i "{}" -filter_complex scale=40:30  -movflags +faststart -c:v libx264 "{}")", middle, out)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      CommandBuilder builder(PlanningSnapshot{.outputRecords = c.records});
      // Both cases plan the same two operations; only the records differ.
      auto commands = builder.buildCommands({makeOperation({intermediate(graph)}, "", {intermediate(middle)}),
                                             makeOperation({intermediate(middle)}, "-vf scale=40:30", {file(out)})});
      ASSERT_EQ(commands.size(), c.commands.size());
      for (std::size_t i = 0; i < commands.size(); ++i) EXPECT_EQ(commands[i].commandLine, c.commands[i]);
      // The graph as read stays the key of its record and duration.
      EXPECT_EQ(commands[0].key, graph);
      EXPECT_EQ(commands[0].inputFiles, std::vector<std::string>{in});
      // Either way middle is among the intermediates to delete, even when no command writes it.
      EXPECT_EQ(builder.intermediateFiles(), std::set<std::wstring>{utf8ToWide(middle)});

      for (const FFmpegCommand& command : commands) {
        CapturedRun run = runPlanned(command);
        ASSERT_EQ(run.exitCode, 0) << command.commandLine << "\n" << run.output;
      }
      // The intermediate exists only when two commands ran; the single pass never writes it.
      EXPECT_EQ(fs::exists(middle), commands.size() == 2);
    }
    // Once the builder is gone, middle is gone in both cases.
    EXPECT_FALSE(fs::exists(middle));
    test::ProbeInfo info = test::probe(out);
    ASSERT_TRUE(info.ok) << info.error;
    EXPECT_EQ(info.count("video"), 1);
    EXPECT_EQ(info.count("audio"), 1);
    // 40x30 comes from the consumer's scale on both paths.
    EXPECT_EQ(info.width, 40);
    EXPECT_EQ(info.height, 30);
    EXPECT_NEAR(info.duration, 1.0, 0.2);
    fs::remove(out);
  }
}

// The middle pixel row of the first frame, as RGB bytes.
std::string firstFrameRgb(const std::string& path) {
  // Decodes the first frame alone to raw rgb24 on standard output, so the result holds every pixel
  // of that frame, three bytes each.
  CapturedRun run = runAndCapture({test::ffmpegPath(), "-v", "error", "-nostdin", "-i", path, "-frames:v", "1", "-f",
                                   "rawvideo", "-pix_fmt", "rgb24", "-"},
                                  false);
  // A failed run gives an empty text, which the caller's size check then fails.
  return run.exitCode == 0 ? run.output : std::string();
}

// Three operations given one after another through intermediate files, the
// first reading a graph: one ffmpeg run, nothing written in between, and the
// picture as the three steps make it (crop, scale, then a red border).
TEST(CommandPlan, ThreeOperationChainOnAGraphRunsAsOnePass) {
  test::TempDir dir;
  const std::string in = dir.file("in.mp4");
  test::makeClip(in, clip(1.0, 160, 120, false));
  const std::string t1 = dir.file("t1.mkv");
  const std::string t2 = dir.file("t2.mkv");
  const std::string out = dir.file("out.mkv");
  const std::string graph = fmt::format("movie='{}',crop=80:60:0:0[out0]", in);

  CommandBuilder builder;
  // The three chain through t1 and t2, the first reading the graph itself.
  auto commands = builder.buildCommands(
      {makeOperation({intermediate(graph)}, "", {intermediate(t1)}),
       makeOperation({intermediate(t1)}, "-vf scale=40:30", {intermediate(t2)}),
       makeOperation({intermediate(t2)}, "-vf pad=60:40:10:5:color=red -pix_fmt yuv444p", {file(out)})});
  ASSERT_EQ(commands.size(), 1u);
  // All three chains join the graph with commas and its [out0] label is dropped; -pix_fmt from the
  // last transform stays an output option, and the .mkv gets libx264 without faststart.
  EXPECT_EQ(commands[0].commandLine,
            fmt::format(R"(-filter_complex "movie='{}',crop=80:60:0:0,scale=40:30,pad=60:40:10:5:color=red" )"
                        R"(-pix_fmt yuv444p  -c:v libx264 "{}")",
                        in, out));
  CapturedRun run = runPlanned(commands[0]);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // Neither intermediate is written by the single run.
  EXPECT_FALSE(fs::exists(t1));
  EXPECT_FALSE(fs::exists(t2));

  test::ProbeInfo info = test::probe(out);
  ASSERT_TRUE(info.ok) << info.error;
  EXPECT_EQ(info.width, 60);
  EXPECT_EQ(info.height, 40);
  EXPECT_NEAR(info.duration, 1.0, 0.2);
  const std::string rgb = firstFrameRgb(out);
  // 60x40 pixels at 3 bytes each is 7200 bytes.
  ASSERT_EQ(rgb.size(), 60u * 40u * 3u);
  auto pixel = [&](int x, int y) {
    // Row-major offset (y * 60 + x) * 3; pixel (2, 2) starts at (120 + 2) * 3 = 366.
    const std::size_t at = (static_cast<std::size_t>(y) * 60 + static_cast<std::size_t>(x)) * 3;
    return std::array<int, 3>{static_cast<unsigned char>(rgb[at]), static_cast<unsigned char>(rgb[at + 1]),
                              static_cast<unsigned char>(rgb[at + 2])};
  };
  // pad=60:40:10:5 puts the 40x30 picture at x 10 to 49 and y 5 to 34, so (2, 2) lies in the red
  // border.
  const auto border = pixel(2, 2);
  EXPECT_GT(border[0], 200);
  EXPECT_LT(border[1], 60);
  EXPECT_LT(border[2], 60);
  // (30, 20) lies inside the placed picture, so only its not being red is checked.
  const auto inside = pixel(30, 20);  // the picture, not the border
  EXPECT_FALSE(inside[0] > 200 && inside[1] < 60 && inside[2] < 60);
}

// Where the chain cannot be joined right, the graph's operation runs alone and
// writes the intermediate the next one reads.
TEST(CommandPlan, GraphJoinsThatCannotBeMadeRightRunApart) {
  // A video and an audio chain over one source, shared by most cases.
  const std::string graph = "movie='/v/in.mp4',crop=80:60:0:0[out0];amovie='/v/in.mp4'[out1]";
  struct Case {
    const char* name;
    std::string graph;
    std::string producerTransform;
    std::string nextTransform;
    LavfiOutputRecords records;
  };
  // Each case holds one reason for the join to be refused, in the producer, the next operation,
  // the record or the graph's shape.
  const Case cases[] = {
      {"RecordedOutputOptions", graph, "", "-vf scale=40:30", {{graph, {0, "-c:v mpeg4", ""}}}},
      {"ProducerOptions", graph, "-t 1", "-vf scale=40:30", {}},
      {"NextMaps", graph, "", "-vf scale=40:30 -map 0:v", {}},
      {"NextCopies", graph, "", "-c:v copy", {}},
      {"NextSeeks", graph, "", "-ss 1 -vf scale=40:30", {}},
      {"NextLabels", graph, "", "-filter_complex [0]scale=40:30[v]", {}},
      {"NextTwoChains", graph, "", "-filter_complex scale=40:30;volume=2", {}},
      {"NextOverlays", graph, "", "-vf overlay=10:10", {}},
      {"NextFiltersBothMedia", graph, "", "-vf scale=40:30 -af volume=2", {}},
      {"NoOutputOfThatMedium", "movie='/v/in.mp4',crop=80:60:0:0[out0]", "", "-af volume=2", {}},
      {"OutputOfSeveralLabels", "movie='/v/in.mp4',split[out0][x];[x]nullsink", "", "-vf scale=40:30", {}},
      {"KindsThatDoNotMerge", "movie='/v/in.mp4',fade=in:0:10[out0]", "", "-vf fade=out:0:10", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandBuilder builder(PlanningSnapshot{.outputRecords = c.records});
    auto commands = builder.buildCommands(
        {makeOperation({intermediate(c.graph)}, c.producerTransform, {intermediate("/t/mid.mkv")}),
         makeOperation({intermediate("/t/mid.mkv")}, c.nextTransform, {file("/v/out.mkv")})});
    // In every case the graph's operation writes /t/mid.mkv and the next one reads it, two
    // commands.
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].outputPath, "/t/mid.mkv");
    EXPECT_EQ(commands[1].inputFiles, std::vector<std::string>{"/t/mid.mkv"});
  }
}

TEST(CommandPlan, FoldersMadeForAnIntermediateGoWithItWhenEmpty) {
  struct Case {
    const char* name;
    std::vector<std::string> before;   // folders there before the plan
    std::string middle;                // the intermediate
    std::vector<std::string> written;  // files the task's commands leave (the intermediate too)
    std::set<std::string> after;       // what is left in the test's folder
  };
  const std::vector<Case> cases = {
      {"every folder made goes", {}, "new/sub/mid.mkv", {"new/sub/mid.mkv"}, {}},
      {"also when the intermediate was never written", {}, "new/sub/mid.mkv", {}, {}},
      {"a folder that was there stays, empty as it was", {"old"}, "old/new/mid.mkv", {"old/new/mid.mkv"}, {"old"}},
      {"a made folder that holds a result stays", {}, "new/sub/mid.mkv", {"new/out.mkv"}, {"new", "new/out.mkv"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    // Folders that exist before planning, which must never be removed.
    for (const std::string& folder : c.before) fs::create_directories(dir.file(folder));
    {
      CommandBuilder builder;
      const std::string middle = dir.file(c.middle);
      // Planning makes every missing folder of the intermediate's path.
      builder.buildCommands({makeOperation({file(dir.file("in.mp4"))}, "-vf scale=80:60", {intermediate(middle)}),
                             makeOperation({intermediate(middle)}, "-c:v copy", {file(dir.file("new/out.mkv"))})});
      ASSERT_TRUE(fs::is_directory(fs::path(middle).parent_path())) << "the plan makes the intermediate's folder";
      // Files the task's commands would leave, written while the builder still lives.
      for (const std::string& name : c.written) test::writeFile(dir.file(name), "written by the task");
    }
    // Collects everything left, files and folders, relative to the test's folder after the builder
    // is gone.
    std::set<std::string> left;
    for (const auto& [path, content] : test::folderSnapshot(dir.path())) {
      left.insert(fs::path(path).lexically_relative(dir.path()).string());
    }
    EXPECT_EQ(left, c.after);
  }
}

TEST(CommandPlan, TheFoldersMadeAreReachedThroughTheirDescriptorsWhateverIsPutAtTheirNames) {
  // Whoever may rename entries in the output's folder may move a folder the
  // plan made aside and put a link to another folder at its name. The
  // intermediate goes into the folder made and goes from it, and the plan
  // removes nothing the link leads to, nor the link.
  test::TempDir dir;
  // A file at the same relative path in another folder, to catch any removal that follows a link.
  fs::create_directories(dir.file("private/work/deeper"));
  test::writeFile(dir.file("private/work/deeper/part.mkv"), "a private file");
  const std::string middle = dir.file("shared/work/deeper/part.mkv");
  fs::create_directory(dir.file("shared"));
  {
    CommandBuilder builder;
    builder.buildCommands({makeOperation({file(dir.file("in.mp4"))}, "-vf scale=80:60", {intermediate(middle)}),
                           makeOperation({intermediate(middle)}, "-c:v copy", {file(dir.file("out.mkv"))})});
    // heldFolderOf gives the descriptor of the folder made for an intermediate, and -1 for a path
    // that is none.
    const int held = builder.heldFolderOf(middle);
    ASSERT_GE(held, 0);
    EXPECT_EQ(builder.heldFolderOf(dir.file("out.mkv")), -1) << "the user's output is no intermediate";
    // Moves the folder made aside and puts a link to the private folder at its old name.
    fs::rename(dir.file("shared/work"), dir.file("shared/aside"));
    fs::create_directory_symlink(dir.file("private/work"), dir.file("shared/work"));
    // The commit of the intermediate writes it through the held folder.
    test::writeFile(descriptorPath(held) + "/part.mkv", "written by the task");
    // The write landed in the moved folder: the descriptor follows the folder, not its name.
    EXPECT_EQ(test::readFile(dir.file("shared/aside/deeper/part.mkv")), "written by the task");
  }
  // The link's side keeps its file after the builder's clean-up.
  EXPECT_EQ(test::readFile(dir.file("private/work/deeper/part.mkv")), "a private file");
  EXPECT_TRUE(fs::is_symlink(dir.file("shared/work")));
  EXPECT_FALSE(fs::exists(dir.file("shared/aside/deeper"))) << "the folder made, emptied, goes through its parent";
  EXPECT_TRUE(fs::is_directory(dir.file("shared/aside"))) << "its name leads elsewhere: it stays";
}

TEST(CommandPlan, SourceFileNamedAsIntermediateIsNeverDeleted) {
  test::TempDir dir;
  const std::string source = dir.file("source.mp4");
  test::writeFile(source, "precious");
  {
    CommandBuilder builder;
    auto commands =
        builder.buildCommands({makeOperation({file(source)}, "-vf scale=80:60", {intermediate(source)}),
                               makeOperation({intermediate(source)}, "-c:v copy", {file(dir.file("o.mkv"))})});
    ASSERT_FALSE(commands.empty());
    // The first command writes over its own input, and findOverwrittenInput reports it.
    EXPECT_TRUE(findOverwrittenInput(commands[0]));
  }
  // After the builder is gone the source keeps its content, so its name among the intermediates
  // does not get it deleted.
  EXPECT_EQ(test::readFile(source), "precious");
}

}  // namespace
}  // namespace qel
