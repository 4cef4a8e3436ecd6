// The dialog's drop-down lists as assistive tools see them: named by their
// labels' texts. Qt's own interface for a list on Linux gives the shown
// entry as its name and leaves the label to a relation; this one gives the
// list's accessible name as the name and the shown entry as the value.
#pragma once

namespace fw {

// Installs the interface for every non-editable QComboBox that has an
// accessible name; other lists keep Qt's. Call once a QApplication exists;
// a second call does nothing.
void InstallNamedListAccessible();

}  // namespace fw
