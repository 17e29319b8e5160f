/*
 * Judges music files by extension and builds the chooser's filters, both from the wave and MIDI
 * output counts passed in.
 */
#include "settings/MusicFiles.h"

namespace {
QString extensionOf(const QString& path) {
    // Folders are cut off first so that their dots do not count: "/a.b/song" gives an empty
    // extension, "/a/x.y.mp3" gives ".mp3".
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot);
}
} // namespace

bool IsPlayableMusicFile(const QString& path, const SoundDeviceCounts& devices) {
    const QString ext = extensionOf(path);
    auto is = [&](const char* e) {
        return ext.compare(QLatin1String(e), Qt::CaseInsensitive) == 0;
    };
    // The first three are compared whole, while AIF is looked for inside the extension, so .AIFF
    // and .AIFC pass too.
    if (devices.wave > 0 &&
        (is(".WAV") || is(".MP3") || is(".WMA") || ext.contains(QLatin1String(".AIF"))))
        return true;
    return devices.midi > 0 && (is(".MID") || is(".RMI"));
}

QString MusicFileFilter(const SoundDeviceCounts& devices) {
    // Tested before the single devices, whose tests would also hold here and leave out the other
    // kind.
    if (devices.wave > 0 && devices.midi > 0)
        return QStringLiteral(
            "MUSICファイル(*.mp3,*.wav,*.wma,*.aiff,*.mid)|*.mp3;*.wav;*.wma;*.aiff;*.mid;*.rmi|"
            "MP3ファイル(*.mp3)|*.mp3|WAVEファイル(*.wav)|*.wav|WMAファイル(*.wma)|*.wma|"
            "AIFFファイル(*.aiff)|*.aif*|MIDIファイル(*.mid)|*.mid;*.rmi|");
    if (devices.midi > 0)
        return QStringLiteral("MIDIファイル(*.mid)|*.mid;*.rmi|");
    if (devices.wave > 0)
        return QStringLiteral(
            "MUSICファイル(*.mp3,*.wav,*.wma,*.aiff,*.mid)|*.mp3;*.wav;*.wma;*.aiff|"
            "MP3ファイル(*.mp3)|*.mp3|WAVEファイル(*.wav)|*.wav|WMAファイル(*.wma)|*.wma|"
            "AIFFファイル(*.aiff)|*.aif*|");
    return {};
}
