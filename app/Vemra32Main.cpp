#include "app/Vemra32Main.h"

#include "app/ImgSET1.h"
#include "app/MonitorCovers.h"
#include "app/SoundModule.h"
#include "app/TerminationSignal.h"
#include "app/X11SharedSurface.h"
#include "app/X11Window.h"
#include "images/Imgcont1.h"
#include "platform/Application.h"
#include "platform/Clock.h"
#include "slideshow/ModeDecision.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

namespace {
// Off by default; QT_LOGGING_RULES="vemra.ticks=true" prints each tick's time.
Q_LOGGING_CATEGORY(lcTicks, "vemra.ticks", QtWarningMsg)
} // namespace

QEvent::Type SystemCommandEvent::eventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

TVemraMainForm::TVemraMainForm(const QStringList& arguments, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , TSlideshow(static_cast<SlideshowHost&>(*this)) {
    setWindowTitle(QStringLiteral("Vemra64 for Windows"));
    m_covers = std::make_unique<vemra::MonitorCovers>(this, windowTitle());
    connect(m_covers.get(), &vemra::MonitorCovers::showScreenRemoved, this, [this] {
        // Its monitor is gone: the show goes on on the one the pointer is on.
        QScreen* screen = ScreenUnderPointer();
        if (screen)
            FitShowTo(screen);
        ShowOn(screen);
    });
    setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    QFont formFont(QStringLiteral("ＭＳ Ｐ明朝"));
    formFont.setPixelSize(13);
    setFont(formFont);
    // Every mouse move counts towards the exit rule, with or without a button.
    setMouseTracking(true);

    Timer1 = new QTimer(this);
    Timer1->setTimerType(Qt::PreciseTimer);
    connect(Timer1, &QTimer::timeout, this, [this] {
        if (!lcTicks().isDebugEnabled())
            return Timer1Timer();
        // What a tick costs on this screen, painting included: the render
        // tool cannot tell, having no window.
        QElapsedTimer tick;
        tick.start();
        const int step = StepNo;
        Timer1Timer();
        qCDebug(lcTicks, "tick step %d %.3f ms", step, double(tick.nsecsElapsed()) / 1e6);
    });

    CreateImageLoader();
    setCursor(Qt::BlankCursor);

    IniPath = BuildIniPath();
    LoadSettings();

    SetCanvasFont();

    RequestTimerResolution();

    const vemra::StartMode mode = vemra::decideMode(arguments.value(0));
    // A system close (kill, logout, a session manager, a host) goes through
    // the window's close, so the settings are written back as on any other.
    if (mode == vemra::StartMode::Slideshow || mode == vemra::StartMode::None ||
        mode == vemra::StartMode::HostRoot || mode == vemra::StartMode::HostWindow)
        platform::onTerminationSignal(this, [this] { EndBySignal(); });
    else
        platform::releaseTerminationSignals();
    switch (mode) {
    case vemra::StartMode::Configuration:
        ShowSettingsDialog();
        platform::terminateApplication();
        break;
    case vemra::StartMode::Preview:
        setWindowState(Qt::WindowMinimized);
        platform::terminateApplication();
        break;
    case vemra::StartMode::Slideshow:
        PrepareSlideshow();
        if (!platform::applicationTerminated())
            showScreenSaverWindow();
        break;
    case vemra::StartMode::None:
        break;
    case vemra::StartMode::HostRoot:
    case vemra::StartMode::HostWindow:
        if (!StartHosted(arguments, mode))
            platform::terminateApplication(1);
        break;
    }
}

TVemraMainForm::~TVemraMainForm() {
    FormDestroy();
    // Its memory is shared with the X server through m_sharedSurface.
    Surface = QImage();
    // The host's window is not ours: let go of it without touching it.
    if (m_hostParent) {
        if (windowHandle())
            windowHandle()->setParent(nullptr);
        delete m_hostParent;
    }
}

bool TVemraMainForm::StartHosted(const QStringList& arguments, vemra::StartMode mode) {
    const vemra::HostWindowChoice host =
        vemra::chooseHostWindow(mode, arguments, qgetenv("XSCREENSAVER_WINDOW"));
    QString error = host.error;
    if (error.isEmpty() && host.window && vemra::onWayland())
        error = QStringLiteral("window 0x%1 would be an X11 window, and this is a Wayland session")
                    .arg(*host.window, 0, 16);
    if (error.isEmpty() && host.window) {
        const std::optional<QSize> size = platform::x11WindowSize(*host.window);
        if (size)
            m_hostSize = *size;
        else
            error = QStringLiteral("there is no window 0x%1 to draw in").arg(*host.window, 0, 16);
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(platform::applicationTitle()),
                     qPrintable(error));
        return false;
    }
    // No host window means no host either: the show of /s, which input ends.
    m_hosted = host.window.has_value();
    m_hostWindow = host.window;
    PrepareSlideshow();
    if (platform::applicationTerminated())
        return true;
    if (m_hosted)
        ShowInHost();
    else
        showScreenSaverWindow();
    return true;
}

void TVemraMainForm::ShowInHost() {
    // A plain child of the host's window: no frame, no stacking of its own.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    winId();
    m_hostParent = QWindow::fromWinId(WId(*m_hostWindow));
    windowHandle()->setParent(m_hostParent);
    auto* watch = new platform::X11WindowWatch(*m_hostWindow, this);
    connect(watch, &platform::X11WindowWatch::resized, this, &TVemraMainForm::HostResized);
    connect(watch, &platform::X11WindowWatch::destroyed, this, [this] { EndBySignal(); });
    setGeometry(QRect(QPoint(0, 0), m_hostSize));
    show();
}

void TVemraMainForm::HostResized(QSize size) {
    if (size == m_hostSize || size.isEmpty())
        return;
    m_hostSize = size;
    resize(size);
    ResizeShow(size, size);
}

void TVemraMainForm::ResizeShow(QSize area, QSize surface) {
    // Nothing to fit without a show (the black window of /a).
    if (Surface.isNull() || area.isEmpty() || surface.isEmpty())
        return;
    if (QSize(ScrWidth, ScrHeight) == area && Surface.size() == surface)
        return;
    ScrWidth = area.width();
    ScrHeight = area.height();
    Surface = NewSurface(surface);
    EraseRect = {};
    ImgRect = {};
    update();
}

void TVemraMainForm::FitShowTo(QScreen* screen) {
    ResizeShow(screen->availableGeometry().size(), screen->geometry().size());
}

void TVemraMainForm::ExitIfDecoding() {
    // A host waits for its saver to go before it unblanks or unlocks, a
    // session waits for its programs at logout, and a huge picture takes
    // many seconds and its memory with it; a decode cannot be interrupted.
    // With one under way, end now. Everything worth keeping is written.
    if (DecodingNow()) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
}

void TVemraMainForm::EndBySignal() {
    // As any close: the settings are written back, then the program ends.
    close();
    ExitIfDecoding();
    // The signal may come while a box of the start-up (the empty-list
    // warning) waits for its answer, before the event loop runs: close the
    // box and mark the program as ending, so it does not go on to show.
    if (QWidget* box = QApplication::activeModalWidget())
        box->close();
    platform::terminateApplication();
}

void TVemraMainForm::LoadSettings() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    ::LoadSettings(IniFile::load(IniPath), ScreenSaverSettings, CarriedSettings,
                   primary ? primary->size() : QSize());
    ImageLoader->SetJpegOptions(CarriedSettings.fProgressiveDisplay, CarriedSettings.fSmoothing);
}

void TVemraMainForm::RequestTimerResolution() {
    for (unsigned period = 1; period <= 1000; ++period) {
        if (platform::timeBeginPeriod(period) != platform::kTimerNoCanDo)
            break;
    }
}

void TVemraMainForm::ShowSettingsDialog() {
    TImgParaSetDlg1 dialog(this);
    dialog.setWindowTitle(QStringLiteral("スライドショーの設定"));
    dialog.exec();
}

QScreen* TVemraMainForm::ScreenUnderPointer() const {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    return screen ? screen : QGuiApplication::primaryScreen();
}

QScreen* TVemraMainForm::ShowScreen() const {
    if (m_showScreen)
        return m_showScreen;
    if (vemra::onWayland())
        return QGuiApplication::primaryScreen();
    return ScreenUnderPointer();
}

void TVemraMainForm::showScreenSaverWindow() {
    if (vemra::onWayland())
        ShowWhereTheCompositorPlacesIt();
    else
        ShowOn(ScreenUnderPointer());
}

void TVemraMainForm::ShowOn(QScreen* screen) {
    m_showScreen = screen;
    // Without a window manager a full-screen request alone leaves the window at
    // its default size, so place it over the monitor first. On Wayland the
    // monitor of the geometry is the output the full-screen request names.
    if (screen)
        setGeometry(screen->geometry());
    showFullScreen();
    vemra::keepFullScreen(this, screen);
    m_covers->coverAllBut(screen);
    raise();
    activateWindow();
}

void TVemraMainForm::ShowWhereTheCompositorPlacesIt() {
    // A Wayland program learns where the pointer is only once it is over one
    // of its windows, and a full-screen request names its output. The
    // compositor puts a new window where the user works (the output with the
    // pointer or the focus): show the window there first, and go full screen
    // on the output the compositor reports. Every output is black meanwhile:
    // the show's own output loses its cover once the show is full screen there.
    // The show's window goes first: a black window mapped before it takes
    // the focus, and sway then puts the show on that window's output.
    m_placing = Placing::Waiting;
    show();
    m_covers->coverAllBut(nullptr);
    connect(windowHandle(), &QWindow::screenChanged, this, &TVemraMainForm::SettlePlacement);
    // Should the window never be drawn, the show still goes full screen.
    QTimer::singleShot(kPlacementGiveUpMs, this, &TVemraMainForm::SettlePlacement);
}

void TVemraMainForm::PlacementPainted() {
    if (m_placing != Placing::Waiting)
        return;
    m_placing = Placing::Painted;
    // The compositor reports the output soon after the first frame, and not
    // at all when it is the one the show was prepared for.
    QTimer::singleShot(kPlacementWaitMs, this, &TVemraMainForm::SettlePlacement);
}

void TVemraMainForm::SettlePlacement() {
    if (m_placing == Placing::Done)
        return;
    m_placing = Placing::Done;
    QScreen* screen = windowHandle() ? windowHandle()->screen() : nullptr;
    if (screen)
        FitShowTo(screen);
    ShowOn(screen);
    FormShow();
}

void TVemraMainForm::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    FormShow();
}

void TVemraMainForm::FormShow() {
    // Staying on top is part of the window flags from construction: changing
    // flags on a shown window re-creates it on X11. While the compositor has
    // not said where the window is, the show holds: a transition begun at one
    // output's size and refitted half-way leaves pieces of its picture behind.
    if (m_placing == Placing::Done)
        fBusy = 0;
}

TRect TVemraMainForm::DrawingArea() {
    if (m_hostWindow)
        return {0, 0, m_hostSize.width(), m_hostSize.height()};
    if (m_showScreen || vemra::onWayland()) {
        const QScreen* screen = ShowScreen();
        const QRect work = screen ? screen->availableGeometry() : QRect();
        return {work.left(), work.top(), work.left() + work.width(), work.top() + work.height()};
    }
    const QPoint pointer = QCursor::pos();
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect work = screen->availableGeometry();
        if (work.contains(pointer))
            return {work.left(), work.top(), work.left() + work.width(),
                    work.top() + work.height()};
    }
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QSize size = primary ? primary->size() : QSize();
    return {0, 0, size.width(), size.height()};
}

QSize TVemraMainForm::SurfaceSize() {
    if (m_hostWindow)
        return m_hostSize;
    const QScreen* screen = ShowScreen();
    return screen ? screen->geometry().size() : QSize();
}

int TVemraMainForm::ScreenDepth() {
    const QScreen* screen = ShowScreen();
    return screen ? screen->depth() : 32;
}

void TVemraMainForm::PrepareWindow() {
    // Before the window is first drawn: drawn through Qt, it would hold a
    // second copy of the screen from then on.
    // Scaled screens keep Qt's drawing, which scales the surface to the window.
    if (!vemra::onWayland() && !m_sharedSurface && devicePixelRatioF() == 1.0) {
        m_sharedSurface = platform::X11SharedSurface::create();
        if (m_sharedSurface)
            setAttribute(Qt::WA_PaintOnScreen);
    }
    setCursor(Qt::BlankCursor);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    // The show paints every pixel itself; the system must not erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

void TVemraMainForm::ShowEmptyListWarning() {
    if (m_hosted) {
        m_hostMessage =
            QStringLiteral("画像ファイルがありません\n\n    画像ファイルを確認して下さい。!!");
        update();
        return;
    }
    // The pointer is visible while the box asks for a click.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    QMessageBox box(
        QMessageBox::Warning, QStringLiteral("警告"),
        QStringLiteral("画像ファイルがありません\n\n    画像ファイルを確認して下さい。!!"),
        QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
    QApplication::restoreOverrideCursor();
}

void TVemraMainForm::StartTimer(int periodMs) {
    Timer1->setInterval(periodMs);
    Timer1->start();
}

MusicPlayer& TVemraMainForm::Player() {
    if (!m_player)
        m_player = NewMusicPlayer();
    return *m_player;
}

void TVemraMainForm::Present(const QRect& area) {
    if (m_sharedSurface) {
        // The surface is on the screen as soon as it is put there; the
        // system's own repaints still come as paint events.
        if (isVisible())
            m_sharedSurface->put(winId(), Surface, area);
        return;
    }
    m_presenting = true;
    repaint(area);
    m_presenting = false;
}

QImage TVemraMainForm::NewSurface(QSize size) {
    return m_sharedSurface ? m_sharedSurface->makeImage(size) : SlideshowHost::NewSurface(size);
}

QPaintEngine* TVemraMainForm::paintEngine() const {
    return m_sharedSurface ? nullptr : QWidget::paintEngine();
}

void TVemraMainForm::ShowMemoryMessage() {
    if (m_hosted) {
        std::fprintf(stderr, "%s: メモリが確保出来ません!!\n",
                     qPrintable(platform::applicationTitle()));
        return;
    }
    QMessageBox::critical(QApplication::focusWidget(), QStringLiteral("Error!!"),
                          QStringLiteral("メモリが確保出来ません!!"));
}
