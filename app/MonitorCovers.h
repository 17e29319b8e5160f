#pragma once

// Black windows over the monitors the show does not run on, so no monitor
// keeps showing the desktop while the screen saver runs.
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>

class QScreen;

namespace vemra {

// True when the program talks to a Wayland compositor rather than an X server.
bool onWayland();

// Puts `window` back into full screen on `screen` whenever something takes
// it out or moves it; with no screen, wherever it is.
void keepFullScreen(QWidget* window, QScreen* screen);

class MonitorCovers : public QObject {
    Q_OBJECT

public:
    // Input on a cover goes to `input`'s event filter, so the show's own exit
    // rules decide what it does.
    MonitorCovers(QObject* input, const QString& title, QObject* parent = nullptr);
    ~MonitorCovers() override;

    // Covers every monitor but `show` (every one when null), and keeps doing
    // so as monitors come and go until hidden. A cover's close event goes to
    // `input` too.
    void coverAllBut(QScreen* show);
    void hide();

signals:
    // The show's own monitor went away; the show has to move.
    void showScreenRemoved();

private:
    void update();
    void screenRemoved(QScreen* screen);

    QObject* m_input;
    QString m_title;
    QPointer<QScreen> m_show;
    bool m_active = false;
    std::map<QScreen*, std::unique_ptr<QWidget>> m_covers;
};

} // namespace vemra
