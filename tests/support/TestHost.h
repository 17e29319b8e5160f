#pragma once

// A place for the slideshow to run in tests and benchmarks: no window, a fixed
// drawing area, and a record of what the show asked of it.
#include "slideshow/Slideshow.h"

#include <QFileInfo>
#include <QStringList>

// Records what the show asks of its music player; "bad" in a file name makes
// the open fail, as a file no device can play does.
class RecordingPlayer : public MusicPlayer {
public:
    QStringList log;
    qint64 positionMs = 0;
    qint64 lengthMs = 1000;
    QString file;
    int err = 0;
    void setFileName(const QString& path) override { file = path; }
    void setWait(bool) override {}
    void open() override {
        log << "open " + QFileInfo(file).fileName();
        err = file.contains("bad") ? 1 : 0;
        positionMs = 0;
    }
    int error() const override { return err; }
    void play() override { log << "play"; }
    void close() override { log << "close"; }
    qint64 position() const override { return positionMs; }
    qint64 length() const override { return lengthMs; }
};

class TestHost : public SlideshowHost {
public:
    QSize area{1920, 1040};
    int warnings = 0;
    int memoryMessages = 0;
    int timerPeriod = 0;
    QList<QRect> presented;
    RecordingPlayer player;
    TRect DrawingArea() override { return {0, 0, area.width(), area.height()}; }
    QSize SurfaceSize() override { return area; }
    int ScreenDepth() override { return 32; }
    void PrepareWindow() override {}
    void ShowEmptyListWarning() override { ++warnings; }
    void StartTimer(int periodMs) override { timerPeriod = periodMs; }
    MusicPlayer& Player() override { return player; }
    void Present(const QRect& dirty) override { presented << dirty; }
    void ShowMemoryMessage() override { ++memoryMessages; }
};

// One timer tick at the render tool's deterministic pace: the picture a tick
// starts is decoded before the tick, however long that takes.
inline void tickWhenReady(TSlideshow& show) {
    if (show.StepNo == 0)
        show.WaitForNextPicture();
    show.Timer1Timer();
}
