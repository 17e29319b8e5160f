#pragma once

#include "settings/SettingsStore.h"

#include <QString>

// Section ImgSaver as the settings dialog shows and stores it: the values
// behind its controls, plus the few it only carries through.
struct DialogSettings {
    int order = 0;      // radio group indices, -1 when none is selected
    int postion = 1;
    int howtosel = 0;
    int StartImage = 0;
    int jikan = 5;
    bool effect[13] = {true, true, true, true, true, true, true, true, true, true, true, true, true};
    bool sorted = false;
    bool fDispFname = false;
    bool fUseBGM = false;
    bool fBGMRandam = false;
    QString LastFolder; // carried: no control
    int DispImgSize = 0; // carried
    bool fMouseCheck = false;
    int KoukaRitu = 66;
    int fUseRandTbl = 1; // carried
    bool fKeyCheck = false;
    bool fKoujyun = false;
    int SortType = 0;
    int speed = 125; // carried
    bool fDispSize = false;
    bool fDispFullPath = false;
    bool fNowTime = true;
    int FontSize = 10;
    int FontColor = 65535;
    QString FontName = kDefaultInfoFontName;
    // As stored; ApplyFontStyle and FontStyleOf turn it into a style and
    // back. The dialog shows a missing value as regular, where the slideshow
    // takes it as italic.
    int FontStyle = 0;
};

// One reading of the file, in the dialog's order with the dialog's defaults;
// the effect share is clamped to 10..90.
DialogSettings ReadDialogSettings(const IniFile& ini);

// Writes the dialog's keys in its order into the file at `iniPath`, keeping
// every other key: jikan outside 0..99 becomes 5, the effect share is clamped
// to 10..90, ChgMode is written back as the file holds it now. Rewrites the
// file once; false with `error` set when it cannot be read or written.
bool WriteDialogSettings(const QString& iniPath, const DialogSettings& d, QString* error = nullptr);
