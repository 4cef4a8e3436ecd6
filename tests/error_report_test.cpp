// The error report: its text for the object layer's errors and for others;
// the desktop mode back before the toolkit reports; every kind of error
// leaving a handler reported once; and, in child processes, the program's
// own end: the Qt toolkit's critical box with the program's title and exit
// status 1, and the line on stderr when there is no platform at all.
#include "platform/core/error_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>

#include "platform/core/dx7.h"
#include "platform/core/fullscreen_window.h"
#include "platform/qt/qt_toolkit.h"
#include "platform/virtual/virtual_display.h"
#include "tests/support/message_box_watch.h"

namespace fw {
namespace {

// Its what() is a valid but empty string, so DescribeFatalError has to fall back on wording of its
// own.
class EmptyWhat : public std::exception {
 public:
  const char* what() const noexcept override { return ""; }
};

TEST(ErrorReport, DescribesTheErrorAndWhatFailed) {
  // The table below binds references. This error is a named local, while the temporaries in the
  // other rows live as long as the array, because brace initialization of an aggregate extends
  // them.
  const DxError missingModel(D3DRMERR_FILENOTFOUND,
                             "cannot open model file: /opt/fw/Models/rm_Logo_Lo.x");
  struct Case {
    const char* name;
    const std::exception& error;
    // Object layer errors gain their result code in brackets, as a name where there is one,
    // otherwise in hex: 0x80001234 gives "SetDisplayMode failed (0x80001234)". The text of
    // std::bad_alloc is left to the standard library, so that row asks what() for it.
    std::string description;
  } cases[] = {
      {"object layer error", missingModel,
       "cannot open model file: /opt/fw/Models/rm_Logo_Lo.x (D3DRMERR_FILENOTFOUND)"},
      {"unnamed result code", DxError(static_cast<HRESULT>(0x80001234u), "SetDisplayMode failed"),
       "SetDisplayMode failed (0x80001234)"},
      {"standard error", std::runtime_error("vector too long"), "vector too long"},
      {"bad allocation", std::bad_alloc(), std::bad_alloc().what()},
      {"empty description", EmptyWhat(), "an error without a description"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DescribeFatalError(c.error), c.description);
    EXPECT_EQ(FatalErrorText(c.description),
              "The program has to end because of an error:\n\n" + c.description);
  }
}

// Puts the virtual display into a full-screen mode, as a run does.
struct ModeChanged {
  // The hook set here captures this, so the object must stay where it was built: a copy or move
  // would leave the hook writing to the old one.
  ModeChanged()
      : v(MakeVirtualPlatform()),
        dx(std::make_shared<DirectX7>(v.platform)),
        window(v.platform, "run") {
    dd = dx->DirectDraw4Create("");
    window.Show();
    dd->SetCooperativeLevel(window.hWnd(), DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE);
    dd->SetDisplayMode(800, 600, 16, 0, 0);
    VirtualDisplay* display = v.display.get();  // the hook must not own the display
    // The mode is sampled inside the report, since a look after the call could not tell whether it
    // was restored before or after.
    v.toolkit->OnFatalError(
        [this, display](const std::string&) { modeChangedAtReport.push_back(display->ModeChanged()); });
  }
  // Must stay the first member: dx and window are built from v.platform, and members are
  // initialized in order of declaration.
  VirtualPlatform v;
  std::shared_ptr<DirectX7> dx;
  FullScreenWindow window;
  std::shared_ptr<DirectDraw4> dd;
  std::vector<bool> modeChangedAtReport;  // one entry per report
};

TEST(ErrorReport, RestoresTheModeThenReportsThroughTheToolkit) {
  ModeChanged run;
  // Without this check, the false expected at the report could come from a mode that was never
  // set.
  ASSERT_TRUE(run.v.display->ModeChanged());
  ReportFatalError(*run.v.platform,
                   DxError(D3DRMERR_FILENOTFOUND, "cannot open model file: Models/x.x"));
  const std::string description = "cannot open model file: Models/x.x (D3DRMERR_FILENOTFOUND)";
  EXPECT_EQ(run.v.toolkit->FatalErrors(), std::vector<std::string>{description});
  // Comparing the whole vector checks two things at once: a single report, and the mode already
  // back when it came.
  EXPECT_EQ(run.modeChangedAtReport, std::vector<bool>{false});
  EXPECT_EQ(run.v.log->Entries().back(), "Toolkit.ReportFatalError(\"" + description + "\")");
}

TEST(ErrorReport, AFailingRestoreDoesNotStopTheReport) {
  ModeChanged run;
  run.v.display->Fail("RestoreDisplayMode", DDERR_GENERIC, -1);
  ReportFatalError(*run.v.platform, std::runtime_error("InitDX failed"));
  EXPECT_EQ(run.v.toolkit->FatalErrors(), std::vector<std::string>{"InitDX failed"});
  // The one entry is true because the restore failed: the report came although the mode was still
  // changed.
  EXPECT_EQ(run.modeChangedAtReport, std::vector<bool>{true});
}

TEST(ErrorReport, RunHandlerReportsEveryKindOfExceptionOnceAndLeavesTheHandler) {
  struct Case {
    const char* name;
    // The last row throws an int, which has no what() to read, so it needs a catch for everything
    // and a fixed description.
    std::function<void()> handler;
    std::string description;
  } cases[] = {
      {"object layer error", [] { throw DxError(DDERR_INVALIDMODE, "SetDisplayMode(1,1,8)"); },
       "SetDisplayMode(1,1,8) (DDERR_INVALIDMODE)"},
      {"standard error", [] { throw std::out_of_range("ModeIndex"); }, "ModeIndex"},
      {"anything else", [] { throw 42; }, "an unknown error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh set-up for each row, so that reports of earlier rows don't add to the counts.
    ModeChanged run;
    bool after = false;
    RunHandler(run.v.platform, [&] {
      c.handler();
      // Reached only if the handler returns; it stays false when the exception skips the rest of
      // the body.
      after = true;
    });
    EXPECT_FALSE(after);
    EXPECT_EQ(run.v.toolkit->FatalErrors(), std::vector<std::string>{c.description});
    EXPECT_EQ(run.modeChangedAtReport, std::vector<bool>{false});
  }
}

TEST(ErrorReport, RunHandlerRunsAHandlerThatSucceedsOnceAndReportsNothing) {
  VirtualPlatform v = MakeVirtualPlatform();
  int runs = 0;
  RunHandler(v.platform, [&] { ++runs; });
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(v.toolkit->FatalErrors().empty());
}

// The program's end is a real process exit: these run in child processes.
class ErrorReportDeath : public ::testing::Test {
 protected:
  // The threadsafe style runs the test program anew for the child instead of going on from a bare
  // fork, which matters once libraries have started threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The platform is a copy of the virtual one with just the toolkit exchanged, so a real Qt box
// opens while the mode is still that of the virtual display. The child's memory is lost to the
// parent, so all findings travel through stderr and are matched there in order: the error line,
// the mode, then the box.
TEST_F(ErrorReportDeath, TheQtToolkitShowsTheCriticalBoxWithTheModeBackThenExitsWithOne) {
  EXPECT_EXIT(
      {
        ModeChanged run;
        auto platform = std::make_shared<Platform>(*run.v.platform);
        platform->toolkit = std::make_shared<QtToolkit>(run.v.display);
        const std::shared_ptr<VirtualDisplay> display = run.v.display;
        auto watch = test::DismissMessageBoxes([display](const test::SeenMessageBox& box) {
          // Runs while the box is open, so it shows the mode the user would see behind it. The
          // box's two line breaks appear as "||" in the expected text.
          std::fprintf(stderr, "mode still changed: %s\n%s\n", display->ModeChanged() ? "yes" : "no",
                       test::DescribeForStderr(box).c_str());
        });
        RunHandler(platform, [] {
          throw DxError(D3DRMERR_FILENOTFOUND, "cannot open model file: Models/x.x");
        });
      },
      ::testing::ExitedWithCode(1),
      "fenwold-logo: cannot open model file: Models/x.x \\(D3DRMERR_FILENOTFOUND\\)\n.*"
      "mode still changed: no\nmessage box: icon=3 title=Fenwold Logo program "
      "text=The program has to end because of an error:\\|\\|cannot open model file: "
      "Models/x.x \\(D3DRMERR_FILENOTFOUND\\)");
}

// With a null platform there is no display to restore and no toolkit to ask, so RunHandler itself
// must end the process.
TEST_F(ErrorReportDeath, RunHandlerWithoutAPlatformWritesTheErrorAndExitsWithOne) {
  EXPECT_EXIT(RunHandler(PlatformPtr{}, [] { throw std::runtime_error("no platform"); }),
              ::testing::ExitedWithCode(1), "fenwold-logo: no platform\n");
}

}  // namespace
}  // namespace fw
