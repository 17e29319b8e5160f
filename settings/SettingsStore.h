#pragma once

#include "settings/IniFile.h"

#include <QColor>
#include <QFont>
#include <QSize>
#include <QString>

// Section names of the INI file.
inline const QString kSecImgSaver = QStringLiteral("ImgSaver");
inline const QString kSecParm1 = QStringLiteral("Parm1");
inline const QString kSecCapParm = QStringLiteral("CapParm");

// The word that names the settings folder's parent.
inline const QString kMakerWord = QStringLiteral("Quorin");

// Section ImgSaver as the slideshow reads it: one field per key, named after
// it. A new record holds each key's default; the defaults, the clamps and the
// order of the keys are declared once, in vemra::forEachImgSaverKey
// (settings/SettingsKeys.h).
struct ScreenSaverSettings {
    ScreenSaverSettings();

    QString WorkFolder;
    int order{};
    int postion{};
    int StartImage{};
    int howtosel{};
    int jikan{};
    bool effect[13]{}; // effect1 … effect13
    int sorted{};
    int fDispFname{};
    int FontSize{};
    int FontColor{};
    QString FontName;
    int FontStyle{};
    int DispPosistion{};
    int fDispSize{};
    int fDispFullPath{};
    int fNowTime{};
    int ChgMode{};
    bool fUseBGM{};
    int fBGMRandam{};
    int fMouseCheck{};
    int KoukaRitu{};
    int fUseRandTbl{};
    int fKeyCheck{};
    int fKoujyun{};
    int SortType{};
    // Photos shown the way up their orientation tag says.
    int fAutoRotate{};
    int speed{};
};

// Sections Parm1 and CapParm: read at start-up and written back unchanged on
// close so other programs' values survive. Only the two JPEG options act here.
struct CarriedSettings {
    // Parm1
    int DispSize = 0;
    int JpgQuality = 90;
    bool fRbprogJpg = false;
    bool fProgressiveDisplay = false;
    bool fSmoothing = false;
    int finterlacePNG = 0;
    int PNGfTransparent = 0;
    int PNGTransparentColor = 16777215;
    int fUseToolBar = 1;
    int fUseStatusBar = 1;
    int fAutoDisp = 0;
    int fFilerUse = 1;
    int DispBairitu = 100;
    int jikan1 = 5;
    bool fAllScreen = false;
    int ScreenNum = 0;
    bool fRotateSave = true;
    bool fDelOrgFile = true;
    // CapParm
    int fDirection = 0;
    int SaveTotal = 100;
    int SelColor2 = 0;
    int fSendKey = 1;
    int StartX = 0;
    int StartY = 0;
    int SaveWidth = 0;
    int SaveHeight = 0;
    int CalcMode = 0;
    int x_offset = 0;
    int y_offset = 0;
    int SaveNum = 1;
    QString SaveFolder;
    QString SaveBaseFile = QStringLiteral("img");
    int SaveKeta = 4;
    int WaitTime1 = 400;
    int WaitTime2 = 600;
    int WaitTime3 = 600;
    int CaptWaitTime1 = 1;
};

// Colours are stored as 0x00BBGGRR.
QColor ColorFromBgr(int bgr);
int BgrFromColor(const QColor& color);

// FontStyle as the caption and the dialog's sample show it: 1 italic, 2 bold,
// 3 both, any other value regular.
void ApplyFontStyle(QFont& font, int style);
// The FontStyle that stands for `font`'s style: 1 if italic plus 2 if bold.
int FontStyleOf(const QFont& font);

// The settings folder: <application-data folder>/<maker>/<program name without
// extension>, created with its parents when missing; the application-data
// folder itself when it cannot be created.
QString BuildSettingsFolder(const QString& maker, const QString& programPath);

// <settings folder>/<program name>.ini for the running program.
QString BuildIniPath();
// The same for a given program path; BuildIniPath() uses the running program's.
QString BuildIniPathFor(const QString& programPath);

// The process-wide path of the INI file, set by whoever computed it last.
extern QString IniPath;

// The folder that holds the INI file: the default working folder.
QString iniFolder(const QString& iniPath);

// Reads section ImgSaver into ScreenSaverSettings and sections Parm1 and
// CapParm into CarriedSettings, with defaults for missing or unreadable keys
// and the load-time clamps. `primaryScreen` supplies the defaults of
// SaveWidth and SaveHeight.
void LoadSettings(const IniFile& ini, ScreenSaverSettings& screenSaver, CarriedSettings& carried,
                  QSize primaryScreen);

// Writes every Parm1 key, every CapParm key and ImgSaver/ChgMode into the
// file at `iniPath`, keeping every other key, and rewrites it once. Returns
// false with `error` set when the file could not be read or written; the file
// on disk is then unchanged.
bool SaveOnClose(const QString& iniPath, const ScreenSaverSettings& screenSaver,
                 const CarriedSettings& carried, QString* error = nullptr);

namespace vemra {
// A stored WorkFolder, or the folder of the INI file when it is empty.
QString workFolderOr(const QString& stored, const QString& iniPath);
} // namespace vemra

// ImgSaver/WorkFolder, defaulting to the folder of the INI file.
QString ReadWorkFolder(const QString& iniPath);
// Writes ImgSaver/WorkFolder and rewrites the file.
bool SaveWorkFolder(const QString& iniPath, const QString& workFolder, QString* error = nullptr);
