// File-system steps taken through folders held open, never through a path
// looked up again. A folder that others may write (a shared folder without
// the sticky bit) lets them rename any entry in it, ours included, and put a
// link or a folder of theirs at its name between two of our steps; a
// descriptor keeps reaching the object we made or checked, whatever stands at
// its name meanwhile. The staged output (engine/staged_output.h) and the
// folders the command plan makes (commands/command_plan.h) work this way.
//
// Thread safety: free functions over their arguments.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/unique_fd.h"

namespace qel {

// "/proc/self/fd/N": a path to the object behind `fd` itself, whatever stands
// at the object's own name now. For the calls that take no descriptor
// (chmod, the extended attributes, access) on an O_PATH descriptor.
std::string descriptorPath(int fd);

// The same object: the same device and inode.
bool sameObject(const struct stat& a, const struct stat& b);

// What tells an object from one that later took its inode number (a file
// removed and another made at once): its device and inode, when it was born
// (where the file system keeps no birth time, its last change of status,
// which a rename or a write also moves), and its last change of status.
struct ObjectStamp {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t bornSeconds = 0;
  std::uint32_t bornNanoseconds = 0;
  std::int64_t changedSeconds = 0;
  std::uint32_t changedNanoseconds = 0;

  // The same object, its status changed since or not.
  bool sameObjectAs(const ObjectStamp& other) const {
    return device == other.device && inode == other.inode && bornSeconds == other.bornSeconds &&
           bornNanoseconds == other.bornNanoseconds;
  }
  // Its status changed later than `other`'s.
  bool changedAfter(const ObjectStamp& other) const {
    return changedSeconds != other.changedSeconds ? changedSeconds > other.changedSeconds
                                                  : changedNanoseconds > other.changedNanoseconds;
  }
};

// The stamp of the object behind `fd` (an O_PATH descriptor too); nullopt,
// with errno set, when it cannot be read.
std::optional<ObjectStamp> stampOf(int fd);

// The stamp of what stands at `name` in `folder`, a link itself; nullopt,
// with errno set, when nothing does or it cannot be read.
std::optional<ObjectStamp> stampAt(int folder, const std::string& name);

// What stands at `name` in `folder`, a link itself rather than what it leads
// to; nullopt, with errno set, when nothing does or it cannot be seen.
std::optional<struct stat> entryAt(int folder, const std::string& name);

// Opens the folder at `path` (links followed: the path is the caller's own
// choice) as an O_PATH descriptor for the *at calls. Invalid, with errno set,
// on failure.
UniqueFd openFolderPath(const std::string& path);

// A folder this process made, held open for reading.
struct MadeFolder {
  UniqueFd fd;
  struct stat status {};
};

// makeFolderAt's answer when what stands at the name after the mkdir is not
// the folder it made as it asked for it.
inline constexpr int kNotTheFolderMade = -1;

// Makes the folder `name` in `folder` with `mode` (less the umask) and opens
// it. 0 on success; EEXIST when the name was taken; kNotTheFolderMade when
// what the name then leads to is not a folder of this process's user that
// grants no more than `mode` and holds nothing: someone moved the new one and
// put another at its name, or the file system gives new folders an owner or
// mode of its own (NFS that maps root to nobody, a FAT file system mounted
// for one user), where nothing can be kept from others. An empty folder at
// the name is then removed. Another errno otherwise.
int makeFolderAt(int folder, const std::string& name, mode_t mode, MadeFolder& made);

// The text for one of makeFolderAt's answers.
std::string folderMakingError(int error);

// The names in `folder`, "." and ".." left out. False, with errno set, when
// it cannot be read.
bool namesIn(int folder, std::vector<std::string>& names);

// Removes everything in `folder` but what any folder in it holds: a link
// goes, never what it leads to, and a folder in it only when empty. Failures
// are skipped.
void removeEverythingIn(int folder);

// Removes the entry `name` of `folder`: a file or a link, or a folder when
// it is empty. Failures are skipped.
void removeEntry(int folder, const std::string& name);

// Removes the entry `name` of `folder` when it still is `expected` (a folder
// only when empty). True when it went.
bool removeIfStill(int folder, const std::string& name, const struct stat& expected);

}  // namespace qel
