#pragma once

#include <QString>

// How many sound outputs the machine has, as the music chooser and the music
// drops judge by.
struct SoundDeviceCounts {
    int wave = 0;
    int midi = 0;
};

// Whether a dropped file can go on the play list: WAV, MP3 and WMA (any
// letter case) and AIF* in capitals when a wave output exists; MID and RMI
// when a MIDI output exists.
bool IsPlayableMusicFile(const QString& path, const SoundDeviceCounts& devices);

// The music chooser's filters for the devices present ("text|patterns|..."
// pairs), empty when there is no device at all.
QString MusicFileFilter(const SoundDeviceCounts& devices);
