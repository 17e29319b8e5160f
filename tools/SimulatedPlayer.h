#pragma once

#include "slideshow/MusicPlayer.h"

#include <QStringList>

#include <functional>

// A player that plays nothing: every track lasts `trackMs`, and its position
// follows the clock it is given once it plays. It notes every command, so the
// render tool can log what the show asked for.
class SimulatedPlayer : public MusicPlayer {
public:
    SimulatedPlayer(qint64 trackMs, std::function<qint64()> clockMs);

    void setFileName(const QString& path) override;
    void setWait(bool wait) override;
    void open() override;
    int error() const override;
    void play() override;
    void close() override;
    qint64 position() const override;
    qint64 length() const override;

    // The commands since the last call.
    QStringList takeCommands();

private:
    qint64 m_trackMs;
    std::function<qint64()> m_clockMs;
    QString m_fileName;
    bool m_open = false;
    bool m_playing = false;
    qint64 m_startedAt = 0;
    int m_error = 0;
    QStringList m_commands;
};
