// Feeds arbitrary bytes to the settings file reader as the show and the
// dialog read it, and checks what must hold for any file: clamped keys stay
// in range, a file written back reads back the same, a key written reads back.
#include "settings/DialogSettings.h"
#include "settings/IniFile.h"
#include "settings/SettingsStore.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
void require(bool holds) {
    if (!holds)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    IniFile ini = IniFile::fromBytes(bytes);

    ScreenSaverSettings show;
    CarriedSettings carried;
    LoadSettings(ini, show, carried, QSize(1920, 1080));
    require(show.KoukaRitu >= 10 && show.KoukaRitu <= 90);
    const vemra::DialogSettings dialog = vemra::readDialogSettings(ini);
    require(dialog.KoukaRitu >= 10 && dialog.KoukaRitu <= 90);
    require(dialog.fAutoRotate == 0 || dialog.fAutoRotate == 1);

    // Written back and read again, a file says the same. Not for a file in
    // no encoding at all (neither UTF-8 nor Shift-JIS) whose offending bytes
    // sat in lines the reader drops: written back, it can read as Shift-JIS,
    // where a lead byte may take the next character with it.
    const QByteArray once = ini.toBytes();
    const IniFile reread = IniFile::fromBytes(once);
    require(reread.toBytes() == once ||
            (ini.encoding() == TextEncoding::Raw && reread.encoding() != TextEncoding::Raw));

    // A value written is the value read, whatever the file held before.
    ini.writeString(QStringLiteral("ImgSaver"), QStringLiteral("WorkFolder"),
                    QStringLiteral("/data/写真"));
    ini.writeInteger(QStringLiteral("ImgSaver"), QStringLiteral("jikan"), 7);
    const IniFile again = IniFile::fromBytes(ini.toBytes());
    require(again.readString(QStringLiteral("ImgSaver"), QStringLiteral("WorkFolder"), {}) ==
                QStringLiteral("/data/写真") ||
            again.encoding() != ini.encoding());
    require(again.readInteger(QStringLiteral("ImgSaver"), QStringLiteral("jikan"), 0) == 7);
    return 0;
}
