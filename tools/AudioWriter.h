#pragma once

#include <QByteArray>

// A short tune of a few notes as 16-bit mono PCM WAV, and the same tune as a
// standard MIDI file (format 0), for the demo's play list and the tests.
QByteArray makeTuneWav(int milliseconds = 1500, int sampleRate = 22050);
QByteArray makeTuneMidi();
