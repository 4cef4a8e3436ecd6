// The program's side of the guardian: starts fenwold-guardian (fork + exec
// through posix_spawn), tells it when the mode changes and comes back, and
// the signal handlers that ask it to restore when the program dies.
#pragma once

#include <string>

namespace fw {

class GuardianClient {
 public:
  // `path`: the guardian executable. Nothing is started until Changing().
  explicit GuardianClient(std::string path) : path_(std::move(path)) {}
  ~GuardianClient();  // tells it to quit (restoring if still changed)
  GuardianClient(const GuardianClient&) = delete;
  GuardianClient& operator=(const GuardianClient&) = delete;

  // Before a mode change: starts the guardian if needed and waits (up to
  // 2 s) until it has recorded the desktop's mode. False when there is no
  // guardian (it could not start or does not answer): the program's own
  // paths still restore, only SIGKILL is then unguarded.
  bool Changing();
  // The desktop mode is back.
  void Restored();
  // From anywhere but a signal handler: ask it to restore at once.
  void RestoreNow();
  bool Running() const { return toGuardian_ >= 0; }
  // The socket the signal handlers write to (-1 when not running).
  int SignalFd() const { return toGuardian_; }
  int Pid() const { return pid_; }

 private:
  void Send(char message);
  void Stop();

  std::string path_;
  int toGuardian_ = -1;    // our write end of its standard input
  int fromGuardian_ = -1;  // our read end of its standard output
  int pid_ = -1;
};

// The guardian executable: beside the running program first, then in the
// installed helper folder (libexec/fenwold-logo); see program_files.h.
std::string DefaultGuardianPath();

// While the mode is changed: SIGINT, SIGTERM, SIGHUP, SIGSEGV, SIGABRT,
// SIGBUS, SIGFPE and SIGILL write kRestoreNow to `guardianFd`, restore the
// default disposition and re-raise. Async-signal-safe: send() only.
// Signals that are ignored when this is called stay ignored.
void InstallRestoreSignalHandlers(int guardianFd);
// Puts back the dispositions that were in place before.
void RemoveRestoreSignalHandlers();

}  // namespace fw
