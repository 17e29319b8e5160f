#pragma once

#include "settings/IniFile.h"

#include <QString>

#include <algorithm>
#include <type_traits>

namespace vemra {

// A key read into a field of type `T`, with the field's current value as default.
inline void readKey(const IniFile& ini, const QString& section, const QString& key, int& v) {
    v = ini.readInteger(section, key, v);
}
inline void readKey(const IniFile& ini, const QString& section, const QString& key, bool& v) {
    v = ini.readBool(section, key, v);
}
inline void readKey(const IniFile& ini, const QString& section, const QString& key, QString& v) {
    v = ini.readString(section, key, v);
}

inline void writeKey(IniFile& ini, const QString& section, const QString& key, int v,
                     const QString& before = {}) {
    ini.writeInteger(section, key, v, before);
}
inline void writeKey(IniFile& ini, const QString& section, const QString& key, bool v,
                     const QString& before = {}) {
    ini.writeBool(section, key, v, before);
}
inline void writeKey(IniFile& ini, const QString& section, const QString& key, const QString& v,
                     const QString& before = {}) {
    ini.writeString(section, key, v, before);
}

// Who reads and writes a key of section ImgSaver.
enum class KeyOwner {
    Shared,    // the show reads it; the dialog reads it and writes it on OK
    Show,      // only the show reads it (the dialog has no control for it)
    Dialog,    // only the dialog reads it, and writes back what it holds
    ShowClose, // the show reads it and writes it back on close; the dialog's
               // OK writes back whatever the file holds at that moment
};

// One key of section ImgSaver and its rules. `T` is the type of its field.
template <class T> struct ImgSaverKey {
    QString name;
    T showDefault{};
    // What the dialog starts from when the file lacks the key.
    T dialogDefault{};
    KeyOwner owner = KeyOwner::Shared;
    // An on/off integer: the dialog takes any non-zero value as on and writes
    // 1 or 0; the show keeps the number stored.
    bool onOff = false;
    // Clamped wherever the key is read, and when the dialog writes it.
    bool clamped = false;
    // Out of this range the dialog writes the default instead.
    bool writtenWithin = false;
    int low = 0;
    int high = 0;
    // A key added after the file's first keys: new to a file, it goes before
    // WorkFolder, which stays last, rather than after it.
    bool beforeWorkFolder = false;

    ImgSaverKey inDialog(T value) const {
        ImgSaverKey k = *this;
        k.dialogDefault = value;
        return k;
    }
    ImgSaverKey ownedBy(KeyOwner o) const {
        ImgSaverKey k = *this;
        k.owner = o;
        return k;
    }
    ImgSaverKey addedBeforeWorkFolder() const {
        ImgSaverKey k = *this;
        k.beforeWorkFolder = true;
        return k;
    }
    ImgSaverKey asOnOff() const {
        ImgSaverKey k = *this;
        k.onOff = true;
        return k;
    }
    ImgSaverKey clampedTo(int lo, int hi) const {
        ImgSaverKey k = *this;
        k.clamped = true;
        k.low = lo;
        k.high = hi;
        return k;
    }
    ImgSaverKey dialogWritesWithin(int lo, int hi) const {
        ImgSaverKey k = *this;
        k.writtenWithin = true;
        k.low = lo;
        k.high = hi;
        return k;
    }

    bool readByShow() const { return owner != KeyOwner::Dialog; }
    bool readByDialog() const { return owner == KeyOwner::Shared || owner == KeyOwner::Dialog; }
    bool writtenByDialog() const { return readByDialog(); }
    bool writtenOnClose() const { return owner == KeyOwner::ShowClose; }
    // The dialog writes back the value the file holds when it writes.
    bool keptByDialog() const { return owner == KeyOwner::ShowClose; }

    // The value the show keeps of `stored`.
    T asShowReads(T stored) const {
        if constexpr (std::is_same_v<T, int>)
            return clamped ? std::clamp(stored, low, high) : stored;
        return stored;
    }
    // The value the dialog keeps of `stored`.
    T asDialogReads(T stored) const {
        if constexpr (std::is_same_v<T, int>) {
            if (onOff)
                return stored != 0 ? 1 : 0;
        }
        return asShowReads(stored);
    }
    // The value the dialog writes for `held`.
    T asDialogWrites(T held) const {
        if constexpr (std::is_same_v<T, int>) {
            if (writtenWithin && (held < low || held > high))
                return dialogDefault;
        }
        return asDialogReads(held);
    }
};

template <class T> ImgSaverKey<T> imgSaverKey(const QString& name, T def) {
    ImgSaverKey<T> k;
    k.name = name;
    k.showDefault = def;
    k.dialogDefault = def;
    return k;
}

// The default face of the information line.
inline const QString kDefaultInfoFontName = QStringLiteral("ＭＳ ゴシック");

inline const QString kKeyWorkFolder = QStringLiteral("WorkFolder");

// Every key of section ImgSaver, once, with its default, its clamp and its
// field in `record` (a ScreenSaverSettings, or the dialog's settings, which
// add the keys only the dialog knows). The order is the order in which the
// dialog writes them, so a new file lists them so, WorkFolder last.
template <class Record, class Visit> void forEachImgSaverKey(Record& record, Visit&& visit) {
    const auto key = [](const char* name, auto def) {
        return imgSaverKey(QString::fromLatin1(name), def);
    };
    visit(key("order", 0), record.order);
    visit(key("postion", 1), record.postion);
    visit(key("howtosel", 0), record.howtosel);
    visit(key("StartImage", 0), record.StartImage);
    visit(key("jikan", 5).dialogWritesWithin(0, 99), record.jikan);
    for (int i = 0; i < 13; ++i)
        visit(imgSaverKey(QStringLiteral("effect%1").arg(i + 1), true), record.effect[i]);
    if constexpr (requires(Record & r) {
                      r.LastFolder;
                      r.DispImgSize;
                  }) {
        visit(key("LastFolder", QString()).ownedBy(KeyOwner::Dialog), record.LastFolder);
        visit(key("DispImgSize", 0).ownedBy(KeyOwner::Dialog), record.DispImgSize);
    }
    visit(key("sorted", 0).asOnOff(), record.sorted);
    visit(key("fDispFname", 0).asOnOff(), record.fDispFname);
    visit(key("fUseBGM", false), record.fUseBGM);
    visit(key("fBGMRandam", 0).asOnOff(), record.fBGMRandam);
    visit(key("ChgMode", 1).ownedBy(KeyOwner::ShowClose), record.ChgMode);
    visit(key("fMouseCheck", 0).asOnOff(), record.fMouseCheck);
    visit(key("KoukaRitu", 66).clampedTo(10, 90), record.KoukaRitu);
    visit(key("fUseRandTbl", 1), record.fUseRandTbl);
    visit(key("fKeyCheck", 0).asOnOff(), record.fKeyCheck);
    visit(key("fKoujyun", 0).asOnOff(), record.fKoujyun);
    visit(key("SortType", 0), record.SortType);
    visit(key("speed", 125), record.speed);
    visit(key("fDispSize", 0).asOnOff(), record.fDispSize);
    visit(key("fDispFullPath", 0).asOnOff(), record.fDispFullPath);
    visit(key("fNowTime", 1).asOnOff(), record.fNowTime);
    visit(key("FontName", kDefaultInfoFontName), record.FontName);
    visit(key("FontSize", 10), record.FontSize);
    visit(key("FontColor", 65535), record.FontColor);
    // The dialog shows a missing style as regular, where the show takes it as italic.
    visit(key("FontStyle", 1).inDialog(0), record.FontStyle);
    visit(key("DispPosistion", 0).ownedBy(KeyOwner::Show), record.DispPosistion);
    visit(key("fAutoRotate", 1).asOnOff().addedBeforeWorkFolder(), record.fAutoRotate);
    // An empty value counts as missing; the default, the folder of the
    // settings file, is known only with the file (ReadWorkFolder).
    visit(imgSaverKey(kKeyWorkFolder, QString()).ownedBy(KeyOwner::Show), record.WorkFolder);
}

} // namespace vemra
