// Where the program finds its data files and its helper: beside the
// executable first, then in the installed layout (share/fenwold-logo and
// libexec/fenwold-logo next to bin/), and an error naming every place looked
// in when the data is nowhere.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/dx_error.h"
#include "platform/core/program_files.h"

namespace fs = std::filesystem;

namespace {

// A prefix in a temporary folder: bin/, share/fenwold-logo/ and
// libexec/fenwold-logo/ are made on demand. Removed at the end.
class Prefix {
 public:
  Prefix() {
    // mkdtemp overwrites the six X's in this buffer with a unique suffix, so the pattern must be a
    // writable std::string; root_ copies the resulting name.
    std::string pattern = (fs::temp_directory_path() / "fw-prefix-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    // Only bin/ exists from the start. The other two folders stay absent until a test puts
    // something there, which the "no such folder" case relies on.
    fs::create_directories(bin());
  }
  ~Prefix() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing. remove_all deletes symbolic
    // links themselves without following them, so the link to /dev/zero goes and its target stays.
    fs::remove_all(root_, ec);
  }
  fs::path bin() const { return root_ / "bin"; }
  fs::path data() const { return root_ / "share" / "fenwold-logo"; }
  fs::path helpers() const { return root_ / "libexec" / "fenwold-logo"; }

  // Writes `names` (paths relative to `folder`), each a one-byte file.
  static void Put(const fs::path& folder, const std::vector<std::string>& names,
                  fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    for (const std::string& name : names) {
      // Names may contain a folder, such as Models/rm_Logo_Hi.x, so each file's parent is made
      // first. An empty list therefore creates nothing, not even `folder` itself.
      fs::create_directories((folder / name).parent_path());
      std::ofstream(folder / name) << 'x';
      // Replaces the mode outright, so the umask in force when the stream created the file has no
      // influence on the executable tests.
      fs::permissions(folder / name, perms);
    }
  }

 private:
  fs::path root_;
};

// Taken from the program's own list, so the complete trees built here follow any change to it.
std::vector<std::string> AllData() {
  const auto names = fw::DataFileNames();
  return {names.begin(), names.end()};
}

// `left` must equal an entry exactly, Models/ included; otherwise nothing is erased and the folder
// counts as complete.
std::vector<std::string> AllDataBut(const std::string& left) {
  std::vector<std::string> names = AllData();
  std::erase(names, left);
  return names;
}

TEST(ProgramFiles, LooksBesideTheExecutableThenInTheInstalledFolders) {
  Prefix p;
  // Paths compare element by element as written, so a result spelled bin/../share/fenwold-logo
  // would not match. The installed folders do not exist here, so both lists must come back without
  // them.
  EXPECT_EQ(fw::DataFolders(p.bin()), (std::vector<fs::path>{p.bin(), p.data()}));
  EXPECT_EQ(fw::HelperFolders(p.bin()), (std::vector<fs::path>{p.bin(), p.helpers()}));
}

TEST(ProgramFiles, TheFirstFolderWithEveryDataFileIsUsed) {
  struct Case {
    const char* what;
    std::vector<std::string> beside, installed;
    bool expectBeside;
  };
  const Case cases[] = {
      {"the build tree or a copied folder", AllData(), {}, true},
      {"an installed tree", {}, AllData(), false},
      {"both: beside wins", AllData(), AllData(), true},
      {"a partial folder beside is passed over", AllDataBut("logo.bmp"), AllData(), false},
      {"a model missing beside", AllDataBut("Models/rm_Logo_Hi.x"), AllData(), false},
  };
  for (const Case& c : cases) {
    // A new prefix for each case, so that files from one row cannot complete a folder in the next.
    Prefix p;
    Prefix::Put(p.bin(), c.beside);
    Prefix::Put(p.data(), c.installed);
    // Folders are taken whole: with only logo.bmp absent beside the executable, the answer is the
    // installed folder, not a mixture of the two.
    EXPECT_EQ(fw::FindDataFolder(fw::DataFolders(p.bin())), c.expectBeside ? p.bin() : p.data())
        << c.what;
  }
}

TEST(ProgramFiles, NoDataAnywhereNamesEveryPlaceLookedIn) {
  struct Case {
    const char* what;
    std::vector<std::string> beside, installed;
    // Tells an empty installed folder from an absent one: with no files to put, true gives "none
    // of them there" and false gives "no such folder".
    bool makeInstalled;
    std::vector<std::string> expected;  // parts of the message
  };
  // The last row spells out its three files instead of using AllDataBut, and its message names
  // exactly the two others. A name added to DataFileNames would change that text and this row with
  // it.
  const Case cases[] = {
      {"nothing at all", {}, {}, false,
       {"none of them there", "share/fenwold-logo (no such folder)"}},
      {"a file missing in each", AllDataBut("logo.bmp"), AllDataBut("Models/rm_Torus_Lo.x"), true,
       {"bin (missing logo.bmp)", "share/fenwold-logo (missing Models/rm_Torus_Lo.x)"}},
      {"two missing", {"logo.bmp", "Models/rm_Torus_Lo.x", "Models/rm_Torus_Hi.x"}, {}, true,
       {"(missing Models/rm_Logo_Lo.x and Models/rm_Logo_Hi.x)", "none of them there"}},
  };
  for (const Case& c : cases) {
    Prefix p;
    Prefix::Put(p.bin(), c.beside);
    if (c.makeInstalled) fs::create_directories(p.data());
    Prefix::Put(p.data(), c.installed);
    try {
      fw::FindDataFolder(fw::DataFolders(p.bin()));
      // Reached only when the search returns normally. The failure is not fatal, so the remaining
      // rows still run.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const fw::DxError& e) {
      EXPECT_EQ(e.code(), fw::D3DRMERR_FILENOTFOUND) << c.what;
      const std::string message = e.what();
      EXPECT_NE(message.find(p.bin().string() + " ("), std::string::npos) << message;
      EXPECT_NE(message.find(p.data().string() + " ("), std::string::npos) << message;
      for (const std::string& part : c.expected)
        EXPECT_NE(message.find(part), std::string::npos) << c.what << ": " << message;
    }
  }
}

// Something in a data file's place that is no file to read is said for
// what it is, never as "missing": the user would look for a file that is there.
TEST(ProgramFiles, WhatStandsInADataFilesPlaceIsSaid) {
  struct Case {
    const char* what;
    // Returns void because ASSERT_EQ needs that inside a lambda; a failed assertion leaves only
    // the lambda, and the loop body carries on.
    std::function<void(const fs::path&)> make;  // makes the thing at this path
    std::string expected;
  };
  // Opening a FIFO for reading waits for a writer, and /dev/zero has no end, so a search that
  // simply read the file would hang on those rows. The dangling link's text stops before its
  // target, which lies in the randomly named folder.
  const Case cases[] = {
      {"a FIFO", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); },
       "logo.bmp is a FIFO, not a regular file"},
      {"a directory", [](const fs::path& at) { fs::create_directory(at); },
       "logo.bmp is a directory"},
      {"a link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); },
       "logo.bmp is a device, not a regular file (a link to /dev/zero)"},
      {"a dangling link",
       [](const fs::path& at) { fs::create_symlink(at.parent_path() / "gone.bmp", at); },
       "logo.bmp is a symbolic link to nothing (a link to "},
      {"a link to itself", [](const fs::path& at) { fs::create_symlink(at, at); },
       "logo.bmp is a symbolic link that loops"},
      {"two links round", [](const fs::path& at) {
         // A link may be made before its target exists, so the first can point to other.bmp and
         // the second then closes the circle.
         fs::create_symlink(at.parent_path() / "other.bmp", at);
         fs::create_symlink(at, at.parent_path() / "other.bmp");
       },
       "logo.bmp is a symbolic link that loops"},
  };
  for (const Case& c : cases) {
    Prefix p;
    Prefix::Put(p.bin(), AllDataBut("logo.bmp"));
    c.make(p.bin() / "logo.bmp");
    try {
      fw::FindDataFolder({p.bin()});
      ADD_FAILURE() << c.what << ": no error";
    } catch (const fw::DxError& e) {
      EXPECT_EQ(e.code(), fw::D3DRMERR_FILENOTFOUND) << c.what;
      const std::string message = e.what();
      // The match starts at the folder's own parenthesis, so the remark on logo.bmp must be the
      // first thing said about that folder.
      EXPECT_NE(message.find(p.bin().string() + " (" + c.expected), std::string::npos)
          << c.what << ": " << message;
      EXPECT_EQ(message.find("missing"), std::string::npos) << c.what << ": " << message;
    }
  }
  // Beside something missing, both are said.
  Prefix p;
  Prefix::Put(p.bin(), AllDataBut("logo.bmp"));
  fs::remove(p.bin() / "Models/rm_Logo_Hi.x");
  fs::create_directory(p.bin() / "logo.bmp");
  try {
    fw::FindDataFolder({p.bin()});
    ADD_FAILURE() << "no error";
  } catch (const fw::DxError& e) {
    // Both parentheses are part of the match: missing names come first, then the odd entry after a
    // semicolon, and nothing else.
    EXPECT_NE(std::string(e.what()).find("(missing Models/rm_Logo_Hi.x; logo.bmp is a directory)"),
              std::string::npos)
        << e.what();
  }
}

TEST(ProgramFiles, TheHelperIsTheFirstExecutableFound) {
  const auto exec = fs::perms::owner_all;
  const auto plain = fs::perms::owner_read | fs::perms::owner_write;
  struct Case {
    const char* what;
    bool beside, besideExecutable, installed;
    int expected;  // 0 beside, 1 installed, -1 none
  };
  const Case cases[] = {
      {"beside (the build tree)", true, true, false, 0},
      {"installed", false, false, true, 1},
      {"both: beside wins", true, true, true, 0},
      {"beside but not executable", true, false, true, 1},
      {"nowhere", false, false, false, -1},
  };
  for (const Case& c : cases) {
    Prefix p;
    // besideExecutable counts only when `beside` is set. A plain file with the right name must be
    // passed over, so the fourth row expects the installed helper.
    if (c.beside) Prefix::Put(p.bin(), {"fenwold-guardian"}, c.besideExecutable ? exec : plain);
    if (c.installed) Prefix::Put(p.helpers(), {"fenwold-guardian"}, exec);
    const fw::HelperSearch search = fw::FindHelper("fenwold-guardian", fw::HelperFolders(p.bin()));
    const std::vector<fs::path> places{p.bin() / "fenwold-guardian",
                                       p.helpers() / "fenwold-guardian"};
    // The -1 is handled before the cast, which would turn it into a huge index; no helper found
    // means an empty path rather than an exception.
    const fs::path expected = c.expected < 0 ? fs::path() : places[std::size_t(c.expected)];
    EXPECT_EQ(search.path, expected) << c.what;
    if (c.expected < 0) {
      // `looked` holds full file paths in search order, not just the folders.
      EXPECT_EQ(search.looked, places) << c.what;
    }
  }
}

TEST(ProgramFiles, TheExecutableFolderIsThisTestsOwn) {
  // FW_TEST_DIR is fixed when the test is compiled, so the binary has to run from that folder, and
  // the two paths must be spelled alike.
  EXPECT_EQ(fw::ExecutableFolder(), fs::path(FW_TEST_DIR));
}

}  // namespace
