// The program's side of the guardian: starts fenwold-guardian (fork + exec
// through posix_spawn), tells it when the mode changes and comes back, and
// the signal handlers that ask it to restore when the program dies.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

struct xcb_connection_t;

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
  // guardian (it could not start or does not answer), which is said once
  // on stderr: the program's own paths still restore, only SIGKILL is then
  // unguarded. A guardian that dies is replaced at once (said on stderr),
  // and told again of a mode that is changed. When another copy of the
  // program has the screen switched, that is said on stderr and its record
  // of the desktop's mode is kept. Before the first start, the copy claims
  // its holder selection (guardian_protocol.h) on an X connection of its
  // own, kept open to the end: what tells every guardian it is alive.
  // Called again while joined, it returns at once.
  bool Changing();
  // The desktop mode is back, or the screen was given up (hidden,
  // minimised, focus lost): no copy's run shows, so the last holder's
  // guardian puts the desktop's mode back where the display is not in it.
  // Changing() again when the run takes the screen back.
  void Restored();
  // Another client set its own mode over ours: leave the record without
  // restoring (that mode is not ours to undo). Changing() again when the
  // run takes the screen back.
  void Yield();
  // From anywhere but a signal handler: ask it to restore at once.
  void RestoreNow();
  bool Running() const;
  // The socket the signal handlers write to (-1 when not running).
  int SignalFd() const;
  int Pid() const;

 private:
  // With mu_ held.
  // The copy's holder selection on an X connection of its own (claimed
  // once, again only if that connection broke); false with `why` set.
  bool Claim(std::string& why);
  void Disown();
  bool Spawn();
  bool Handshake();
  void Send(char message);
  void Close();
  void Quit();  // tells it to quit and waits for it
  void SayAbsent(const std::string& why);
  // Without mu_: stops the watcher, then the guardian.
  void Stop();
  void Watch();  // the watcher thread: replaces a guardian that dies

  std::string path_;
  mutable std::mutex mu_;
  xcb_connection_t* holder_ = nullptr;  // owns the selection while it is open
  std::uint32_t holderWindow_ = 0;      // the selection's owner window on it
  std::string holderName_;              // _FENWOLD_HOLDER_<n>, passed to the guardian
  int toGuardian_ = -1;    // our write end of its standard input
  int fromGuardian_ = -1;  // our read end of its standard output
  int pid_ = -1;
  bool changed_ = false;   // the guardian has been told of a changed mode
  bool saidAbsent_ = false;
  int wake_ = -1;          // eventfd that stops the watcher
  bool watching_ = false;
  std::thread watcher_;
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
