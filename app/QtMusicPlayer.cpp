#include "app/QtMusicPlayer.h"

#include <QEventLoop>
#include <QTimer>
#include <QUrl>

namespace {
enum PlayerError { NoError = 0, OpenFailed = 1, OpenTimedOut = 2 };

bool settled(QMediaPlayer::MediaStatus status) {
    return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia ||
           status == QMediaPlayer::InvalidMedia || status == QMediaPlayer::EndOfMedia;
}
} // namespace

QtMusicPlayer::QtMusicPlayer() {
    m_player.setAudioOutput(&m_output);
    // The player reports one failure several times; the first report counts.
    QObject::connect(&m_player, &QMediaPlayer::errorOccurred, &m_player,
                     [this](QMediaPlayer::Error e) {
                         if (e != QMediaPlayer::NoError && m_error == NoError)
                             m_error = OpenFailed;
                     });
}

void QtMusicPlayer::setFileName(const QString& path) {
    m_fileName = path;
}

void QtMusicPlayer::setWait(bool wait) {
    m_wait = wait;
}

void QtMusicPlayer::open() {
    m_error = NoError;
    m_player.setSource(QUrl::fromLocalFile(m_fileName));
    const bool wait = m_wait;
    m_wait = false;
    if (!wait)
        return;
    if (!settled(m_player.mediaStatus()) && m_error == NoError) {
        // Wait for the media to load, but never without end: user input is
        // held back meanwhile, and the slideshow's own tick skips while a step runs.
        QEventLoop loop;
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&m_player, &QMediaPlayer::mediaStatusChanged, &loop,
                         [&](QMediaPlayer::MediaStatus s) {
                             if (settled(s))
                                 loop.quit();
                         });
        QObject::connect(&m_player, &QMediaPlayer::errorOccurred, &loop, &QEventLoop::quit);
        timeout.start(kOpenTimeoutMs);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (!settled(m_player.mediaStatus()) && m_error == NoError)
            m_error = OpenTimedOut;
    }
    if (m_player.mediaStatus() == QMediaPlayer::InvalidMedia && m_error == NoError)
        m_error = OpenFailed;
}

int QtMusicPlayer::error() const {
    return m_error;
}

void QtMusicPlayer::play() {
    m_player.play();
}

void QtMusicPlayer::close() {
    m_player.stop();
    m_player.setSource(QUrl());
}

qint64 QtMusicPlayer::position() const {
    // At its end (or after a failure while playing) a track counts as played
    // through, so the next image change starts the next one; the player
    // itself may already report position 0 again by then.
    if (m_player.mediaStatus() == QMediaPlayer::EndOfMedia ||
        m_player.error() != QMediaPlayer::NoError)
        return length();
    return m_player.position();
}

qint64 QtMusicPlayer::length() const {
    return m_player.duration();
}
