#include "settings/SettingsStore.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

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

template <class Visit> void forEachScreenSaverKey(ScreenSaverSettings& s, Visit&& visit) {
    visit("WorkFolder", s.WorkFolder);
    visit("order", s.order);
    visit("postion", s.postion);
    visit("StartImage", s.StartImage);
    visit("howtosel", s.howtosel);
    visit("jikan", s.jikan);
    for (int i = 0; i < 13; ++i)
        visit(QStringLiteral("effect%1").arg(i + 1), s.effect[i]);
    visit("sorted", s.sorted);
    visit("fDispFname", s.fDispFname);
    visit("FontSize", s.FontSize);
    visit("FontColor", s.FontColor);
    visit("FontName", s.FontName);
    visit("FontStyle", s.FontStyle);
    visit("DispPosistion", s.DispPosistion);
    visit("fDispSize", s.fDispSize);
    visit("fDispFullPath", s.fDispFullPath);
    visit("fNowTime", s.fNowTime);
    visit("ChgMode", s.ChgMode);
    visit("fUseBGM", s.fUseBGM);
    visit("fBGMRandam", s.fBGMRandam);
    visit("fMouseCheck", s.fMouseCheck);
    visit("KoukaRitu", s.KoukaRitu);
    visit("fUseRandTbl", s.fUseRandTbl);
    visit("fKeyCheck", s.fKeyCheck);
    visit("fKoujyun", s.fKoujyun);
    visit("SortType", s.SortType);
    visit("speed", s.speed);
}

// Reads one key into a field whose current value is its default.
struct KeyReader {
    const IniFile& ini;
    void operator()(const QString& section, const QString& key, int& v) const {
        v = ini.readInteger(section, key, v);
    }
    void operator()(const QString& section, const QString& key, bool& v) const {
        v = ini.readBool(section, key, v);
    }
    void operator()(const QString& section, const QString& key, QString& v) const {
        v = ini.readString(section, key, v);
    }
};

struct KeyWriter {
    IniFile& ini;
    void operator()(const QString& section, const QString& key, int v) const {
        ini.writeInteger(section, key, v);
    }
    void operator()(const QString& section, const QString& key, bool v) const {
        ini.writeBool(section, key, v);
    }
    void operator()(const QString& section, const QString& key, const QString& v) const {
        ini.writeString(section, key, v);
    }
};

} // namespace

QColor ColorFromBgr(int bgr) {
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
    return (font.italic() ? 1 : 0) + (font.bold() ? 2 : 0);
}

QString BuildSettingsFolder(const QString& maker, const QString& programPath) {
    const QString appData = applicationDataFolder();
    const QString name = QFileInfo(programPath).completeBaseName();
    const QString folder = joinPath(joinPath(appData, maker), name);
    if (QFileInfo(folder).isDir() || QDir().mkpath(folder))
        return folder;
    return appData;
}

QString BuildIniPathFor(const QString& programPath) {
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
    screenSaver = ScreenSaverSettings{};
    screenSaver.WorkFolder = iniFolder(ini.path());
    const KeyReader read{ini};
    forEachScreenSaverKey(screenSaver, [&](const QString& key, auto& field) {
        read(kSecImgSaver, key, field);
    });
    if (screenSaver.WorkFolder.isEmpty())
        screenSaver.WorkFolder = iniFolder(ini.path());
    screenSaver.KoukaRitu = std::clamp(screenSaver.KoukaRitu, 10, 90);

    carried = CarriedSettings{};
    carried.SaveWidth = primaryScreen.width();
    carried.SaveHeight = primaryScreen.height();
    forEachCarriedKey(carried, read);
    carried.JpgQuality = std::clamp(carried.JpgQuality, 0, 100);
}

bool SaveOnClose(const QString& iniPath, const ScreenSaverSettings& screenSaver,
                 const CarriedSettings& carried, QString* error) {
    IniFile ini = IniFile::load(iniPath);
    CarriedSettings values = carried;
    forEachCarriedKey(values, KeyWriter{ini});
    ini.writeInteger(kSecImgSaver, QStringLiteral("ChgMode"), screenSaver.ChgMode);
    return ini.updateFile(error);
}

QString ReadWorkFolder(const QString& iniPath) {
    const QString folder = IniFile::load(iniPath).readString(kSecImgSaver, QStringLiteral("WorkFolder"), QString());
    return folder.isEmpty() ? iniFolder(iniPath) : folder;
}

bool SaveWorkFolder(const QString& iniPath, const QString& workFolder, QString* error) {
    IniFile ini = IniFile::load(iniPath);
    ini.writeString(kSecImgSaver, QStringLiteral("WorkFolder"), workFolder);
    return ini.updateFile(error);
}
