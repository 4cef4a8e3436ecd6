// The program without a display: it says why on stderr in one line and ends
// with status 1, without crashing, before any window toolkit is started.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

// FW_BIN_DIR must expand to a string literal, since it is joined to the program's name at compile
// time.
const QString kProgram = QStringLiteral(FW_BIN_DIR "/fenwold-logo");

struct StartCase {
  const char* name;
  const char* display;  // nullptr: unset
  const char* expectedLine;
};

TEST(ProgramStart, WithoutADisplayExitsWithOneAndSaysWhy) {
  if (!QFileInfo::exists(kProgram)) GTEST_SKIP() << "fenwold-logo is not built";
  QTemporaryDir runtime;  // no Wayland socket in it
  ASSERT_TRUE(runtime.isValid());
  const StartCase cases[] = {
      {"no display named", nullptr,
       "fenwold-logo: no display: neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {"display unreachable", ":4093",
       "fenwold-logo: no display: cannot connect to the display named by DISPLAY or "
       "WAYLAND_DISPLAY"},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The rest of the system environment is kept; only the variables that could lead the program
    // to a display or preset a video backend are dropped.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "QT_QPA_PLATFORM"})
      env.remove(QString::fromLatin1(name));
    // Without WAYLAND_DISPLAY, a Wayland client tries a default socket in this folder, so an empty
    // one keeps a developer's own session out of reach.
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    if (c.display) env.insert("DISPLAY", QString::fromLatin1(c.display));

    QProcess program;
    program.setProcessEnvironment(env);
    program.start(kProgram, {});
    // False both when the program cannot start and when it still runs after 20 seconds.
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "no crash, no abort";
    EXPECT_EQ(program.exitCode(), 1);
    const QStringList lines =
        QString::fromUtf8(program.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    // Lines without the prefix, such as library warnings, are let through, but the program's own
    // line must match exactly and appear once.
    EXPECT_EQ(lines.filter(QStringLiteral("fenwold-logo:")), QStringList{c.expectedLine});
    EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
  }
}

}  // namespace
