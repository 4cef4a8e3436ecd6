// PLATFORM: POSIX, X11. Starts and talks to fenwold-guardian, owns the
// copy's holder selection that tells every guardian on the display whether
// this copy is alive, and the signal handlers that hand the desktop mode
// back to the guardian when the program dies.
// LIMITATIONS: a program killed before the guardian has answered its first
// kChanging (a 2 s wait at most) is unguarded; so is one whose guardian
// could not be started (said once on stderr). A guardian that dies is
// replaced at once by a watcher thread (Linux pidfd); a kernel without
// pidfd_open gets no replacement. The program killed in the few
// milliseconds between its guardian's death and the replacement's answer
// is the one double failure left unguarded.
// DEPENDENCIES: POSIX (posix_spawn, socketpair), Linux eventfd and
// pidfd_open, libxcb (the holder selection).
#include "platform/sdl/sdl_guardian.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

GuardianClient::~GuardianClient() {
  Stop();
  if (wake_ >= 0) close(wake_);
  Disown();
}

bool GuardianClient::Claim(std::string& why) {
  if (holder_ && !xcb_connection_has_error(holder_)) {
    // Nothing here answers the selection's events; dropped, so they do not
    // pile up on the server for this connection.
    while (xcb_generic_event_t* e = xcb_poll_for_event(holder_)) std::free(e);
    // Still ours, unless another client took it (then every guardian
    // takes this copy for gone, and it claims one anew).
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        holder_,
        xcb_intern_atom(holder_, 1, static_cast<std::uint16_t>(holderName_.size()),
                        holderName_.c_str()),
        nullptr);
    xcb_get_selection_owner_reply_t* owner =
        atom ? xcb_get_selection_owner_reply(holder_, xcb_get_selection_owner(holder_, atom->atom),
                                             nullptr)
             : nullptr;
    const bool ours = owner && owner->owner == holderWindow_;
    std::free(owner);
    std::free(atom);
    if (ours) return true;
  }
  Disown();
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    why = "cannot reach the X server for the holder selection";
    return false;
  }
  // Never inherited: a child holding this connection open would keep the
  // copy alive in every guardian's eyes after the program itself is gone.
  const int fd = xcb_get_file_descriptor(c);
  fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) {
    xcb_disconnect(c);
    why = "the X server has no screen for the holder selection";
    return false;
  }
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, 0, window, it.data->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  std::array<xcb_intern_atom_cookie_t, kHolderSelections> cookies{};
  for (int n = 0; n < kHolderSelections; ++n) {
    const std::string name = HolderSelectionName(n);
    cookies[static_cast<std::size_t>(n)] =
        xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str());
  }
  std::array<xcb_atom_t, kHolderSelections> atoms{};
  for (int n = 0; n < kHolderSelections; ++n) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, cookies[static_cast<std::size_t>(n)], nullptr);
    atoms[static_cast<std::size_t>(n)] = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
  }
  // The lowest free selection, with the server grabbed so that two copies
  // starting at once cannot both take it.
  int chosen = -1;
  xcb_grab_server(c);
  for (int n = 0; n < kHolderSelections && chosen < 0; ++n) {
    const xcb_atom_t atom = atoms[static_cast<std::size_t>(n)];
    if (atom == XCB_ATOM_NONE) continue;
    xcb_get_selection_owner_reply_t* r =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom), nullptr);
    if (r && r->owner == XCB_NONE) {
      xcb_set_selection_owner(c, window, atom, XCB_CURRENT_TIME);
      chosen = n;
    }
    std::free(r);
  }
  xcb_ungrab_server(c);
  bool owned = false;
  if (chosen >= 0) {
    xcb_get_selection_owner_reply_t* r = xcb_get_selection_owner_reply(
        c, xcb_get_selection_owner(c, atoms[static_cast<std::size_t>(chosen)]), nullptr);
    owned = r && r->owner == window;
    std::free(r);
  }
  if (!owned) {
    xcb_disconnect(c);
    why = chosen < 0 ? "all " + std::to_string(kHolderSelections) +
                           " holder selections of the display are taken"
                     : "the holder selection was taken by another client";
    return false;
  }
  holder_ = c;
  holderWindow_ = window;
  holderName_ = HolderSelectionName(chosen);
  return true;
}

void GuardianClient::Disown() {
  if (holder_) xcb_disconnect(holder_);
  holder_ = nullptr;
  holderWindow_ = 0;
  holderName_.clear();
}

bool GuardianClient::Running() const {
  std::lock_guard lock(mu_);
  return toGuardian_ >= 0;
}
int GuardianClient::SignalFd() const {
  std::lock_guard lock(mu_);
  return toGuardian_;
}
int GuardianClient::Pid() const {
  std::lock_guard lock(mu_);
  return pid_;
}

void GuardianClient::SayAbsent(const std::string& why) {
  if (saidAbsent_) return;
  saidAbsent_ = true;
  std::fprintf(stderr,
               "fenwold-logo: no guardian: %s; if the program is killed, the desktop's display "
               "mode is not put back\n",
               why.c_str());
}

bool GuardianClient::Spawn() {
  std::string why;
  if (!Claim(why)) {
    SayAbsent(why);
    return false;
  }
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    SayAbsent(std::string("cannot make its socket: ") + std::strerror(errno));
    return false;
  }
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
  // A guardian started while the mode is changed stands in for one that
  // died: it keeps the record that one left on the copy's window.
  std::string resume = "--resume";
  char* argv[] = {path_.data(), holderName_.data(), changed_ ? resume.data() : nullptr, nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path_.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    SayAbsent("cannot start " + path_ + ": " + std::strerror(rc));
    return false;
  }
  pid_ = pid;
  toGuardian_ = fds[0];
  fromGuardian_ = fds[0];
  // Watch it, so that one that dies is replaced at once.
  if (wake_ < 0) wake_ = eventfd(0, EFD_CLOEXEC);
  if (!watching_ && wake_ >= 0) {
    if (watcher_.joinable()) watcher_.join();  // it has left its loop for good
    watching_ = true;
    watcher_ = std::thread([this] { Watch(); });
  }
  return true;
}

// Tells a running guardian the mode is about to change and waits for its
// record; with mu_ held.
bool GuardianClient::Handshake() {
  Send(static_cast<char>(GuardianMessage::kChanging));
  if (fromGuardian_ < 0) return false;
  // Wait for "recorded": the mode must not change before it has looked.
  pollfd p{fromGuardian_, POLLIN, 0};
  int rc;
  do rc = poll(&p, 1, 2000);
  while (rc < 0 && errno == EINTR);
  char reply = 0;
  if (rc != 1 || read(fromGuardian_, &reply, 1) != 1 ||
      (reply != kGuardianReady && reply != kGuardianShared))
    return false;
  if (reply == kGuardianShared) {
    std::fprintf(stderr,
                 "fenwold-logo: the screen is already switched by another copy of the program; "
                 "the desktop's mode it recorded is put back when the last copy ends\n");
  }
  return true;
}

bool GuardianClient::Changing() {
  std::lock_guard lock(mu_);
  if (changed_ && toGuardian_ >= 0) return true;  // joined already
  if (toGuardian_ < 0 && !Spawn()) return false;
  if (!Handshake()) {
    SayAbsent(path_ + " did not answer");
    Quit();
    return false;
  }
  changed_ = true;
  return true;
}

void GuardianClient::Restored() {
  std::lock_guard lock(mu_);
  changed_ = false;
  Send(static_cast<char>(GuardianMessage::kRestored));
}
void GuardianClient::Yield() {
  std::lock_guard lock(mu_);
  changed_ = false;
  Send(static_cast<char>(GuardianMessage::kYield));
}
void GuardianClient::RestoreNow() {
  std::lock_guard lock(mu_);
  changed_ = false;
  Send(static_cast<char>(GuardianMessage::kRestoreNow));
}

void GuardianClient::Send(char message) {
  if (toGuardian_ < 0) return;
  if (send(toGuardian_, &message, 1, MSG_NOSIGNAL) != 1) {
    // It is gone: nothing guards the mode until the watcher replaces it.
    Close();
  }
}

void GuardianClient::Close() {
  if (g_signalFd.load() == toGuardian_) g_signalFd.store(-1);
  if (toGuardian_ >= 0) close(toGuardian_);
  toGuardian_ = fromGuardian_ = -1;
}

void GuardianClient::Quit() {
  if (toGuardian_ >= 0) {
    const char q = static_cast<char>(GuardianMessage::kQuit);
    (void)!send(toGuardian_, &q, 1, MSG_NOSIGNAL);
  }
  Close();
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

void GuardianClient::Stop() {
  // The watcher first, without the lock it may be waiting for.
  if (watcher_.joinable()) {
    const std::uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    watcher_.join();
  }
  std::lock_guard lock(mu_);
  Quit();
}

void GuardianClient::Watch() {
  for (;;) {
    int pid = -1, pidfd = -1;
    {
      std::lock_guard lock(mu_);
      pid = pid_;
      if (pid > 0) pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
      if (pidfd < 0) {  // no guardian, or a kernel that cannot watch one
        watching_ = false;
        return;
      }
    }
    pollfd p[2] = {{pidfd, POLLIN, 0}, {wake_, POLLIN, 0}};
    int rc;
    do rc = poll(p, 2, -1);
    while (rc < 0 && errno == EINTR);
    close(pidfd);
    std::lock_guard lock(mu_);
    if (rc < 0 || (p[1].revents & POLLIN)) {
      watching_ = false;
      return;
    }
    if (pid_ != pid) continue;  // ended on purpose (Quit reaped it)
    waitpid(pid, nullptr, 0);
    pid_ = -1;
    Close();
    std::fprintf(stderr, "fenwold-logo: the guardian (pid %d) ended; starting a new one\n", pid);
    if (!Spawn()) {
      watching_ = false;
      return;
    }
    if (changed_) {
      // The mode is still changed: the new one joins the record the old
      // one kept on the display, so it restores the desktop's mode, not this.
      if (!Handshake()) {
        SayAbsent(path_ + " did not answer");
        Quit();
        watching_ = false;
        return;
      }
      if (g_installed.load()) g_signalFd.store(toGuardian_);
    }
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
