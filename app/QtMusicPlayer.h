#pragma once

#include "slideshow/MusicPlayer.h"

#include <QAudioOutput>
#include <QMediaPlayer>

// The background-music player of the program, on Qt Multimedia.
class QtMusicPlayer : public MusicPlayer {
public:
    // How long an open with the wait flag may take before it counts as failed.
    static constexpr int kOpenTimeoutMs = 5000;

    QtMusicPlayer();

    void setFileName(const QString& path) override;
    void setWait(bool wait) override;
    void open() override;
    int error() const override;
    void play() override;
    void close() override;
    qint64 position() const override;
    qint64 length() const override;

private:
    QMediaPlayer m_player;
    QAudioOutput m_output;
    QString m_fileName;
    bool m_wait = false;
    int m_error = 0;
};
