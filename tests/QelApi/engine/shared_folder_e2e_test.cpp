// Another user at work in the folder of an output, through the exports with
// the real ffmpeg: the engine runs as root and writes into a folder that
// everyone may write (no sticky bit), while a process of user 65534 waits
// for the private folder to appear, moves it aside and puts a link or a
// folder of its own at its name, at once or while ffmpeg writes. ffmpeg
// writes into the folder that was made all the same, the task fails naming
// the output, and no file changes: neither the other user's file at the
// output's name, nor root's private folder the link leads to, nor what the
// other user put there.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "QelApi/engine/engine_test_util.h"
#include "qelapi.h"
#include "support/as_other_user.h"
#include "support/task_events.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;

enum class Put { LinkToAPrivateFolder, OwnFolderWithALinkToAPrivateFile };

struct SwapCase {
  const char* name;
  std::chrono::milliseconds after;  // from the private folder's making to the swap
  Put put;
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

struct stat statOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

// The other user's part: waits on `watch` (inotify on the shared folder) for
// the private folder, then moves it to `aside` and puts `c.put` at its name.
// Empty, or what failed.
std::string swapThePrivateFolder(int watch, const std::string& shared, const std::string& aside,
                                 const std::string& privateFolder, const SwapCase& c) {
  alignas(inotify_event) char buffer[4096];
  std::string made;
  while (made.empty()) {
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, 60000) <= 0) return "no private folder was made";
    const ssize_t got = ::read(watch, buffer, sizeof buffer);
    if (got <= 0) return "inotify: " + std::string(std::strerror(errno));
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      const std::string name = event->len > 0 ? event->name : "";
      if ((event->mask & IN_ISDIR) != 0 && name.rfind("qel-", 0) == 0) made = name;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  std::this_thread::sleep_for(c.after);
  const std::string folder = shared + "/" + made;
  if (::rename(folder.c_str(), aside.c_str()) != 0) return "rename: " + std::string(std::strerror(errno));
  if (c.put == Put::LinkToAPrivateFolder) {
    if (::symlink(privateFolder.c_str(), folder.c_str()) != 0) return "symlink: " + std::string(std::strerror(errno));
  } else {
    if (::mkdir(folder.c_str(), 0777) != 0) return "mkdir: " + std::string(std::strerror(errno));
    const std::string link = folder + "/out.mp4";
    const std::string target = privateFolder + "/out.mp4";
    if (::symlink(target.c_str(), link.c_str()) != 0) return "symlink: " + std::string(std::strerror(errno));
  }
  return "";
}

class SharedFolderTest : public testing::TestWithParam<SwapCase> {
 protected:
  void TearDown() override {
    if (handle_ != nullptr) qelapi_un_init(handle_);
  }

  void* handle_ = nullptr;
};

TEST_P(SharedFolderTest, WhatAnotherUserPutsAtThePrivateFoldersNameTakesNothingAndIsNotTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "the files of another user are made as root";
  const SwapCase& c = GetParam();
  TempDir base;
  ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
  const std::string shared = base.file("shared");
  const std::string privateFolder = base.file("private");
  const std::string aside = shared + "/aside";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  fs::create_directory(privateFolder);
  ASSERT_EQ(::chmod(privateFolder.c_str(), 0700), 0);
  writeFile(privateFolder + "/out.mp4", "root's private file");
  ASSERT_EQ(::chmod((privateFolder + "/out.mp4").c_str(), 0600), 0);
  const std::string clip = base.file("in.mp4");
  makeClip(clip, clipOf(3.0));
  const std::string out = shared + "/out.mp4";
  writeFile(out, "the other user's file");
  ASSERT_EQ(::chown(out.c_str(), kOtherUid, kOtherUid), 0);
  ASSERT_EQ(::chmod(out.c_str(), 0666), 0);

  // The watch is made here, before the other user's process starts, so that
  // no folder is made before it looks; that process is forked before the
  // engine starts any thread.
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, shared.c_str(), IN_CREATE), 0);
  OtherUserProcess other(kOtherUid, [&] { return swapThePrivateFolder(watch, shared, aside, privateFolder, c); });
  ::close(watch);

  handle_ = initEngineWithLog("debug");
  ASSERT_NE(handle_, nullptr);
  taskEvents().attach(handle_);
  // Three seconds at the pace of the clip: the swap one second after the
  // folder was made falls while ffmpeg writes, however busy the machine.
  const StateReport last = runTask(
      handle_, taskRequest({taskOperation({ioItem(1, clip, "-re")}, "-vf scale=80:60", {ioItem(1, out)})}));
  std::string skip;
  const std::optional<std::string> failure = other.finish(skip);
  if (!failure) GTEST_SKIP() << skip;
  ASSERT_EQ(*failure, "");

  EXPECT_TRUE(last.error) << last.text;
  EXPECT_TRUE(last.outputs.empty()) << last.text;
  // The swap comes after ffmpeg started, or, at once, may fall between the
  // making of the folder and its opening.
  const std::string replaced = out + ": the private folder it was written in was replaced while the command ran";
  const std::string notOpened = "the output's folder cannot be written: " + shared + ": ";
  EXPECT_TRUE(last.errorDetail == replaced || (c.after.count() == 0 && last.errorDetail.rfind(notOpened, 0) == 0))
      << last.errorDetail;

  EXPECT_EQ(readFile(out), "the other user's file");
  EXPECT_EQ(statOf(out).st_uid, kOtherUid);
  EXPECT_EQ(readFile(privateFolder + "/out.mp4"), "root's private file");
  const struct stat secret = statOf(privateFolder + "/out.mp4");
  EXPECT_EQ(secret.st_mode & 07777, 0600u);
  EXPECT_EQ(secret.st_uid, 0u);
  EXPECT_EQ(namesIn(privateFolder), std::set<std::string>{"out.mp4"});
  EXPECT_EQ(namesIn(aside), std::set<std::string>{}) << "the folder made is emptied where it was moved to";
  std::string swapped;  // the private folder's name, where the other user's link or folder stands now
  for (const std::string& name : namesIn(shared)) {
    if (name.rfind("qel-", 0) == 0) swapped = name;
  }
  ASSERT_FALSE(swapped.empty());
  const std::string atName = shared + "/" + swapped;
  if (c.put == Put::LinkToAPrivateFolder) {
    EXPECT_TRUE(fs::is_symlink(atName)) << "what the other user put stays";
  } else {
    EXPECT_TRUE(fs::is_symlink(atName + "/out.mp4")) << "what the other user put stays";
  }
  EXPECT_EQ(namesIn(shared), (std::set<std::string>{"out.mp4", "aside", swapped}));
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, SharedFolderTest,
    testing::Values(SwapCase{"LinkAtOnce", std::chrono::milliseconds(0), Put::LinkToAPrivateFolder},
                    SwapCase{"LinkWhileFFmpegWrites", std::chrono::milliseconds(1000), Put::LinkToAPrivateFolder},
                    SwapCase{"OwnFolderWhileFFmpegWrites", std::chrono::milliseconds(1000),
                             Put::OwnFolderWithALinkToAPrivateFile}),
    [](const testing::TestParamInfo<SwapCase>& swap) { return std::string(swap.param.name); });

}  // namespace
}  // namespace qel::test
