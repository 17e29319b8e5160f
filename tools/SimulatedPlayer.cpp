/*
 * Records the commands it is given in order and works out the position from the supplied clock
 * whenever asked, with no timer or sound of its own.
 */
#include "tools/SimulatedPlayer.h"

#include <QFileInfo>

SimulatedPlayer::SimulatedPlayer(qint64 trackMs, std::function<qint64()> clockMs)
    : m_trackMs(trackMs)
    , m_clockMs(std::move(clockMs)) {}

void SimulatedPlayer::setFileName(const QString& path) {
    m_fileName = path;
}

void SimulatedPlayer::setWait(bool) {}

void SimulatedPlayer::open() {
    m_commands << QStringLiteral("open ") + m_fileName;
    // Only a readable file opens; that is as far as a simulation can judge.
    const QFileInfo info(m_fileName);
    m_error = info.isFile() && info.isReadable() ? 0 : 1;
    m_open = m_error == 0;
    m_playing = false;
}

int SimulatedPlayer::error() const {
    return m_error;
}

void SimulatedPlayer::play() {
    m_commands << QStringLiteral("play");
    // A play without a successful open is still recorded, but starts nothing.
    if (!m_open)
        return;
    m_playing = true;
    m_startedAt = m_clockMs();
}

void SimulatedPlayer::close() {
    m_commands << QStringLiteral("close");
    m_open = false;
    m_playing = false;
}

qint64 SimulatedPlayer::position() const {
    // The position stops at the track's length: started at 5000 with a track of 180000, a clock of
    // 200000 gives 180000, not 195000.
    return m_playing ? qMin(m_trackMs, m_clockMs() - m_startedAt) : 0;
}

qint64 SimulatedPlayer::length() const {
    return m_open ? m_trackMs : 0;
}

QStringList SimulatedPlayer::takeCommands() {
    QStringList commands;
    commands.swap(m_commands);
    return commands;
}
