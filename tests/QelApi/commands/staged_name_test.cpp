// The name ffmpeg is given for an output it writes in the private folder it
// holds as a descriptor, and the names in its messages given back as the
// user's.
#include "commands/staged_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

// Each spelling of the output (absolute, already prefixed with "file:", bare relative, a
// frame-number pattern, a path under a 900-byte folder) keeps only its last component, put after
// "file:/proc/self/fd/3/", so the folder's length never reaches the name ffmpeg is given.
TEST(StagedName, FFmpegReachesThePrivateFolderThroughItsDescriptorWhateverTheOutputsFolder) {
  struct Case {
    std::string output;
    std::string staged;
  };
  // In the long case the 901-byte folder is dropped, while the 250-byte name and its ".png" are
  // kept whole.
  const std::string longName(250, 'v');
  const std::string longFolder = "/" + std::string(900, 'f');
  const std::vector<Case> cases = {
      {"/m/out.mkv", "file:/proc/self/fd/3/out.mkv"},
      {"file:/m/out.mkv", "file:/proc/self/fd/3/out.mkv"},
      {"out.mkv", "file:/proc/self/fd/3/out.mkv"},
      {"/m/p%03d.png", "file:/proc/self/fd/3/p%03d.png"},
      {longFolder + "/" + longName + ".png", "file:/proc/self/fd/3/" + longName + ".png"},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE puts the output into any failure message, so a failed row can be told apart
    // from the others.
    SCOPED_TRACE(c.output);
    EXPECT_EQ(stagedOutputName(c.output), c.staged);
  }
}

// The staged prefix, with or without "file:", becomes the folder in the user's own spelling
// ("file:/m/" stays "file:/m/", a bare name stays bare); a filled frame number is kept (p007 gives
// /m/p007.png); a line with no staged prefix, such as a stats line, comes back unchanged.
TEST(StagedName, MessagesNameTheUsersFilesNeverADescriptor) {
  struct Case {
    std::string output;
    std::string line;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"/m/out.mkv", "[out#0/matroska @ 0x5] Error opening output file:/proc/self/fd/3/out.mkv.",
       "[out#0/matroska @ 0x5] Error opening output /m/out.mkv."},
      {"file:/m/out.mkv", "file:/proc/self/fd/3/out.mkv: Permission denied", "file:/m/out.mkv: Permission denied"},
      {"out.mkv", "file:/proc/self/fd/3/out.mkv: No space left on device", "out.mkv: No space left on device"},
      {"/m/p%03d.png", "[image2 @ 0x5] Could not open file : file:/proc/self/fd/3/p007.png",
       "[image2 @ 0x5] Could not open file : /m/p007.png"},
      {"/m/p%03d.png", "Could not open /proc/self/fd/3/p007.png", "Could not open /m/p007.png"},
      {"/m/out.mkv", "frame=  25 fps=0.0 q=-1.0 size=  12kB time=00:00:01.00", "frame=  25 fps=0.0 q=-1.0 size=  12kB time=00:00:01.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(withOutputNames(c.line, c.output), c.shown);
  }
}

}  // namespace
}  // namespace qel
