/*
 * Runs a test body in a forked child that first switches to another user id, and carries the
 * body's outcome back through a pipe. The constructor forks; the child drops supplementary groups,
 * sets group and user ids, runs the body, writes its failure text (empty when it passed) and exits
 * with a code. `finish` reads the pipe until the child closes it or the time limit passes, kills a
 * stuck child, reaps it and turns status and text into a result. The destructor kills and finishes
 * a child nobody finished.
 */
#include "support/as_other_user.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>

namespace qel::test {

namespace {

// The child's exit codes besides a body's.
constexpr int kPassed = 0;
constexpr int kFailed = 1;
// Kept apart from `kFailed` so that `finish` can report a refused user change as a skip, not a
// failure.
constexpr int kCannotChangeUser = 77;

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A failed or zero-byte write drops the rest of the text; the child exits right after in every
    // caller.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// What the child writes until it closes its end, waiting at most until
// `deadline`; false when the deadline came first.
bool readAll(int fd, std::chrono::steady_clock::time_point deadline, std::string& text) {
  char buffer[4096];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    // `poll` returns 0 only when the wait ran out, so this also reports a deadline reached
    // mid-wait.
    if (polled <= 0) return false;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero means every write end is closed, which includes the child having exited; a read error
    // also ends the read as finished.
    if (n <= 0) return true;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// A body runs a task or two; one that takes longer than this is stuck (a
// lock held by another thread at the fork, say).
constexpr std::chrono::minutes kBodyTimeLimit{3};

}  // namespace

int changeUserOfThisProcess(uid_t uid) {
  // Groups and group ids change before the user id, since afterwards the process may no longer
  // change them; each step's distinct code is nonzero, and errno is left for the caller to report.
  if (::syscall(SYS_setgroups, 0, nullptr) != 0) return 10;
  if (::syscall(SYS_setresgid, uid, uid, uid) != 0) return 11;
  if (::syscall(SYS_setresuid, uid, uid, uid) != 0) return 12;
  return 0;
}

OtherUserProcess::OtherUserProcess(uid_t uid, const std::function<std::string()>& body) : uid_(uid) {
  int pipe[2];
  // Close-on-exec keeps programs that this process starts from holding the write end, which would
  // delay the end of file that `finish` waits for.
  if (::pipe2(pipe, O_CLOEXEC) != 0) {
    startFailure_ = "pipe: " + std::string(std::strerror(errno));
    return;
  }
  child_ = ::fork();
  if (child_ < 0) {
    ::close(pipe[0]);
    ::close(pipe[1]);
    startFailure_ = "fork: " + std::string(std::strerror(errno));
    return;
  }
  if (child_ == 0) {
    ::close(pipe[0]);
    if (changeUserOfThisProcess(uid) != 0) {
      writeAll(pipe[1], std::strerror(errno));
      ::_exit(kCannotChangeUser);
    }
    std::string failure;
    try {
      failure = body();
    } catch (const std::exception& e) {
      failure = std::string("exception: ") + e.what();
    } catch (...) {
      failure = "an exception";
    }
    writeAll(pipe[1], failure);
    ::_exit(failure.empty() ? kPassed : kFailed);
  }
  ::close(pipe[1]);
  said_ = pipe[0];
}

OtherUserProcess::~OtherUserProcess() {
  if (child_ <= 0) return;
  ::kill(child_, SIGKILL);
  std::string skip;
  (void)finish(skip);
}

// Returns nullopt with `skipReason` set when the child could not change user, an empty string when
// the body passed, and otherwise the failure text. It can be called once; a later call gets a
// message instead.
std::optional<std::string> OtherUserProcess::finish(std::string& skipReason) {
  if (child_ <= 0) return startFailure_.empty() ? "the child was finished already" : startFailure_;
  std::string said;
  const bool ended = readAll(said_, std::chrono::steady_clock::now() + kBodyTimeLimit, said);
  ::close(said_);
  said_ = -1;
  if (!ended) ::kill(child_, SIGKILL);
  int status = 0;
  while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
  child_ = -1;
  // Checked before the timeout case so a refused user change is always a skip.
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotChangeUser) {
    skipReason = "this test process (user " + std::to_string(::geteuid()) + ") may not change to user " +
                 std::to_string(uid_) + ": " + said;
    return std::nullopt;
  }
  if (!ended) return "the child did not finish within the time limit; it said: " + said;
  if (!WIFEXITED(status)) return "the child died: status " + std::to_string(status) + "; it said: " + said;
  // A nonzero exit with no text still counts as a failure, not a pass.
  if (WEXITSTATUS(status) != kPassed && said.empty()) return "the child failed without a word";
  return said;
}

std::optional<std::string> runAsUser(uid_t uid, const std::function<std::string()>& body, std::string& skipReason) {
  return OtherUserProcess(uid, body).finish(skipReason);
}

}  // namespace qel::test
