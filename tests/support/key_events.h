// Test helper: key events sent to a widget as the window system delivers
// them, with its timestamps. A held key repeats; on X11 each repeat is a
// release and a press at one time, which Qt marks as a repeat only when it
// finds the press already queued behind the release.
#pragma once

#include <qnamespace.h>

#include <QtGlobal>

class QWidget;

namespace fw::test {

// A press at the window system's time `ms`: offered to the shortcuts first
// (ShortcutOverride) and, unless a shortcut takes it, sent to `to`.
void SendKeyPress(QWidget* to, int key, Qt::KeyboardModifiers modifiers, bool repeat, quint64 ms);
void SendKeyRelease(QWidget* to, int key, Qt::KeyboardModifiers modifiers, bool repeat, quint64 ms);
// A key already down: `repeats` repeats 40 ms apart, marked as repeats or
// not (`marked`), then its release. Returns a time well after the release.
quint64 SendRepeatsAndRelease(QWidget* to, int key, Qt::KeyboardModifiers modifiers, bool marked,
                              int repeats, quint64 ms);

}  // namespace fw::test
