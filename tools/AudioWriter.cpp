/*
 * Builds a six-note tune in memory, as sampled sine waves or as note events, both driven by one
 * note table. Each builder makes its payload first, because the header in front carries the
 * payload's byte count. WAV numbers go through the little-endian helpers, MIDI numbers through the
 * big-endian ones.
 */
#include "tools/AudioWriter.h"

#include <QtEndian>

#include <cmath>

namespace {
constexpr int kNotes[] = {60, 64, 67, 72, 67, 64}; // C E G C' G E

void le16(QByteArray& out, int v) {
    char b[2];
    qToLittleEndian(quint16(v), b);
    out.append(b, 2);
}
void le32(QByteArray& out, quint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}
void be16(QByteArray& out, int v) {
    char b[2];
    qToBigEndian(quint16(v), b);
    out.append(b, 2);
}
void be32(QByteArray& out, quint32 v) {
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}
} // namespace

QByteArray makeTuneWav(int milliseconds, int sampleRate) {
    const int samples = int(qint64(milliseconds) * sampleRate / 1000);
    // At least 1, so that fewer samples than notes cannot cause a division by zero below.
    const int perNote = qMax(1, samples / int(std::size(kNotes)));
    QByteArray pcm;
    pcm.reserve(samples * 2);
    for (int i = 0; i < samples; ++i) {
        // The remainder of the division stays on the last note: 33075 samples give 5512 per note,
        // so samples 33072 to 33074 would otherwise index a seventh.
        const int note = kNotes[qMin<int>(i / perNote, int(std::size(kNotes)) - 1)];
        const double freq = 440.0 * std::pow(2.0, (note - 69) / 12.0);
        const int inNote = i % perNote;
        // A short fade at both ends of each note keeps it free of clicks.
        const double envelope = qMin(1.0, qMin(inNote, perNote - inNote) / (sampleRate * 0.01));
        le16(pcm, int(std::sin(2 * M_PI * freq * i / sampleRate) * 8000 * envelope));
    }
    QByteArray wav("RIFF");
    // Counts the bytes after this field: 36 of header, then the samples.
    le32(wav, quint32(36 + pcm.size()));
    wav += "WAVEfmt ";
    le32(wav, 16);
    le16(wav, 1); // PCM
    le16(wav, 1); // mono
    le32(wav, quint32(sampleRate));
    le32(wav, quint32(sampleRate * 2));
    le16(wav, 2);
    le16(wav, 16);
    wav += "data";
    le32(wav, quint32(pcm.size()));
    return wav + pcm;
}

QByteArray makeTuneMidi() {
    QByteArray track;
    track.append("\x00\xC0\x00", 3); // program change: piano
    for (int note : kNotes) {
        track.append(char(0x00));
        track.append(char(0x90));
        track.append(char(note));
        track.append(char(96));
        // Seven bits per byte, the high bit marking that more follow: 3 * 128 + 96 = 480.
        track.append("\x83\x60", 2); // delta 480 ticks
        track.append(char(0x80));
        track.append(char(note));
        track.append(char(0));
    }
    track.append("\x00\xFF\x2F\x00", 4); // end of track
    QByteArray midi("MThd");
    be32(midi, 6);
    be16(midi, 0);   // format 0
    be16(midi, 1);   // one track
    be16(midi, 480); // ticks per quarter note
    midi += "MTrk";
    be32(midi, quint32(track.size()));
    return midi + track;
}
