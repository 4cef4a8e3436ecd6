// The error report: its text for the object layer's errors and for others,
// and, in child processes, the whole report: desktop mode back before the
// box, the critical box with the program's title, exit status 1.
#include "platform/qt/error_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "platform/core/dx7.h"
#include "platform/core/fullscreen_window.h"
#include "platform/virtual/virtual_display.h"
#include "tests/support/message_box_watch.h"

namespace fw {
namespace {

class EmptyWhat : public std::exception {
 public:
  const char* what() const noexcept override { return ""; }
};

TEST(ErrorReport, DescribesTheErrorAndWhatFailed) {
  const DxError missingModel(D3DRMERR_FILENOTFOUND,
                             "cannot open model file: /opt/fw/Models/rm_Logo_Lo.x");
  struct Case {
    const char* name;
    const std::exception& error;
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
  ModeChanged()
      : v(MakeVirtualPlatform()),
        dx(std::make_shared<DirectX7>(v.platform)),
        window(v.platform, "run") {
    dd = dx->DirectDraw4Create("");
    window.Show();
    dd->SetCooperativeLevel(window.hWnd(), DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE);
    dd->SetDisplayMode(800, 600, 16, 0, 0);
  }
  VirtualPlatform v;
  std::shared_ptr<DirectX7> dx;
  FullScreenWindow window;
  std::shared_ptr<DirectDraw4> dd;
};

// Prints, when the box is up, whether the display still holds the run's
// mode, then the box itself.
std::unique_ptr<QTimer> ReportBoxes(const std::shared_ptr<VirtualDisplay>& display) {
  return test::DismissMessageBoxes([display](const test::SeenMessageBox& box) {
    std::fprintf(stderr, "mode still changed: %s\n%s\n", display->ModeChanged() ? "yes" : "no",
                 test::DescribeForStderr(box).c_str());
  });
}

class ErrorReportDeath : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ErrorReportDeath, RestoresTheModeThenShowsTheBoxThenExitsWithOne) {
  EXPECT_EXIT(
      {
        ModeChanged run;
        ASSERT_TRUE(run.v.display->ModeChanged());
        auto watch = ReportBoxes(run.v.display);
        ReportFatalError(*run.v.platform,
                         DxError(D3DRMERR_FILENOTFOUND, "cannot open model file: Models/x.x"));
      },
      ::testing::ExitedWithCode(1),
      "mode still changed: no\nmessage box: icon=3 title=Fenwold Logo program "
      "text=The program has to end because of an error:\\|\\|cannot open model file: "
      "Models/x.x \\(D3DRMERR_FILENOTFOUND\\)");
}

TEST_F(ErrorReportDeath, AFailingRestoreDoesNotStopTheReport) {
  EXPECT_EXIT(
      {
        ModeChanged run;
        run.v.display->Fail("RestoreDisplayMode", DDERR_GENERIC, -1);
        auto watch = ReportBoxes(run.v.display);
        ReportFatalError(*run.v.platform, std::runtime_error("InitDX failed"));
      },
      ::testing::ExitedWithCode(1), "mode still changed: yes\nmessage box: icon=3 .*InitDX failed");
}

TEST_F(ErrorReportDeath, RunHandlerReportsEveryKindOfException) {
  struct Case {
    const char* name;
    std::function<void()> handler;
    const char* expected;
  } cases[] = {
      {"object layer error", [] { throw DxError(DDERR_INVALIDMODE, "SetDisplayMode(1,1,8)"); },
       "SetDisplayMode\\(1,1,8\\) \\(DDERR_INVALIDMODE\\)"},
      {"standard error", [] { throw std::out_of_range("ModeIndex"); }, "text=.*ModeIndex"},
      {"anything else", [] { throw 42; }, "text=.*an unknown error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          ModeChanged run;
          auto watch = ReportBoxes(run.v.display);
          RunHandler(run.v.platform, c.handler);
        },
        ::testing::ExitedWithCode(1), std::string("mode still changed: no\n.*") + c.expected);
  }
}

TEST_F(ErrorReportDeath, RunHandlerWithoutAPlatformStillReports) {
  EXPECT_EXIT(
      {
        auto watch = test::DismissMessageBoxes([](const test::SeenMessageBox& box) {
          std::fprintf(stderr, "%s\n", test::DescribeForStderr(box).c_str());
        });
        RunHandler(PlatformPtr{}, [] { throw std::runtime_error("no platform"); });
      },
      ::testing::ExitedWithCode(1), "icon=3 .*no platform");
}

TEST(ErrorReport, RunHandlerRunsAHandlerThatSucceedsOnce) {
  VirtualPlatform v = MakeVirtualPlatform();
  int runs = 0;
  RunHandler(v.platform, [&] { ++runs; });
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace fw
