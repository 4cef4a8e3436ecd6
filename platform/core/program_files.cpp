// The program's own files, looked for beside the executable and then in the
// installed layout; see program_files.h.
#include "platform/core/program_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "install_layout.h"
#include "platform/core/dx_error.h"

namespace fw {

namespace fs = std::filesystem;

namespace {

// Paths relative to a data folder. FindDataFolder accepts a folder only when every entry is there,
// and compares its count of missing names with this array's size, so a file added here becomes
// required everywhere.
constexpr std::array<const char*, 5> kDataFiles = {
    "Models/rm_Torus_Lo.x", "Models/rm_Torus_Hi.x", "Models/rm_Logo_Lo.x",
    "Models/rm_Logo_Hi.x", "logo.bmp"};

// `exeFolder` first, then `fromBin` under it, unless both are the same place.
std::vector<fs::path> BesideThenInstalled(const fs::path& exeFolder, const char* fromBin) {
  std::vector<fs::path> folders{exeFolder};
  // Normalising works on the text alone and never touches the disk: "/a/bin/../share" becomes
  // "/a/share". Two spellings of one folder are therefore recognised, but a folder reached through
  // a symbolic link still counts as a different place.
  const fs::path installed = (exeFolder / fromBin).lexically_normal();
  if (installed != exeFolder.lexically_normal()) folders.push_back(installed);
  return folders;
}

bool IsFile(const fs::path& path) {
  std::error_code ec;
  // With an error code passed in, a path that cannot be examined gives false instead of throwing.
  return fs::is_regular_file(path, ec);
}

// Why a data file's place holds no file to read: nullopt when nothing is
// there at all (it is missing), "" when it holds a regular file, else what
// is there instead, so that "missing" is said only of what is missing.
std::optional<std::string> NotAFile(const fs::path& path) {
  struct stat st {};
  struct stat link {};
  // lstat sees the link itself while the stat below follows it, so both are needed to tell a link
  // that leads nowhere from a name that does not exist.
  const bool isLink = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  std::string via;
  if (isLink) {
    std::error_code ec;
    via = " (a link to " + fs::read_symlink(path, ec).string() + ")";
  }
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) return std::string();
    if (S_ISDIR(st.st_mode)) return "is a directory" + via;
    if (S_ISFIFO(st.st_mode)) return "is a FIFO, not a regular file" + via;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device, not a regular file" + via;
    if (S_ISSOCK(st.st_mode)) return "is a socket, not a regular file" + via;
    return "is not a regular file" + via;
  }
  // Saved at once, because the string building and library calls that follow may overwrite errno.
  const int err = errno;
  if (isLink && err == ELOOP) return "is a symbolic link that loops" + via;
  // Has to come before the plain ENOENT test, which would otherwise report a dangling link as
  // missing.
  if (isLink && err == ENOENT) return "is a symbolic link to nothing" + via;
  // ENOTDIR means that a parent in the path, such as Models, is not a directory, so the file
  // itself cannot exist.
  if (err == ENOENT || err == ENOTDIR) return std::nullopt;
  return std::string("cannot be looked at (") + std::strerror(err) + ")" + via;
}

}  // namespace

std::span<const char* const> DataFileNames() { return kDataFiles; }

fs::path ExecutableFolder() {
  std::error_code ec;
  // On Linux this link names the running binary, so the result depends neither on the current
  // directory nor on how the program was started.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

std::vector<fs::path> DataFolders(const fs::path& exeFolder) {
  return BesideThenInstalled(exeFolder, FW_DATA_DIR_FROM_BIN);
}

std::vector<fs::path> HelperFolders(const fs::path& exeFolder) {
  return BesideThenInstalled(exeFolder, FW_HELPER_DIR_FROM_BIN);
}

// A folder is taken whole or not at all: files are never combined from two folders. Each rejected
// folder adds its reason to the report, which is used only if no folder qualifies.
fs::path FindDataFolder(const std::vector<fs::path>& folders) {
  std::string report;
  for (const fs::path& folder : folders) {
    std::vector<std::string> missing, wrong;
    for (const char* name : kDataFiles) {
      const std::optional<std::string> why = NotAFile(folder / name);
      // No value means missing, a non-empty text means something else is in the file's place, and
      // an empty text means the file is fine and is noted nowhere.
      if (!why) missing.emplace_back(name);
      else if (!why->empty()) wrong.push_back(std::string(name) + " " + *why);
    }
    if (missing.empty() && wrong.empty()) return folder;

    std::error_code ec;
    std::string what;
    // Asked first, since in a folder that does not exist every file is missing too and the next
    // branch would hide the real reason.
    if (!fs::is_directory(folder, ec)) {
      what = "no such folder";
    } else if (missing.size() == kDataFiles.size()) {
      what = "none of them there";
    } else {
      if (!missing.empty()) what = "missing ";
      for (std::size_t i = 0; i < missing.size(); ++i)
        what += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
      // With one file missing and one replaced by a directory this gives "missing logo.bmp;
      // Models/rm_Logo_Lo.x is a directory".
      for (const std::string& w : wrong) what += (what.empty() ? "" : "; ") + w;
    }
    report += (report.empty() ? "" : "; ") + folder.string() + " (" + what + ")";
  }
  std::string names;
  for (std::size_t i = 0; i < kDataFiles.size(); ++i)
    names += std::string(i == 0 ? "" : ", ") + kDataFiles[i];
  throw DxError(D3DRMERR_FILENOTFOUND,
                "cannot find the data files (" + names + "); looked in " +
                    (report.empty() ? std::string("no folder") : report));
}

HelperSearch FindHelper(const std::string& name, const std::vector<fs::path>& folders) {
  HelperSearch search;
  for (const fs::path& folder : folders) {
    const fs::path candidate = folder / name;
    // Noted before the test, so on success the last place in the list is the one found, and on
    // failure the list holds every candidate.
    search.looked.push_back(candidate);
    // The execute permission alone is not enough, because directories usually carry it as well.
    if (IsFile(candidate) && access(candidate.c_str(), X_OK) == 0) {
      search.path = candidate;
      break;
    }
  }
  return search;
}

std::vector<fs::path> TypefaceFiles() {
  std::vector<fs::path> found;
  for (const char* folder :
       {"/usr/share/fonts/truetype/dejavu", "/usr/local/share/fonts/truetype/dejavu"}) {
    for (const char* name : {"DejaVuSansCondensed.ttf", "DejaVuSans.ttf"}) {
      const fs::path file = fs::path(folder) / name;
      if (IsFile(file)) found.push_back(file);
    }
  }
  return found;
}

std::string JoinPlaces(const std::vector<fs::path>& places) {
  std::string text;
  // The first place is tested before the last, so a single place gets no "and"; an empty list
  // gives an empty text.
  for (std::size_t i = 0; i < places.size(); ++i)
    text += (i == 0 ? "" : i + 1 == places.size() ? " and " : ", ") + places[i].string();
  return text;
}

}  // namespace fw
