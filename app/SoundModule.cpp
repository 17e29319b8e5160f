/*
 * Supplies music players and the sound output count through two functions looked up at run time in
 * a separate library. The first request for either one triggers the search, and its result, found
 * or not, serves the rest of the process. When no player can be had from the library, callers
 * still get an object, one whose open reports an error.
 */
#include "app/SoundModule.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

#include <cstdio>

namespace {

// Both pointers are set or both are null once openModule() returns.
struct Module {
    decltype(&vemraNewMusicPlayer) newPlayer = nullptr;
    decltype(&vemraCountAudioOutputs) countOutputs = nullptr;
};

Module openModule() {
    Module module;
    const QString name = QStringLiteral(VEMRA_SOUND_MODULE);
    const QString here = QCoreApplication::applicationDirPath();
    QString why = QStringLiteral("%1 not found").arg(name);
    for (const QString& path :
         {here + u'/' + name, here + QStringLiteral("/" VEMRA_SOUND_MODULE_DIR "/") + name}) {
        if (!QFileInfo::exists(path))
            continue;
        // Never unloaded: players made by it live until the program ends.
        QLibrary library(path);
        if (!library.load()) {
            // A later candidate's failure replaces this text, so the final message names the last
            // one that existed.
            why = library.errorString();
            continue;
        }
        // The plain name resolves because the header declares the function extern "C".
        module.newPlayer =
            reinterpret_cast<decltype(module.newPlayer)>(library.resolve("vemraNewMusicPlayer"));
        module.countOutputs = reinterpret_cast<decltype(module.countOutputs)>(
            library.resolve("vemraCountAudioOutputs"));
        if (module.newPlayer && module.countOutputs)
            return module;
        why = QStringLiteral("%1 is not this program's sound module").arg(path);
        // Clears a half-resolved pair before the next candidate or the final return.
        module = {};
    }
    std::fprintf(stderr, "%s: no music or sound devices: %s\n",
                 qPrintable(QCoreApplication::applicationName()), qPrintable(why));
    return module;
}

const Module& soundModule() {
    // Initialised once, so a failed search is neither repeated nor reported again.
    static const Module module = openModule();
    return module;
}

// Every open fails, as a player does that cannot play the file.
class SilentPlayer : public MusicPlayer {
public:
    void setFileName(const QString&) override {}
    void setWait(bool) override {}
    void open() override { m_error = 1; }
    int error() const override { return m_error; }
    void play() override {}
    void close() override {}
    qint64 position() const override { return 0; }
    qint64 length() const override { return 0; }

private:
    int m_error = 0;
};

} // namespace

std::unique_ptr<MusicPlayer> NewMusicPlayer() {
    // The module's allocation does not throw, so null here leads to the silent player.
    if (const auto make = soundModule().newPlayer)
        if (MusicPlayer* player = make())
            return std::unique_ptr<MusicPlayer>(player);
    return std::make_unique<SilentPlayer>();
}

int CountAudioOutputs() {
    const auto count = soundModule().countOutputs;
    return count ? count() : 0;
}
