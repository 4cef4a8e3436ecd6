// PLATFORM: POSIX. Starts and talks to fenwold-guardian, and the signal
// handlers that hand the desktop mode back to it when the program dies.
// LIMITATIONS: a program killed before the guardian has answered its first
// kChanging (a 2 s wait at most) is unguarded; so is one whose guardian
// could not be started. DEPENDENCIES: POSIX (posix_spawn, socketpair).
#include "platform/sdl/sdl_guardian.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/core/program_files.h"
#include "platform/sdl/guardian_protocol.h"

extern char** environ;

namespace fw {

namespace {

constexpr std::array kRestoreSignals = {SIGINT, SIGTERM, SIGHUP, SIGSEGV,
                                        SIGABRT, SIGBUS, SIGFPE, SIGILL};

// A signal handler can reach nothing else: the one piece of process-wide
// state, the guardian's socket while the mode is changed (-1 otherwise).
std::atomic<int> g_signalFd{-1};
std::array<struct sigaction, kRestoreSignals.size()> g_previous{};
std::atomic<bool> g_installed{false};

void OnFatalSignal(int sig) {
  const int fd = g_signalFd.load();
  if (fd >= 0) {
    const char m = static_cast<char>(GuardianMessage::kRestoreNow);
    // MSG_NOSIGNAL: a guardian already gone must not turn this into SIGPIPE.
    (void)!send(fd, &m, 1, MSG_NOSIGNAL);
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);  // delivered with the default action once this handler returns
}

}  // namespace

std::string DefaultGuardianPath() {
  const std::filesystem::path exeFolder = ExecutableFolder();
  if (exeFolder.empty()) return "fenwold-guardian";
  const HelperSearch search = FindHelper("fenwold-guardian", HelperFolders(exeFolder));
  // Not found anywhere: the place beside the program, whose start then fails.
  return (search.path.empty() ? search.looked.front() : search.path).string();
}

GuardianClient::~GuardianClient() { Stop(); }

bool GuardianClient::Changing() {
  if (toGuardian_ < 0) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so a Ctrl-C for the program does not reach it,
    // and a clean signal state whatever this process has set.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : kRestoreSignals) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {path_.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path_.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      return false;
    }
    pid_ = pid;
    toGuardian_ = fds[0];
    fromGuardian_ = fds[0];
  }
  Send(static_cast<char>(GuardianMessage::kChanging));
  // Wait for "recorded": the mode must not change before it has looked.
  pollfd p{fromGuardian_, POLLIN, 0};
  int rc;
  do rc = poll(&p, 1, 2000);
  while (rc < 0 && errno == EINTR);
  char reply = 0;
  if (rc != 1 || read(fromGuardian_, &reply, 1) != 1 || reply != kGuardianReady) {
    Stop();
    return false;
  }
  return true;
}

void GuardianClient::Restored() { Send(static_cast<char>(GuardianMessage::kRestored)); }
void GuardianClient::RestoreNow() { Send(static_cast<char>(GuardianMessage::kRestoreNow)); }

void GuardianClient::Send(char message) {
  if (toGuardian_ < 0) return;
  if (send(toGuardian_, &message, 1, MSG_NOSIGNAL) != 1) {
    // It is gone: nothing guards the mode any more.
    close(toGuardian_);
    toGuardian_ = fromGuardian_ = -1;
  }
}

void GuardianClient::Stop() {
  if (g_signalFd.load() == toGuardian_) g_signalFd.store(-1);
  if (toGuardian_ >= 0) {
    const char q = static_cast<char>(GuardianMessage::kQuit);
    (void)!send(toGuardian_, &q, 1, MSG_NOSIGNAL);
    close(toGuardian_);
    toGuardian_ = fromGuardian_ = -1;
  }
  if (pid_ > 0) {
    // It ends at once on kQuit or end of file; do not hang on one that does not.
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) != 0) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

void InstallRestoreSignalHandlers(int guardianFd) {
  g_signalFd.store(guardianFd);
  if (g_installed.exchange(true)) return;
  struct sigaction sa {};
  sa.sa_handler = OnFatalSignal;
  sigemptyset(&sa.sa_mask);
  for (std::size_t i = 0; i < kRestoreSignals.size(); ++i) {
    sigaction(kRestoreSignals[i], nullptr, &g_previous[i]);
    // A signal the program was started ignoring (nohup, a background job's
    // SIGINT) stays ignored: it ends nothing, so there is nothing to restore.
    if (g_previous[i].sa_handler == SIG_IGN) continue;
    sigaction(kRestoreSignals[i], &sa, nullptr);
  }
}

void RemoveRestoreSignalHandlers() {
  if (!g_installed.exchange(false)) return;
  for (std::size_t i = 0; i < kRestoreSignals.size(); ++i)
    sigaction(kRestoreSignals[i], &g_previous[i], nullptr);
  g_signalFd.store(-1);
}

}  // namespace fw
