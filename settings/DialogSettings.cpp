#include "settings/DialogSettings.h"

#include <algorithm>

DialogSettings ReadDialogSettings(const IniFile& ini) {
    DialogSettings d;
    const QString& S = kSecImgSaver;
    auto flag = [&](const char* key, bool def) { return ini.readInteger(S, key, def ? 1 : 0) != 0; };
    d.order = ini.readInteger(S, "order", 0);
    d.postion = ini.readInteger(S, "postion", 1);
    d.howtosel = ini.readInteger(S, "howtosel", 0);
    d.StartImage = ini.readInteger(S, "StartImage", 0);
    d.jikan = ini.readInteger(S, "jikan", 5);
    for (int i = 0; i < 13; ++i)
        d.effect[i] = flag(qPrintable(QStringLiteral("effect%1").arg(i + 1)), true);
    d.sorted = flag("sorted", false);
    d.fDispFname = flag("fDispFname", false);
    d.fUseBGM = flag("fUseBGM", false);
    d.fBGMRandam = flag("fBGMRandam", false);
    d.LastFolder = ini.readString(S, "LastFolder", QString());
    d.DispImgSize = ini.readInteger(S, "DispImgSize", 0);
    d.fMouseCheck = flag("fMouseCheck", false);
    d.KoukaRitu = std::clamp(ini.readInteger(S, "KoukaRitu", 66), 10, 90);
    d.fUseRandTbl = ini.readInteger(S, "fUseRandTbl", 1);
    d.fKeyCheck = flag("fKeyCheck", false);
    d.fKoujyun = flag("fKoujyun", false);
    d.SortType = ini.readInteger(S, "SortType", 0);
    d.speed = ini.readInteger(S, "speed", 125);
    d.fDispSize = flag("fDispSize", false);
    d.fDispFullPath = flag("fDispFullPath", false);
    d.fNowTime = flag("fNowTime", true);
    d.FontSize = ini.readInteger(S, "FontSize", 10);
    d.FontColor = ini.readInteger(S, "FontColor", 65535);
    d.FontName = ini.readString(S, "FontName", kDefaultInfoFontName);
    d.FontStyle = ini.readInteger(S, "FontStyle", 0);
    return d;
}

bool WriteDialogSettings(const QString& iniPath, const DialogSettings& d, QString* error) {
    IniFile ini = IniFile::load(iniPath);
    const QString& S = kSecImgSaver;
    ini.writeInteger(S, "order", d.order);
    ini.writeInteger(S, "postion", d.postion);
    ini.writeInteger(S, "howtosel", d.howtosel);
    ini.writeInteger(S, "StartImage", d.StartImage);
    ini.writeInteger(S, "jikan", d.jikan >= 0 && d.jikan <= 99 ? d.jikan : 5);
    for (int i = 0; i < 13; ++i)
        ini.writeBool(S, QStringLiteral("effect%1").arg(i + 1), d.effect[i]);
    ini.writeString(S, "LastFolder", d.LastFolder);
    ini.writeInteger(S, "DispImgSize", d.DispImgSize);
    ini.writeBool(S, "sorted", d.sorted);
    ini.writeBool(S, "fDispFname", d.fDispFname);
    ini.writeBool(S, "fUseBGM", d.fUseBGM);
    ini.writeBool(S, "fBGMRandam", d.fBGMRandam);
    // The slideshow's own key: whatever the file holds at this moment goes back.
    ini.writeInteger(S, "ChgMode", ini.readInteger(S, "ChgMode", 1));
    ini.writeBool(S, "fMouseCheck", d.fMouseCheck);
    ini.writeInteger(S, "KoukaRitu", std::clamp(d.KoukaRitu, 10, 90));
    ini.writeInteger(S, "fUseRandTbl", d.fUseRandTbl);
    ini.writeBool(S, "fKeyCheck", d.fKeyCheck);
    ini.writeBool(S, "fKoujyun", d.fKoujyun);
    ini.writeInteger(S, "SortType", d.SortType);
    ini.writeInteger(S, "speed", d.speed);
    ini.writeBool(S, "fDispSize", d.fDispSize);
    ini.writeBool(S, "fDispFullPath", d.fDispFullPath);
    ini.writeBool(S, "fNowTime", d.fNowTime);
    ini.writeString(S, "FontName", d.FontName);
    ini.writeInteger(S, "FontSize", d.FontSize);
    ini.writeInteger(S, "FontColor", d.FontColor);
    ini.writeInteger(S, "FontStyle", d.FontStyle);
    return ini.updateFile(error);
}
