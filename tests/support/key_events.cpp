/*
 * Builds Qt key events that carry the caller's timestamps and sends them straight to one widget,
 * without going through the event queue. Press and release take their text from the same helper,
 * so the two match for a given key and modifiers.
 */
#include "tests/support/key_events.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QTest>
#include <QWidget>

namespace fw::test {

namespace {

QString TextOf(int key, Qt::KeyboardModifiers modifiers) {
  if (key == Qt::Key_Return || key == Qt::Key_Enter) return QStringLiteral("\r");
  if (key == Qt::Key_Escape) return QStringLiteral("\x1b");
  if (key == Qt::Key_Space) return QStringLiteral(" ");
  // With Control held a letter carries no text: Key_C gives "c", Ctrl+C an empty string.
  if (key >= Qt::Key_A && key <= Qt::Key_Z && !(modifiers & Qt::ControlModifier))
    return QString(QChar(u'a' + (key - Qt::Key_A)));
  return {};
}

}  // namespace

void SendKeyPress(QWidget* to, int key, Qt::KeyboardModifiers modifiers, bool repeat, quint64 ms) {
  const QString text = TextOf(key, modifiers);
  if (qt_sendShortcutOverrideEvent(to, ms, key, modifiers, text, repeat)) return;
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text, repeat);
  press.setTimestamp(ms);
  QApplication::sendEvent(to, &press);
}

void SendKeyRelease(QWidget* to, int key, Qt::KeyboardModifiers modifiers, bool repeat,
                    quint64 ms) {
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, TextOf(key, modifiers), repeat);
  release.setTimestamp(ms);
  QApplication::sendEvent(to, &release);
}

quint64 SendRepeatsAndRelease(QWidget* to, int key, Qt::KeyboardModifiers modifiers, bool marked,
                              int repeats, quint64 ms) {
  // With ms = 1000 and two repeats, the pairs come at 1040 and 1080, the unmarked final release at
  // 1120, and 1580 is returned.
  for (int i = 0; i < repeats; ++i) {
    ms += 40;
    SendKeyRelease(to, key, modifiers, marked, ms);
    SendKeyPress(to, key, modifiers, marked, ms);
  }
  SendKeyRelease(to, key, modifiers, false, ms + 40);
  return ms + 500;
}

}  // namespace fw::test
