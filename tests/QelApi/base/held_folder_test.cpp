// Folders held open: the folder made is the one reached, and emptying one
// never reaches into a folder found in it or through a link.
#include "base/held_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

std::set<std::string> namesOf(const std::string& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(HeldFolder, AFolderMadeIsHeldAndATakenNameIsSaidSo) {
  test::TempDir dir;
  const UniqueFd parent = openFolderPath(dir.path());
  ASSERT_TRUE(parent);
  MadeFolder made;
  ASSERT_EQ(makeFolderAt(parent.get(), "made", 0700, made), 0);
  struct stat atName {};
  ASSERT_EQ(::stat(dir.file("made").c_str(), &atName), 0);
  EXPECT_TRUE(sameObject(made.status, atName));
  EXPECT_EQ(atName.st_mode & 07777 & ~0700u, 0u);
  // Reached through the descriptor after a move, by the *at calls and by
  // its descriptor path alike.
  fs::rename(dir.file("made"), dir.file("moved"));
  // Writing through the descriptor path after the rename lands in the folder now called "moved",
  // so the descriptor keeps the folder made and not the name it was made at.
  test::writeFile(descriptorPath(made.fd.get()) + "/a", "a");
  EXPECT_EQ(namesOf(dir.file("moved")), std::set<std::string>{"a"});
  std::vector<std::string> names;
  ASSERT_TRUE(namesIn(made.fd.get(), names));
  EXPECT_EQ(names, std::vector<std::string>{"a"});

  MadeFolder again;
  // A second make at a name already taken returns EEXIST itself rather than reusing the folder,
  // and leaves the result without a descriptor.
  EXPECT_EQ(makeFolderAt(parent.get(), "moved", 0700, again), EEXIST);
  EXPECT_FALSE(again.fd);
}

TEST(HeldFolder, EmptyingNeverReachesIntoAFolderOrThroughALink) {
  test::TempDir dir;
  fs::create_directories(dir.file("held/inner"));
  test::writeFile(dir.file("held/file"), "ours");
  test::writeFile(dir.file("held/inner/theirs"), "someone else's");
  fs::create_directory(dir.file("held/empty"));
  test::writeFile(dir.file("target"), "the link's target");
  fs::create_symlink(dir.file("target"), dir.file("held/link"));
  fs::create_directory_symlink(dir.file("held/inner"), dir.file("held/folder-link"));
  // Opened with O_PATH, so only the folder itself is held; removeEverythingIn works from this
  // descriptor and never from the path.
  const UniqueFd held(::open(dir.file("held").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held);
  removeEverythingIn(held.get());
  // The test expects the file, both links and the empty folder to go, while "inner", which has
  // content, stays and is not entered.
  EXPECT_EQ(namesOf(dir.file("held")), std::set<std::string>{"inner"});
  EXPECT_EQ(test::readFile(dir.file("held/inner/theirs")), "someone else's");
  // The link's target keeps its content, so the link itself was removed and never followed.
  EXPECT_EQ(test::readFile(dir.file("target")), "the link's target");
}

TEST(HeldFolder, AnEntryIsRemovedOnlyWhileItIsTheOneExpected) {
  test::TempDir dir;
  test::writeFile(dir.file("a"), "a");
  const UniqueFd folder = openFolderPath(dir.path());
  // Records the status of the entry "a" as it is now; removeIfStill later compares the entry at
  // that name against it.
  const std::optional<struct stat> first = entryAt(folder.get(), "a");
  ASSERT_TRUE(first);
  fs::rename(dir.file("a"), dir.file("b"));
  test::writeFile(dir.file("a"), "put there since");
  // After the rename, "a" is another file, so the recorded status no longer matches and nothing at
  // that name is removed.
  EXPECT_FALSE(removeIfStill(folder.get(), "a", *first));
  EXPECT_EQ(test::readFile(dir.file("a")), "put there since");
  const std::optional<struct stat> second = entryAt(folder.get(), "a");
  ASSERT_TRUE(second);
  // With status taken after the swap the entry matches and goes, while the renamed "b" is left as
  // it was.
  EXPECT_TRUE(removeIfStill(folder.get(), "a", *second));
  EXPECT_EQ(namesOf(dir.path()), std::set<std::string>{"b"});
}

}  // namespace
}  // namespace qel
