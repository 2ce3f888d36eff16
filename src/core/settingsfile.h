// Where ldm-bench keeps its settings: QSettings' file of the organisation and
// application both named "ldm-bench" (on Linux
// ~/.config/ldm-bench/ldm-bench.conf). Releases that named no organisation
// kept them in Qt's "Unknown Organization" folder; they are taken over once.
// Qt Core only.
#ifndef SETTINGSFILE_H
#define SETTINGSFILE_H

namespace ldm {

// Gives the application its organisation name and domain and its name, so
// that a default QSettings opens ldm-bench's own file. Called before the
// first QSettings.
void nameApplication();

// Copies every setting of the file an earlier release wrote, with no
// organisation named, into the current file, when that one holds none yet
// (so only once: the old file is left as it was). Returns how many were
// taken over.
int takeOverUnnamedSettings();

} // namespace ldm

#endif
