#pragma once

#include <QString>

// The operations the background music needs from a media player. The
// program's player plays through Qt Multimedia; the render tool simulates
// one; tests record what is asked of it.
class MusicPlayer {
public:
    virtual ~MusicPlayer() = default;
    virtual void setFileName(const QString& path) = 0;
    // When set, the next command returns only once it has completed.
    virtual void setWait(bool wait) = 0;
    virtual void open() = 0;
    // The error of the last command, 0 when it succeeded.
    virtual int error() const = 0;
    virtual void play() = 0;
    virtual void close() = 0;
    // Milliseconds.
    virtual qint64 position() const = 0;
    virtual qint64 length() const = 0;
};
