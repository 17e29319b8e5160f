// The module's side: built into the sound module only, never the program.
#include "app/QtMusicPlayer.h"
#include "app/SoundModule.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include <new>

extern "C" {
__attribute__((visibility("default"))) MusicPlayer* vemraNewMusicPlayer() {
    return new (std::nothrow) QtMusicPlayer;
}

__attribute__((visibility("default"))) int vemraCountAudioOutputs() {
    return int(QMediaDevices::audioOutputs().size());
}
}
