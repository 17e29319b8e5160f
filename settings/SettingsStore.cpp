/*
 * Finds the INI file's place and moves settings between it and two records, one for the slideshow
 * and one for values merely carried along. Loading and saving pass small visitors over key lists,
 * so a key's name and field are paired in one place. Loading fills a record with defaults first
 * and then lets the file override them. Each save reads the file afresh, changes its own keys and
 * rewrites it through updateFile(), so a save does not rest on an earlier IniFile. The conversions
 * for colours and font styles keep no state.
 */
#include "settings/SettingsStore.h"

#include "platform/Paths.h"
#include "settings/SettingsKeys.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

// The functions here take the path as an argument and do not consult this variable, so setting it
// does not redirect a load or save.
QString IniPath;

namespace {

// Each Parm1 and CapParm key is listed once, in file order, with its field;
// loading and saving both walk this list, so a key can never be read and not
// written back, or written in another place than it was read.
template <class Visit> void forEachCarriedKey(CarriedSettings& c, Visit&& visit) {
    visit(kSecParm1, "DispSize", c.DispSize);
    visit(kSecParm1, "JpgQuality", c.JpgQuality);
    visit(kSecParm1, "fRbprogJpg", c.fRbprogJpg);
    visit(kSecParm1, "fProgressiveDisplay", c.fProgressiveDisplay);
    visit(kSecParm1, "fSmoothing", c.fSmoothing);
    visit(kSecParm1, "finterlacePNG", c.finterlacePNG);
    visit(kSecParm1, "PNGfTransparent", c.PNGfTransparent);
    visit(kSecParm1, "PNGTransparentColor", c.PNGTransparentColor);
    visit(kSecParm1, "fUseToolBar", c.fUseToolBar);
    visit(kSecParm1, "fUseStatusBar", c.fUseStatusBar);
    visit(kSecParm1, "fAutoDisp", c.fAutoDisp);
    visit(kSecParm1, "fFilerUse", c.fFilerUse);
    visit(kSecParm1, "DispBairitu", c.DispBairitu);
    visit(kSecParm1, "jikan1", c.jikan1);
    visit(kSecParm1, "fAllScreen", c.fAllScreen);
    visit(kSecParm1, "ScreenNum", c.ScreenNum);
    visit(kSecParm1, "fRotateSave", c.fRotateSave);
    visit(kSecParm1, "fDelOrgFile", c.fDelOrgFile);
    visit(kSecCapParm, "fDirection", c.fDirection);
    visit(kSecCapParm, "SaveTotal", c.SaveTotal);
    visit(kSecCapParm, "SelColor2", c.SelColor2);
    visit(kSecCapParm, "fSendKey", c.fSendKey);
    visit(kSecCapParm, "StartX", c.StartX);
    visit(kSecCapParm, "StartY", c.StartY);
    visit(kSecCapParm, "SaveWidth", c.SaveWidth);
    visit(kSecCapParm, "SaveHeight", c.SaveHeight);
    visit(kSecCapParm, "CalcMode", c.CalcMode);
    visit(kSecCapParm, "x_offset", c.x_offset);
    visit(kSecCapParm, "y_offset", c.y_offset);
    visit(kSecCapParm, "SaveNum", c.SaveNum);
    visit(kSecCapParm, "SaveFolder", c.SaveFolder);
    visit(kSecCapParm, "SaveBaseFile", c.SaveBaseFile);
    visit(kSecCapParm, "SaveKeta", c.SaveKeta);
    visit(kSecCapParm, "WaitTime1", c.WaitTime1);
    visit(kSecCapParm, "WaitTime2", c.WaitTime2);
    visit(kSecCapParm, "WaitTime3", c.WaitTime3);
    visit(kSecCapParm, "CaptWaitTime1", c.CaptWaitTime1);
}

// The Parm1 and CapParm keys hold their defaults as the fields' initial values.
struct CarriedReader {
    const IniFile& ini;
    // The field's type picks the readKey overload (int, bool or QString), and the value already in
    // the field serves as the default. The record must therefore hold its defaults before the
    // walk.
    template <class T> void operator()(const QString& section, const QString& key, T& v) const {
        vemra::readKey(ini, section, key, v);
    }
};

struct CarriedWriter {
    IniFile& ini;
    template <class T>
    void operator()(const QString& section, const QString& key, const T& v) const {
        vemra::writeKey(ini, section, key, v);
    }
};

} // namespace

ScreenSaverSettings::ScreenSaverSettings() {
    // Takes the show's defaults, not the dialog's: FontStyle starts at 1 here, where the dialog
    // starts from 0.
    vemra::forEachImgSaverKey(*this, [](const auto& key, auto& field) { field = key.showDefault; });
}

QColor ColorFromBgr(int bgr) {
    // Red is the lowest byte: 65535 is 0x00FFFF, so red and green are 255 and blue is 0, which is
    // yellow. Bits above the lower 24 are ignored.
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

int BgrFromColor(const QColor& color) {
    return color.red() | (color.green() << 8) | (color.blue() << 16);
}

void ApplyFontStyle(QFont& font, int style) {
    font.setItalic(style == 1 || style == 3);
    font.setBold(style == 2 || style == 3);
}

int FontStyleOf(const QFont& font) {
    // The inverse of ApplyFontStyle() for 0 to 3. A stored 7 is applied as regular and so comes
    // back as 0.
    return (font.italic() ? 1 : 0) + (font.bold() ? 2 : 0);
}

QString BuildSettingsFolder(const QString& maker, const QString& programPath) {
    const QString appData = applicationDataFolder();
    // Only the last suffix is dropped: "show.v2.exe" gives "show.v2". BuildIniPathFor() derives
    // the file name the same way, so folder and file match.
    const QString name = QFileInfo(programPath).completeBaseName();
    const QString folder = joinPath(joinPath(appData, maker), name);
    // A plain file already standing under this name fails both tests, and the application-data
    // folder is used instead.
    if (QFileInfo(folder).isDir() || QDir().mkpath(folder))
        return folder;
    return appData;
}

QString BuildIniPathFor(const QString& programPath) {
    // Asking for the path also creates the folder when it is missing, so the INI file can be
    // written there later.
    const QString folder = BuildSettingsFolder(kMakerWord, programPath);
    return joinPath(folder, QFileInfo(programPath).completeBaseName() + QStringLiteral(".ini"));
}

QString BuildIniPath() {
    return BuildIniPathFor(programStartedPath());
}

QString iniFolder(const QString& iniPath) {
    return QFileInfo(iniPath).absolutePath();
}

void LoadSettings(const IniFile& ini, ScreenSaverSettings& screenSaver, CarriedSettings& carried,
                  QSize primaryScreen) {
    // A reused record must not keep old values, since whatever a field holds now becomes the
    // default for a missing key.
    screenSaver = ScreenSaverSettings{};
    vemra::forEachImgSaverKey(screenSaver, [&](const auto& key, auto& field) {
        if (!key.readByShow())
            return;
        vemra::readKey(ini, kSecImgSaver, key.name, field);
        // The limits apply after reading, so a stored KoukaRitu of 5 becomes 10 and one of 95
        // becomes 90.
        field = key.asShowReads(field);
    });
    // Done after the walk because the key list has only an empty default for the folder; a key
    // stored empty is replaced as well.
    screenSaver.WorkFolder = vemra::workFolderOr(screenSaver.WorkFolder, ini.path());

    carried = CarriedSettings{};
    // The screen size has to go in between the reset, which would clear it, and the walk, which
    // uses it as the default.
    carried.SaveWidth = primaryScreen.width();
    carried.SaveHeight = primaryScreen.height();
    forEachCarriedKey(carried, CarriedReader{ini});
    carried.JpgQuality = std::clamp(carried.JpgQuality, 0, 100);
}

bool SaveOnClose(const QString& iniPath, const ScreenSaverSettings& screenSaver,
                 const CarriedSettings& carried, QString* error) {
    IniFile ini = IniFile::load(iniPath);
    // The key list takes its record by non-const reference to serve reading as well, so the
    // constant argument is copied for the walk.
    CarriedSettings values = carried;
    forEachCarriedKey(values, CarriedWriter{ini});
    vemra::forEachImgSaverKey(screenSaver, [&](const auto& key, const auto& field) {
        // Only ChgMode passes this test; the other ImgSaver keys keep what the file holds now,
        // including changes saved since start-up.
        if (key.writtenOnClose())
            vemra::writeKey(ini, kSecImgSaver, key.name, field);
    });
    return ini.updateFile(error);
}

QString vemra::workFolderOr(const QString& stored, const QString& iniPath) {
    return stored.isEmpty() ? iniFolder(iniPath) : stored;
}

QString ReadWorkFolder(const QString& iniPath) {
    // Reads the file on each call, so a folder saved in the meantime is seen.
    return vemra::workFolderOr(
        IniFile::load(iniPath).readString(kSecImgSaver, vemra::kKeyWorkFolder, QString()), iniPath);
}

bool SaveWorkFolder(const QString& iniPath, const QString& workFolder, QString* error) {
    IniFile ini = IniFile::load(iniPath);
    ini.writeString(kSecImgSaver, vemra::kKeyWorkFolder, workFolder);
    return ini.updateFile(error);
}
