/*
 * Moves the dialog's settings between a DialogSettings value and the INI file by walking one key
 * table, forEachImgSaverKey(), whose entries decide which keys are read, written or merely kept.
 */
#include "settings/DialogSettings.h"

#include "settings/SettingsKeys.h"

namespace vemra {

DialogSettings::DialogSettings() {
    forEachImgSaverKey(*this, [](const auto& key, auto& field) { field = key.dialogDefault; });
}

DialogSettings readDialogSettings(const IniFile& ini) {
    DialogSettings d;
    forEachImgSaverKey(d, [&](const auto& key, auto& field) {
        // A skipped key leaves its field at the dialog default set by the constructor.
        if (!key.readByDialog())
            return;
        readKey(ini, kSecImgSaver, key.name, field);
        field = key.asDialogReads(field);
    });
    return d;
}

bool writeDialogSettings(const QString& iniPath, const DialogSettings& d, QString* error) {
    // Loaded afresh so that other keys changed since the dialog opened survive. A failed load
    // surfaces only in updateFile() below.
    IniFile ini = IniFile::load(iniPath);
    forEachImgSaverKey(d, [&](const auto& key, const auto& field) {
        if (key.writtenByDialog()) {
            writeKey(ini, kSecImgSaver, key.name, key.asDialogWrites(field),
                     key.beforeWorkFolder ? kKeyWorkFolder : QString());
        } else if (key.keptByDialog()) {
            auto stored = key.showDefault;
            readKey(ini, kSecImgSaver, key.name, stored);
            writeKey(ini, kSecImgSaver, key.name, stored);
        }
    });
    return ini.updateFile(error);
}

KeyRange effectShareRange() {
    KeyRange range;
    DialogSettings d;
    forEachImgSaverKey(d, [&](const auto& key, const auto& field) {
        // Fields differ in type, so KoukaRitu is recognised by its address.
        if (&field == static_cast<const void*>(&d.KoukaRitu))
            range = {key.low, key.high};
    });
    return range;
}

} // namespace vemra
