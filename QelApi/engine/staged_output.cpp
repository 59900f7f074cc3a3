#include "engine/staged_output.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "base/held_folder.h"
#include "base/log.h"
#include "commands/spelled_files.h"
#include "commands/staged_name.h"
#include "common/command_line.h"
#include "common/command_quote.h"

namespace qel {

namespace fs = std::filesystem;

namespace {

std::string systemMessage(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string pathError(const fs::path& path, const std::string& reason) { return path.string() + ": " + reason; }

// Off only in tests, which try the moves a file system without renameat2's
// swap gets.
std::atomic<bool> gRenameSwaps{true};

constexpr int kEntryFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// The private folder's name: "qel-" and six random letters and digits, tried
// anew while the name is taken.
constexpr int kFolderNameTries = 100;

std::string randomFolderName() {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Without the kernel's randomness a taken name is only tried again.
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(std::rand());
  }
  std::string name(kStagingFolderName.substr(0, kStagingFolderName.size() - sizeof bytes));
  for (const unsigned char byte : bytes) name += kLetters[byte % (sizeof kLetters - 1)];
  return name;
}

// What stands at a name the result is to take, held as it was checked.
struct Occupant {
  UniqueFd fd;  // the entry itself, a link not followed; invalid when nothing stands there
  struct stat status {};
  // A regular file, whose access the result takes over. A link gives nothing
  // of its own: a new file takes its place.
  bool file = false;
};

// Why the process may not put a file at `name` in `folder` (`shown`, its path
// for messages), or nullopt; `occupant` gets what stands there.
std::optional<std::string> replaceRefusal(int folder, const std::string& name, const fs::path& shown,
                                          Occupant& occupant) {
  occupant = {};
  UniqueFd fd(::openat(folder, name.c_str(), kEntryFlags));
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0) {
    return errno == ENOENT ? std::nullopt : std::optional(pathError(shown, systemMessage(errno)));
  }
  if (S_ISDIR(status.st_mode)) return pathError(shown, systemMessage(EISDIR));
  if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
    return pathError(shown, "the output exists and is no regular file");
  }
  // ffmpeg opens the output for writing through a link too; a dangling link
  // it would create. A file is asked of itself, a link by its name.
  const int access = S_ISREG(status.st_mode)
                         ? ::faccessat(AT_FDCWD, descriptorPath(fd.get()).c_str(), W_OK, AT_EACCESS)
                         : ::faccessat(folder, name.c_str(), W_OK, AT_EACCESS);
  if (access != 0 && errno != ENOENT) return pathError(shown, systemMessage(errno));
  occupant.fd = std::move(fd);
  occupant.status = status;
  occupant.file = S_ISREG(status.st_mode);
  return std::nullopt;
}

constexpr const char* kAccessAcl = "system.posix_acl_access";
// A write in place drops a file's capabilities: a replaced file does not keep
// them either.
constexpr const char* kFileCapabilities = "security.capability";

// One extended attribute of the file at `path` (a descriptor path), nullopt
// when it has none or it may not be read.
std::optional<std::string> attributeOf(const std::string& path, const std::string& name) {
  for (int tries = 0; tries < 4; ++tries) {
    const ssize_t size = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t read = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (read >= 0) {
      value.resize(static_cast<std::size_t>(read));
      return value;
    }
    if (errno != ERANGE) return std::nullopt;  // ERANGE: it grew meanwhile
  }
  return std::nullopt;
}

// The names of the extended attributes of the file at `path` the process may
// see.
std::vector<std::string> attributeNames(const std::string& path) {
  std::string list;
  for (int tries = 0; tries < 4; ++tries) {
    const ssize_t size = ::listxattr(path.c_str(), nullptr, 0);
    if (size <= 0) return {};
    list.assign(static_cast<std::size_t>(size), '\0');
    const ssize_t read = ::listxattr(path.c_str(), list.data(), list.size());
    if (read >= 0) {
      list.resize(static_cast<std::size_t>(read));
      break;
    }
    if (errno != ERANGE) return {};
    list.clear();
  }
  std::vector<std::string> names;
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find('\0', at);
    names.push_back(list.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return names;
}

// A failure to set an attribute that says the process may not set it (or
// the file system keeps no such attribute), as opposed to one that loses it.
bool mayNotSet(int error) { return error == EPERM || error == EACCES || error == ENOTSUP; }

// Gives the result (`result`, a regular file in the private folder, which
// only this process may change) what the owner set on the file it replaces:
// its owner and group as far as the process may set them, its extended
// attributes as far as the process may read and set them, its permission
// bits and its access ACL. Set-id and sticky bits are not carried over: on a
// file written anew they would grant what nobody granted it.
std::optional<std::string> takeOverAccess(int result, const Occupant& old) {
  const std::string resultPath = descriptorPath(result);
  const std::string oldPath = descriptorPath(old.fd.get());
  // The owner first: a change of owner may clear permission bits.
  const bool groupKept = ::fchownat(result, "", old.status.st_uid, old.status.st_gid, AT_EMPTY_PATH) == 0 ||
                         ::fchownat(result, "", static_cast<uid_t>(-1), old.status.st_gid, AT_EMPTY_PATH) == 0;
  // The attributes before the mode: an owner who is not root may set "user."
  // attributes only while the file grants it writing.
  for (const std::string& name : attributeNames(oldPath)) {
    if (name == kAccessAcl || name == kFileCapabilities) continue;
    const std::optional<std::string> value = attributeOf(oldPath, name);
    if (!value) continue;
    if (::setxattr(resultPath.c_str(), name.c_str(), value->data(), value->size(), 0) != 0 && !mayNotSet(errno)) {
      return "its extended attribute " + name + ": " + systemMessage(errno);
    }
  }
  mode_t mode = old.status.st_mode & 0777;
  // What the old group was granted is that group's: in another group the
  // result grants no more than it grants others.
  if (!groupKept) mode = (mode & ~mode_t{070}) | (mode & 070 & ((mode & 07) << 3));
  if (::chmod(resultPath.c_str(), mode) != 0) return systemMessage(errno);
  // The old file's access list, or none (the private folder's default list
  // may have given the result one).
  const std::optional<std::string> acl = groupKept ? attributeOf(oldPath, kAccessAcl) : std::nullopt;
  if (acl) {
    if (::setxattr(resultPath.c_str(), kAccessAcl, acl->data(), acl->size(), 0) != 0) return systemMessage(errno);
  } else if (::removexattr(resultPath.c_str(), kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
    return systemMessage(errno);
  }
  return std::nullopt;
}

bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// Whether the file system of `folder` swaps two names in one step, tried on
// two empty files of its own in it.
bool swapsNames(int folder) {
  if (!gRenameSwaps) return false;
  std::vector<std::string> probes;
  for (int n = 0; probes.size() < 2 && n < kFolderNameTries; ++n) {
    const std::string name = ".qel-swap-" + std::to_string(n);
    const int fd = ::openat(folder, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    ::close(fd);
    probes.push_back(name);
  }
  bool swaps = false;
  if (probes.size() == 2) {
    swaps = ::renameat2(folder, probes[0].c_str(), folder, probes[1].c_str(), RENAME_EXCHANGE) == 0;
  }
  for (const std::string& name : probes) ::unlinkat(folder, name.c_str(), 0);
  return swaps;
}

// One file of the result on its way into place, under the same name in the
// private folder and in the output's folder.
struct Move {
  std::string name;
  fs::path shown;  // the user's path, for messages
  UniqueFd result;
  struct stat resultStatus {};
  Occupant replaced;
  // Where the file system cannot swap: how the old entry waits in the
  // private folder, under `kept`, until every file has moved.
  enum class Kept { No, Linked, MovedAside } keep = Kept::No;
  std::string kept;
  enum class Done {
    No,
    Swapped,  // the old entry waits at `name` in the private folder
    Placed,   // the result took a free name, or one whose old entry is kept
  } done = Done::No;
};

// The moves of one commit, between the output's folder and the private
// folder, both held open.
class Mover {
 public:
  Mover(int output, int privateFolder, bool swaps) : output_(output), private_(privateFolder), swaps_(swaps) {}

  // Where the file system cannot swap: keeps every old entry before the
  // first move (a second name where a link can be made to it, else moved
  // aside), or none of them and false.
  bool keepOldEntries(std::vector<Move>& moves, std::string& error) {
    if (swaps_) return true;
    for (std::size_t i = 0; i < moves.size(); ++i) {
      if (!moves[i].replaced.fd || keep(moves[i], error)) continue;
      for (std::size_t j = i; j-- > 0;) dropKept(moves[j]);
      return false;
    }
    return true;
  }

  // Puts the result at its name so that putBack() can undo it. An existing
  // entry is swapped with the result, and the entry swapped out must be the
  // one checked (a folder put at the name since must not stay in the private
  // folder); without the swap the old entry is kept already.
  bool moveIntoPlace(Move& move, std::string& error) {
    const char* name = move.name.c_str();
    if (swaps_ && move.replaced.fd) {
      if (::renameat2(private_, name, output_, name, RENAME_EXCHANGE) != 0) {
        error = pathError(move.shown, systemMessage(errno));
        return false;
      }
      const std::optional<struct stat> swapped = entryAt(private_, move.name);
      if (!swapped || !sameObject(*swapped, move.replaced.status)) {
        if (::renameat2(private_, name, output_, name, RENAME_EXCHANGE) != 0) strand(move, move.name);
        error = changedError(move);
        return false;
      }
      move.done = Move::Done::Swapped;
      return true;
    }
    // A kept link leaves the old entry at its name: the result replaces it.
    const bool placed = move.keep == Move::Kept::Linked ? ::renameat(private_, name, output_, name) == 0
                                                        : placeOnFreeName(name, name);
    if (!placed) {
      error = pathError(move.shown, systemMessage(errno));
      return false;
    }
    move.done = Move::Done::Placed;
    return true;
  }

  // Undoes moveIntoPlace and keep: the old entry back at its name, a new file
  // back into the private folder.
  void putBack(Move& move) {
    const char* name = move.name.c_str();
    if (move.done == Move::Done::Swapped) {
      if (::renameat2(private_, name, output_, name, RENAME_EXCHANGE) != 0) strand(move, move.name);
    } else if (move.done == Move::Done::Placed && move.keep == Move::Kept::No) {
      // Only the result goes back: whatever another put at the name since
      // is theirs.
      const std::optional<struct stat> now = entryAt(output_, move.name);
      if (now && sameObject(*now, move.resultStatus)) (void)::renameat(output_, name, private_, name);
    } else if (move.done == Move::Done::Placed) {
      // The user's file wins its name back over anything put there since.
      if (::renameat(private_, move.kept.c_str(), output_, name) != 0) strand(move, move.kept);
      move.keep = Move::Kept::No;
    }
    move.done = Move::Done::No;
    dropKept(move);
  }

  // What could not be put back, each as "<the user's path>" and its name in
  // the private folder: the private folder must then stay as it is.
  const std::vector<std::pair<fs::path, std::string>>& stranded() const { return stranded_; }

 private:
  static std::string changedError(const Move& move) {
    return pathError(move.shown, "changed while the result was being moved into place");
  }

  void strand(const Move& move, const std::string& name) { stranded_.emplace_back(move.shown, name); }

  // A name for a kept old entry, free in the private folder, which only
  // this process changes: short, whatever the length of the file's own name.
  std::string freeKeptName() {
    std::string name;
    do {
      name = ".qel-old-" + std::to_string(keptNames_++);
    } while (entryAt(private_, name));
    return name;
  }

  bool keep(Move& move, std::string& error) {
    const char* name = move.name.c_str();
    move.kept = freeKeptName();
    if (::linkat(output_, name, private_, move.kept.c_str(), 0) == 0) {
      move.keep = Move::Kept::Linked;
    } else if (::renameat(output_, name, private_, move.kept.c_str()) == 0) {
      // No link can be made to it (a file the process may not read, under
      // protected hard links; a file system without links): its name stays
      // free until the result takes it.
      move.keep = Move::Kept::MovedAside;
    } else {
      error = pathError(move.shown, systemMessage(errno));
      return false;
    }
    const std::optional<struct stat> kept = entryAt(private_, move.kept);
    if (!kept || !sameObject(*kept, move.replaced.status)) {
      dropKept(move);
      error = changedError(move);
      return false;
    }
    return true;
  }

  // Gives up a kept old entry of a file that has not moved.
  void dropKept(Move& move) {
    if (move.keep == Move::Kept::Linked) {
      (void)::unlinkat(private_, move.kept.c_str(), 0);
    } else if (move.keep == Move::Kept::MovedAside &&
               ::renameat(private_, move.kept.c_str(), output_, move.name.c_str()) != 0) {
      strand(move, move.kept);
    }
    move.keep = Move::Kept::No;
  }

  // Moves `from` in the private folder to the free name `to` in the output's
  // folder, never over anything put there since; errno set on failure.
  bool placeOnFreeName(const char* from, const char* to) {
    if (::renameat2(private_, from, output_, to, RENAME_NOREPLACE) == 0) return true;
    if (!unsupported(errno)) return false;
    // A link takes only a free name, as the rename would have.
    if (::linkat(private_, from, output_, to, 0) == 0) {
      (void)::unlinkat(private_, from, 0);
      return true;
    }
    if (errno == EEXIST) return false;
    // A file system without links either: the name is looked at, then taken.
    if (entryAt(output_, to)) {
      errno = EEXIST;
      return false;
    }
    return ::renameat(private_, from, output_, to) == 0;
  }

  int output_;
  int private_;
  bool swaps_;
  int keptNames_ = 0;
  std::vector<std::pair<fs::path, std::string>> stranded_;
};

}  // namespace

StagedOutput::StagedOutput(std::string spelled, int outputFolder)
    : spelled_(std::move(spelled)),
      target_(std::string(fileBehindFFmpegPath(spelled_))),
      outputFolder_(target_.has_parent_path() ? target_.parent_path() : fs::path(".")),
      givenFolder_(outputFolder) {}

StagedOutput::~StagedOutput() { discard(); }

bool StagedOutput::prepare(std::string& error) {
  discard();
  const std::string name = target_.filename().string();
  if (name.empty() || name == "." || name == "..") {
    error = pathError(target_, systemMessage(EISDIR));
    return false;
  }
  // Writing in place instead would lose the promise that a failure leaves the
  // user's file as it was.
  const auto folderError = [&](const std::string& reason) {
    error = "the output's folder cannot be written: " + pathError(outputFolder_, reason);
    parent_.reset();
    return false;
  };
  parent_.reset(givenFolder_ >= 0 ? ::fcntl(givenFolder_, F_DUPFD_CLOEXEC, 0) : openFolderPath(outputFolder_).release());
  if (!parent_) return folderError(systemMessage(errno));
  // The files of a sequence are known once ffmpeg has written them; commit()
  // checks them. A plain name is checked before anything runs.
  Occupant occupant;
  if (std::optional<std::string> refusal = replaceRefusal(parent_.get(), name, target_, occupant)) {
    error = *refusal;
    parent_.reset();
    return false;
  }
  MadeFolder made;
  int madeError = EEXIST;
  for (int tries = 0; madeError == EEXIST && tries < kFolderNameTries; ++tries) {
    folderName_ = randomFolderName();
    madeError = makeFolderAt(parent_.get(), folderName_, 0700, made);
  }
  if (madeError != 0) return folderError(folderMakingError(madeError));
  folder_ = std::move(made.fd);
  folderStatus_ = made.status;
  noteWhatStandsAtTheNames(occupant.fd.get());
  folderPath_ = target_.has_parent_path() ? (outputFolder_ / folderName_).string() : folderName_;
  staged_ = stagedOutputName(spelled_);
  return true;
}

void StagedOutput::noteWhatStandsAtTheNames(int atName) {
  before_.clear();
  beforeKnown_ = true;
  madeAt_ = stampOf(folder_.get()).value_or(ObjectStamp{});
  const std::string name = target_.filename().string();
  if (atName >= 0) {
    if (const std::optional<ObjectStamp> stamp = stampOf(atName)) before_.emplace(name, *stamp);
  }
  const std::optional<FramePattern> pattern = framePattern(name);
  if (!pattern) return;
  std::vector<std::string> names;
  // A folder the process may write but not read: its frames cannot be
  // listed, and one whose status changed since the private folder was made
  // counts as put there meanwhile.
  beforeKnown_ = namesIn(parent_.get(), names);
  for (const std::string& file : names) {
    if (!matchesFramePattern(*pattern, file)) continue;
    if (const std::optional<ObjectStamp> stamp = stampAt(parent_.get(), file)) before_.emplace(file, *stamp);
  }
}

bool StagedOutput::stoodThereBefore(const std::string& name, int occupant) const {
  const std::optional<ObjectStamp> now = occupant >= 0 ? stampOf(occupant) : std::nullopt;
  if (occupant >= 0 && !now) return false;
  if (!beforeKnown_) return !now || !now->changedAfter(madeAt_);
  const auto before = before_.find(name);
  if (before == before_.end()) return !now;
  return now && now->sameObjectAs(before->second);
}

std::optional<std::string> StagedOutput::replacedMeanwhile() const {
  // The result is in the folder made, whatever stands at its name; but a name
  // that leads elsewhere now means someone is at work in the output's folder,
  // and the folder made can no longer be removed by its name.
  const std::optional<struct stat> folder = entryAt(parent_.get(), folderName_);
  if (!folder || !sameObject(*folder, folderStatus_)) {
    return pathError(target_, "the private folder it was written in was replaced while the command ran");
  }
  // The user reads the output by its path: it must lead to the folder the
  // result goes to.
  struct stat held {};
  struct stat named {};
  if (::fstat(parent_.get(), &held) != 0 || ::stat(outputFolder_.c_str(), &named) != 0 || !sameObject(held, named)) {
    return pathError(target_, "the output's folder was replaced while the command ran");
  }
  return std::nullopt;
}

bool StagedOutput::commit(std::string& error, std::vector<std::string>& placed) {
  placed.clear();
  if (!folder_) return true;
  const std::string name = target_.filename().string();
  const std::optional<FramePattern> pattern = framePattern(name);
  std::vector<std::string> names;
  if (!namesIn(folder_.get(), names)) {
    error = pathError(target_, systemMessage(errno));
    discard();
    return false;
  }
  std::vector<Move> moves;
  for (const std::string& file : names) {
    if (file != name && !(pattern && matchesFramePattern(*pattern, file))) continue;
    Move move;
    move.result.reset(::openat(folder_.get(), file.c_str(), kEntryFlags));
    // What ffmpeg wrote is a regular file; anything else stays where it is.
    if (!move.result || ::fstat(move.result.get(), &move.resultStatus) != 0 || !S_ISREG(move.resultStatus.st_mode)) {
      continue;
    }
    move.name = file;
    move.shown = target_.parent_path() / file;
    moves.push_back(std::move(move));
  }
  if (moves.empty()) {
    // ffmpeg may end without an error and without its file: an option that
    // asks for information only ("-version"), or a name it read otherwise
    // than the guard. The user's file is then as it was, and no result is.
    error = "output file was not written: " + spelled_;
    discard();
    return false;
  }
  if (std::optional<std::string> replaced = replacedMeanwhile()) {
    error = *replaced;
    discard();
    return false;
  }
  // In number order, so that a failure leaves the same files moved and put
  // back whatever order the folder lists them in.
  std::sort(moves.begin(), moves.end(), [](const Move& a, const Move& b) {
    return std::pair(a.name.size(), a.name) < std::pair(b.name.size(), b.name);
  });
  // Every target is checked, and every result given what it replaces, before
  // the first file moves: a sequence goes into place whole or not at all.
  bool anyReplaced = false;
  for (Move& move : moves) {
    std::optional<std::string> refusal = replaceRefusal(parent_.get(), move.name, move.shown, move.replaced);
    // What the name held when the command started, or nothing: anything
    // else was put there meanwhile, maybe by another, and gets nothing of
    // ours, its owner and mode least of all.
    if (!refusal && !stoodThereBefore(move.name, move.replaced.fd.get())) {
      refusal = pathError(move.shown, "replaced while the command ran");
    }
    if (!refusal && move.replaced.file) {
      if (std::optional<std::string> failure = takeOverAccess(move.result.get(), move.replaced)) {
        refusal = pathError(move.shown, "the result cannot take over the file's access: " + *failure);
      }
    }
    if (refusal) {
      error = *refusal;
      discard();
      return false;
    }
    anyReplaced = anyReplaced || move.replaced.fd.valid();
  }
  Mover mover(parent_.get(), folder_.get(), anyReplaced && swapsNames(folder_.get()));
  // On a failure the private folder goes, unless it holds what could not be
  // put back: then it stays as it is, and the error says where.
  const auto fail = [&] {
    for (const auto& [shown, kept] : mover.stranded()) {
      error += "; what stood at " + shown.string() + " was kept in " + folderPath_ + "/" + kept;
    }
    if (mover.stranded().empty()) {
      discard();
    } else {
      logText(kLogError, folderPath_ + ": kept, as files that could not be put back wait in it: " + error);
      keepFolder();
    }
    return false;
  };
  if (!mover.keepOldEntries(moves, error)) return fail();
  for (std::size_t moved = 0; moved < moves.size(); ++moved) {
    if (!mover.moveIntoPlace(moves[moved], error)) {
      // The ones moved go back, the old entries kept for the rest go back too.
      for (std::size_t i = moves.size(); i-- > 0;) mover.putBack(moves[i]);
      return fail();
    }
  }
  const std::string spelledFolder = spelled_.substr(0, spelled_.size() - name.size());
  for (const Move& move : moves) placed.push_back(spelledFolder + move.name);
  discard();  // with it the old entries the results were swapped with or kept under
  return true;
}

void setRenameSwapsForTesting(bool enabled) { gRenameSwaps = enabled; }

void StagedOutput::discard() {
  if (folder_) {
    removeEverythingIn(folder_.get());
    const std::optional<struct stat> atName = entryAt(parent_.get(), folderName_);
    if (!atName || !sameObject(*atName, folderStatus_)) {
      logText(kLogWarn, folderPath_ + ": the private folder was moved away and another thing put at its name; it "
                                      "was emptied and stays where it was moved to");
    } else if (::unlinkat(parent_.get(), folderName_.c_str(), AT_REMOVEDIR) != 0) {
      logText(kLogWarn, pathError(folderPath_, "the private folder cannot be removed: " + systemMessage(errno)));
    }
  }
  keepFolder();
}

void StagedOutput::keepFolder() {
  folder_.reset();
  parent_.reset();
  folderName_.clear();
  folderPath_.clear();
  staged_.clear();
  before_.clear();
}

std::optional<std::string> replaceOutputArgument(const std::string& commandLine, const std::string& output,
                                                 const std::string& replacement) {
  const std::optional<std::string> quotedOutput = quoteForCommand(output);
  const std::optional<std::string> quotedReplacement = quoteForCommand(replacement);
  if (!quotedOutput || !quotedReplacement) return std::nullopt;
  std::vector<std::string> expected = splitCommandLine(commandLine);
  const auto last = std::find(expected.rbegin(), expected.rend(), output);
  if (last == expected.rend()) return std::nullopt;
  *last = replacement;
  // The quoted run that is the output argument: replacing it must change that
  // one argument and nothing else, which the split of the result proves.
  const std::vector<QuotedRun> runs = quotedRunsOfCommandLine(commandLine);
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    if (commandLine.compare(run->begin, run->end - run->begin, *quotedOutput) != 0) continue;
    std::string candidate = commandLine.substr(0, run->begin) + *quotedReplacement + commandLine.substr(run->end);
    if (splitCommandLine(candidate) == expected) return candidate;
  }
  return std::nullopt;
}

}  // namespace qel
