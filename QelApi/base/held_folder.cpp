#include "base/held_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace qel {

namespace {

// How deep removeEverythingIn goes: the folders it empties are this
// process's own, which nothing fills with deep trees.
constexpr int kDeepestRemoval = 16;

constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

void removeEverythingIn(int folder, int depth) {
  std::vector<std::string> names;
  if (!namesIn(folder, names)) return;
  for (const std::string& name : names) {
    if (::unlinkat(folder, name.c_str(), 0) == 0 || errno != EISDIR || depth >= kDeepestRemoval) continue;
    const UniqueFd inner(::openat(folder, name.c_str(), kFolderOpenFlags));
    if (!inner) continue;
    removeEverythingIn(inner.get(), depth + 1);
    (void)::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace

std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool sameObject(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::optional<struct stat> entryAt(int folder, const std::string& name) {
  struct stat status {};
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return status;
}

UniqueFd openFolderPath(const std::string& path) {
  return UniqueFd(::open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

int makeFolderAt(int folder, const std::string& name, mode_t mode, MadeFolder& made) {
  if (::mkdirat(folder, name.c_str(), mode) != 0) return errno;
  // Between the two calls another may rename the new folder and put a link
  // or a folder at its name: a link is not followed, and a folder of another
  // user, or one of ours with anything in it, is not the one made.
  UniqueFd fd(::openat(folder, name.c_str(), kFolderOpenFlags));
  if (!fd) return errno == ELOOP || errno == ENOTDIR ? kReplacedMeanwhile : errno;
  struct stat status {};
  struct stat parent {};
  if (::fstat(fd.get(), &status) != 0 || ::fstat(folder, &parent) != 0) return errno;
  // Some file systems give a new folder an owner of their own (a FAT stick
  // mounted for one user, NFS that maps root to nobody), the same as the
  // folder it is made in; such a folder that grants others no writing is as
  // closed to a third user as one of ours.
  const bool ours = status.st_uid == ::geteuid() ||
                    (status.st_uid == parent.st_uid && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0);
  std::vector<std::string> names;
  if (!ours || !namesIn(fd.get(), names) || !names.empty()) return kReplacedMeanwhile;
  made.fd = std::move(fd);
  made.status = status;
  return 0;
}

std::string folderMakingError(int error) {
  if (error == kReplacedMeanwhile) return "the folder made was replaced by another at its name";
  return std::error_code(error, std::generic_category()).message();
}

bool namesIn(int folder, std::vector<std::string>& names) {
  names.clear();
  // A description of its own, read from the start, whatever reads the
  // folder's descriptor has done: "." is the folder itself, no name.
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return false;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    const int error = errno;
    ::close(listing);
    errno = error;
    return false;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
  }
  const int error = errno;
  ::closedir(dir);
  errno = error;
  return error == 0;
}

void removeEverythingIn(int folder) { removeEverythingIn(folder, 0); }

bool removeIfStill(int folder, const std::string& name, const struct stat& expected) {
  const std::optional<struct stat> now = entryAt(folder, name);
  if (!now || !sameObject(*now, expected)) return false;
  return ::unlinkat(folder, name.c_str(), S_ISDIR(now->st_mode) ? AT_REMOVEDIR : 0) == 0;
}

}  // namespace qel
