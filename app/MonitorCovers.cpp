#include "app/MonitorCovers.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace vemra {

bool onWayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

namespace {

// Puts a window that has left full screen, or its monitor, back: a
// compositor's or window manager's key binding never reaches the program,
// and a window that stays out leaves the desktop showing. A limited number
// of times, should another full-screen program insist on the same place.
class FullScreenKeeper : public QObject {
public:
    explicit FullScreenKeeper(QWidget* window)
        : QObject(window)
        , m_window(window) {
        window->installEventFilter(this);
        m_check.setSingleShot(true);
        m_check.setInterval(kDelayMs);
        connect(&m_check, &QTimer::timeout, this, &FullScreenKeeper::check);
    }

    void keepOn(QScreen* screen) {
        m_screen = screen;
        // The compositor tells the monitor it put the window on by the
        // window's screen, and that without a resize when both are alike.
        if (QWindow* handle = m_window->windowHandle())
            connect(handle, &QWindow::screenChanged, &m_check, qOverload<>(&QTimer::start),
                    Qt::UniqueConnection);
    }

    bool eventFilter(QObject*, QEvent* e) override {
        // The compositor or window manager takes the state away on its own;
        // either the state or the window's new size tells.
        if (e->type() == QEvent::WindowStateChange || e->type() == QEvent::Resize)
            m_check.start();
        return false;
    }

private:
    void check() {
        QScreen* screen = m_window->screen();
        const bool placed = !m_screen || screen == m_screen;
        const bool full = m_window->isFullScreen() && placed &&
                          (!screen || m_window->size() == screen->geometry().size());
        if (full || !m_window->isVisible() || m_left == 0)
            return;
        --m_left;
        // A Wayland full-screen request names the monitor only when the
        // window appears: a moved window appears again, there, its screen
        // set too (the window never learns where it went, so its geometry
        // alone would not change it). An X window is moved back where it
        // stays mapped: mapped anew, a window manager would forget that it
        // stays on top.
        const bool appearAgain = !placed && onWayland();
        QWindow* handle = m_window->windowHandle();
        if (appearAgain) {
            m_window->hide();
            if (handle)
                handle->setScreen(m_screen);
        }
        if (!placed)
            m_window->setGeometry(m_screen->geometry());
        // Asked of the platform window itself: the widget may still believe
        // it is full screen and ignore the request.
        if (!appearAgain && handle)
            handle->setWindowStates(Qt::WindowFullScreen);
        m_window->showFullScreen();
        keepOn(m_screen);
    }

    static constexpr int kDelayMs = 250;
    QWidget* m_window;
    QPointer<QScreen> m_screen;
    QTimer m_check;
    int m_left = 20;
};

std::unique_ptr<QWidget> makeCover(QScreen* screen, QObject* input, const QString& title) {
    auto cover = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint |
                                                        Qt::WindowStaysOnTopHint);
    // A task list or window switcher names each cover as the show.
    cover->setWindowTitle(title);
    QPalette pal = cover->palette();
    pal.setColor(QPalette::Window, Qt::black);
    cover->setPalette(pal);
    cover->setAutoFillBackground(true);
    cover->setCursor(Qt::BlankCursor);
    cover->setMouseTracking(true);
    // Only the show's window keeps the program running; a cover left alone
    // never does.
    cover->setAttribute(Qt::WA_QuitOnClose, false);
    cover->installEventFilter(input);
    // The geometry names the monitor: X11 places the window there, and on
    // Wayland it becomes the output the full-screen request asks for.
    cover->setGeometry(screen->geometry());
    cover->showFullScreen();
    keepFullScreen(cover.get(), screen);
    return cover;
}

} // namespace

void keepFullScreen(QWidget* window, QScreen* screen) {
    static const QString name = QStringLiteral("vemraFullScreenKeeper");
    auto* keeper = static_cast<FullScreenKeeper*>(
        window->findChild<QObject*>(name, Qt::FindDirectChildrenOnly));
    if (!keeper) {
        keeper = new FullScreenKeeper(window);
        keeper->setObjectName(name);
    }
    keeper->keepOn(screen);
}

MonitorCovers::MonitorCovers(QObject* input, const QString& title, QObject* parent)
    : QObject(parent)
    , m_input(input)
    , m_title(title) {
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this] { update(); });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &MonitorCovers::screenRemoved);
}

MonitorCovers::~MonitorCovers() = default;

void MonitorCovers::coverAllBut(QScreen* show) {
    m_show = show;
    m_active = true;
    update();
}

void MonitorCovers::hide() {
    m_active = false;
    // Hidden, not deleted: this runs inside the input event of a cover.
    for (auto& [screen, cover] : m_covers)
        cover->hide();
}

void MonitorCovers::update() {
    if (!m_active)
        return;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (auto it = m_covers.begin(); it != m_covers.end();) {
        if (it->first == m_show || !screens.contains(it->first))
            it = m_covers.erase(it);
        else
            ++it;
    }
    for (QScreen* screen : screens) {
        if (screen != m_show && !m_covers.count(screen))
            m_covers.emplace(screen, makeCover(screen, m_input, m_title));
    }
}

void MonitorCovers::screenRemoved(QScreen* screen) {
    // The cover goes with its monitor, before Qt moves it onto another one.
    m_covers.erase(screen);
    if (m_active && screen == m_show) {
        m_show = nullptr;
        // Qt settles which screen is primary after this signal; choose then.
        QTimer::singleShot(0, this, [this] { emit showScreenRemoved(); });
    }
}

} // namespace vemra
