#pragma once

#include "settings/SettingsStore.h"

#include <QString>

namespace vemra {

// Section ImgSaver as the settings dialog shows and stores it: the show's keys
// plus the two only the dialog knows, starting from the dialog's defaults.
// Radio group indices are -1 when none is selected; on/off values are 1 or 0.
// The dialog neither reads nor writes WorkFolder (it has ReadWorkFolder and
// SaveWorkFolder), DispPosistion or ChgMode through these fields.
struct DialogSettings : ScreenSaverSettings {
    DialogSettings();

    QString LastFolder; // no control: carried
    int DispImgSize{};  // no control: carried
};

// One reading of the file with the dialog's defaults; the effect share is
// clamped to 10..90.
DialogSettings readDialogSettings(const IniFile& ini);

// Writes the dialog's keys in its order into the file at `iniPath`, keeping
// every other key: jikan outside 0..99 becomes 5, the effect share is clamped
// to 10..90, on/off values are written as 1 or 0, ChgMode is written back as
// the file holds it now. Rewrites the file once; false with `error` set when
// it cannot be read or written.
bool writeDialogSettings(const QString& iniPath, const DialogSettings& d, QString* error = nullptr);

// The range a clamped key of section ImgSaver is held in.
struct KeyRange {
    int low = 0;
    int high = 0;
};
// The range of the effect share, KoukaRitu: what its slider marks as selected.
KeyRange effectShareRange();

} // namespace vemra
