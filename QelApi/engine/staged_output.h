// Where one command's output is written while ffmpeg works on it. ffmpeg runs
// with -y, so a file it is given as its output is truncated at once: a command
// that fails, is aborted or is cut short by a shutdown would leave a broken
// file where the user's was. So ffmpeg writes into a private folder made
// beside the output ("qel-" and six random characters, mode 0700, on the
// output's own file system), under the output's own file name, and only a
// command that succeeded has its file moved into place, by a rename, which
// replaces what was there in one step. Anything else ffmpeg left in the
// private folder goes with it.
//
// One mechanism serves a plain name and an image sequence ("f%d.png"): for a
// sequence every file its frame-number field gives is moved, for a plain name
// the one file. A command that succeeded without writing anything of its
// output has not done its work: its commit fails.
//
// An output that exists and is no regular file or symbolic link (a device, a
// folder, a pipe) is never replaced: such a command is refused. A symbolic
// link at the output's name is replaced by the result, so only the named path
// changes, never what the link led to.
//
// Replacing a file must not change more than ffmpeg writing it in place
// would:
// - the result takes the permission bits and access ACL of the regular file
//   it replaces, its owner and group as far as the process may set them
//   (all of them as root; the group where the process belongs to it
//   otherwise, and where it does not, the group's bits no wider than
//   others'), so a private file stays private and stays its owner's, and its
//   extended attributes as far as the process may read and set them, less
//   the file capabilities, which a write in place drops too; a new file gets
//   what ffmpeg would give it;
// - a file the process may not write (access(2) for writing as its
//   effective user, through a link too, as ffmpeg's own open would be
//   refused) is not replaced: prepare() refuses it, and commit() checks again;
// - the files of a sequence move into place together or not at all: every
//   target is checked before the first moves, and when a move fails
//   nonetheless the ones already moved are put back (an existing file is
//   swapped with the result, so its old self is still there to swap back;
//   where the file system cannot swap, every old file is kept before the
//   first move, under a second name in the private folder or, where no link
//   can be made to it, moved aside into it, and a file that can be kept
//   neither way stops the commit before anything moved).
//
// Others who may write the output's folder (a shared folder without the
// sticky bit) may rename any entry in it and put a link or a folder of theirs
// at its name at any moment. So nothing here looks a name up twice: the
// output's folder is opened once, the private folder is held from the moment
// it is made, ffmpeg reaches it through a descriptor it inherits
// (stagedName()), and listing, access, the moves into place and the clean-up
// act through those descriptors (base/held_folder.h), on files through their
// own. Where the private folder's name, the output's folder or an entry
// checked for replacement no longer leads to what was made or checked, the
// commit fails, naming the output, and the user's files stay as they were.
//
// Thread safety: a value owned by the worker thread; it changes the file
// system under the output's folder only.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/held_folder.h"
#include "common/unique_fd.h"

namespace qel {

class StagedOutput {
 public:
  // `spelled` is the output as the command names it (a "file:" prefix
  // allowed). `outputFolder`, when not -1, is the output's folder held open
  // by the caller (a folder the plan made for an intermediate file), used
  // instead of a lookup of the output's folder by its path; it stays the
  // caller's. Nothing happens on disk until prepare().
  explicit StagedOutput(std::string spelled, int outputFolder = -1);
  // Removes the private folder and what is left in it.
  ~StagedOutput();
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;

  // Opens the output's folder and makes the private folder in it. False, with
  // the reason in `error`, naming the output or its folder, when the folder
  // cannot be made or the output may not be replaced.
  bool prepare(std::string& error);

  // The name ffmpeg is given instead of the output: "file:/proc/self/fd/3/"
  // and the output's file name (commands/staged_name.h), which reaches the
  // private folder in a child that holds folderDescriptor() as descriptor 3.
  // Valid after prepare() succeeded.
  const std::string& stagedName() const { return staged_; }
  // The private folder, held open; -1 when there is none.
  int folderDescriptor() const { return folder_.get(); }
  // Where the private folder was made, for log lines; empty when there is none.
  const std::string& folderPath() const { return folderPath_; }

  // Moves what ffmpeg wrote for the output into place, then removes the
  // private folder; `placed` gets the files now at the output's names,
  // spelled as the output is, in number order. False, with the reason in
  // `error` and every file at the output's names as it was, when a file could
  // not be moved (the error names it), when there was none to move ("output
  // file was not written: <output>"), and when the private folder or the
  // output's folder was replaced meanwhile.
  bool commit(std::string& error, std::vector<std::string>& placed);

  // Removes the private folder and everything in it; the output's own path is
  // left as it was. Called again it does nothing.
  void discard();

 private:
  // Notes what stands at the output's names (`atName`, a descriptor of what
  // stands at the output's own name, -1 for nothing) before the command
  // runs: the commit replaces only that.
  void noteWhatStandsAtTheNames(int atName);
  // Whether `occupant` (a descriptor of what stands at `name` now, -1 for
  // nothing) stood there when the command started.
  bool stoodThereBefore(const std::string& name, int occupant) const;
  // Why the commit must not go on because the private folder's name or the
  // output's path leads elsewhere than when they were made and opened.
  std::optional<std::string> replacedMeanwhile() const;
  // Lets go of the private folder, leaving it as it is.
  void keepFolder();

  std::string spelled_;
  std::filesystem::path target_;  // the output's path on disk, for messages and the final check
  std::filesystem::path outputFolder_;  // its folder ("." for a bare name)
  int givenFolder_ = -1;          // the caller's descriptor of the output's folder
  UniqueFd parent_;               // the output's folder
  UniqueFd folder_;               // the private folder
  struct stat folderStatus_ {};   // the private folder as made
  std::string folderName_;        // its name in the output's folder
  std::string folderPath_;
  std::string staged_;
  // What stood at the output's names before the command ran, by name; for a
  // sequence, only when the output's folder could be listed.
  std::map<std::string, ObjectStamp> before_;
  bool beforeKnown_ = true;
  ObjectStamp madeAt_;  // the private folder's, from when it was made
};

// For tests: whether commit() moves files with renameat2's swap (the
// default), or as it does on a file system that has none.
void setRenameSwapsForTesting(bool enabled);

// The command text with its output argument, the last whole argument that is
// exactly `output`, replaced by `replacement`. Nullopt when the text has no
// such argument or the replacement cannot be quoted: such a command must not
// run, or it would write its output in place.
std::optional<std::string> replaceOutputArgument(const std::string& commandLine, const std::string& output,
                                                 const std::string& replacement);

}  // namespace qel
