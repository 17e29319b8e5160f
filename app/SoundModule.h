#pragma once

#include "slideshow/MusicPlayer.h"

#include <memory>

// Qt Multimedia, with the sound server and codec libraries it links (23
// libraries, about 10 ms of every start), is opened the first time music
// plays or the settings count sound devices. It lives in a module of its own
// beside the program (the build folder) or in the program's library folder
// (an installed program).

// The background-music player. Without the module, a player whose every open
// fails, so the show goes on silent.
std::unique_ptr<MusicPlayer> NewMusicPlayer();

// The number of sound outputs; 0 without the module.
int CountAudioOutputs();

// The module's two entry points.
extern "C" {
MusicPlayer* vemraNewMusicPlayer();
int vemraCountAudioOutputs();
}
