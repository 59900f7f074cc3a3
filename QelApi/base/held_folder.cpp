#include "base/held_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace qel {

namespace {

constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool sameObject(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

namespace {

std::optional<ObjectStamp> stampAt(int folder, const char* name, int flags) {
  struct statx status {};
  if (::statx(folder, name, flags | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_CTIME | STATX_BTIME, &status) != 0) {
    return std::nullopt;
  }
  ObjectStamp stamp;
  stamp.device = makedev(status.stx_dev_major, status.stx_dev_minor);
  stamp.inode = status.stx_ino;
  const statx_timestamp& born = (status.stx_mask & STATX_BTIME) != 0 ? status.stx_btime : status.stx_ctime;
  stamp.bornSeconds = born.tv_sec;
  stamp.bornNanoseconds = born.tv_nsec;
  stamp.changedSeconds = status.stx_ctime.tv_sec;
  stamp.changedNanoseconds = status.stx_ctime.tv_nsec;
  return stamp;
}

}  // namespace

std::optional<ObjectStamp> stampOf(int fd) { return stampAt(fd, "", AT_EMPTY_PATH); }

std::optional<ObjectStamp> stampAt(int folder, const std::string& name) { return stampAt(folder, name.c_str(), 0); }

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
  // or a folder at its name: a link is not followed, and a folder that is
  // not this process's user's, grants more than was asked or holds anything
  // is not the one made (nor one to work in).
  UniqueFd fd(::openat(folder, name.c_str(), kFolderOpenFlags));
  if (!fd) {
    const int error = errno == ELOOP || errno == ENOTDIR ? kNotTheFolderMade : errno;
    // Only an empty folder goes: the one made, which cannot be opened.
    (void)::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    return error;
  }
  struct stat status {};
  std::vector<std::string> names;
  // The set-group-id bit a folder passes on to the folders made in it
  // grants nothing.
  if (::fstat(fd.get(), &status) != 0 || status.st_uid != ::geteuid() ||
      (status.st_mode & 07777 & ~(mode | S_ISGID)) != 0 || !namesIn(fd.get(), names) || !names.empty()) {
    // An empty folder at the name is the one made where the file system
    // gives new folders an owner or mode of its own; whoever else put one
    // there loses nothing by its removal.
    removeIfStill(folder, name, status);
    return kNotTheFolderMade;
  }
  made.fd = std::move(fd);
  made.status = status;
  return 0;
}

std::string folderMakingError(int error) {
  if (error == kNotTheFolderMade) {
    return "the folder made there is not this user's own as asked (another may have put one at its name, or the "
           "file system gives new folders another owner or mode)";
  }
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

void removeEverythingIn(int folder) {
  std::vector<std::string> names;
  if (!namesIn(folder, names)) return;
  // Never into a folder: one found here was not made here, and its contents
  // are not ours to remove.
  for (const std::string& name : names) removeEntry(folder, name);
}

void removeEntry(int folder, const std::string& name) {
  if (::unlinkat(folder, name.c_str(), 0) != 0 && errno == EISDIR) (void)::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

bool removeIfStill(int folder, const std::string& name, const struct stat& expected) {
  const std::optional<struct stat> now = entryAt(folder, name);
  if (!now || !sameObject(*now, expected)) return false;
  return ::unlinkat(folder, name.c_str(), S_ISDIR(now->st_mode) ? AT_REMOVEDIR : 0) == 0;
}

}  // namespace qel
