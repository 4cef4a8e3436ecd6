// Where the program's own files are: the five data files (models and logo
// bitmap), the helper programs (fenwold-guardian) and, failing the font
// configuration, its typefaces' files. Each is looked for
// beside the executable first (the build tree, a copied folder), then in the
// installed layout relative to the executable's prefix (share/fenwold-logo
// and libexec/fenwold-logo beside bin/), so an installed tree can be moved
// anywhere as a whole.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace fw {

// The data files, relative to the data folder.
std::span<const char* const> DataFileNames();

// The folder of the running executable (through /proc/self/exe); empty when
// it cannot be read.
std::filesystem::path ExecutableFolder();

// Where the data files may be, in the order they are looked for.
std::vector<std::filesystem::path> DataFolders(const std::filesystem::path& exeFolder);
// Where the helper programs may be, in the order they are looked for.
std::vector<std::filesystem::path> HelperFolders(const std::filesystem::path& exeFolder);

// The first of `folders` that holds every one of the data files. When none
// does, throws DxError(D3DRMERR_FILENOTFOUND) naming each folder looked in
// and what was missing there.
std::filesystem::path FindDataFolder(const std::vector<std::filesystem::path>& folders);

struct HelperSearch {
  std::filesystem::path path;   // the executable found; empty when none was
  std::vector<std::filesystem::path> looked;  // every place looked, in order
};
// The first executable file called `name` in `folders`.
HelperSearch FindHelper(const std::string& name, const std::vector<std::filesystem::path>& folders);

// The font files of the dialog's typeface (DejaVu Sans Condensed) and the
// frame counter's (DejaVu Sans), where Debian's font packages put them,
// that exist: for when the system's font configuration offers neither.
std::vector<std::filesystem::path> TypefaceFiles();

// "a, b and c": places for a message.
std::string JoinPlaces(const std::vector<std::filesystem::path>& places);

}  // namespace fw
