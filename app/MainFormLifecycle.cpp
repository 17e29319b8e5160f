// What the main window does with input, repaint and close requests while it
// covers the screen.
#include "app/Vemra32Main.h"

#include "app/MonitorCovers.h"
#include "app/X11SharedSurface.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>

#include <cstdio>

bool IsScreenSaveRequest(int command) {
    return (command & 0xFFF0) == SystemCommandEvent::kScreenSave;
}

bool TVemraMainForm::event(QEvent* e) {
    // Screen-saver start requests are swallowed so the saver is not started
    // again over itself.
    if (e->type() == SystemCommandEvent::eventType()) {
        if (IsScreenSaveRequest(static_cast<SystemCommandEvent*>(e)->command())) {
            e->accept();
            return true;
        }
    }
    if (e->type() == QEvent::Enter)
        PointerEntered();
    return QWidget::event(e);
}

void TVemraMainForm::PointerEntered() {
    // X11 reports the pointer coming onto a window with a move there; Wayland
    // reports only its arrival, at a place: a move all the same.
    if (vemra::onWayland())
        mouseMoveEvent(nullptr);
}

// The black windows over the other monitors take input as the show's window
// does: a click or key there ends the show, and moves there count. Closing
// one from outside closes the show, rather than leave its monitor showing
// the desktop.
bool TVemraMainForm::eventFilter(QObject* watched, QEvent* e) {
    if (watched != this) {
        switch (e->type()) {
        case QEvent::Close:
            e->ignore();
            // After the cover's own event is over: closing hides the covers.
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
            return true;
        case QEvent::Enter:
            PointerEntered();
            return false;
        case QEvent::MouseMove:
            mouseMoveEvent(static_cast<QMouseEvent*>(e));
            return true;
        case QEvent::MouseButtonPress:
            mousePressEvent(static_cast<QMouseEvent*>(e));
            return true;
        case QEvent::KeyPress:
            keyPressEvent(static_cast<QKeyEvent*>(e));
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, e);
}

// Under a screen-saver host only the host ends the show.
void TVemraMainForm::mouseMoveEvent(QMouseEvent*) {
    if (!m_hosted)
        FormMouseMove();
}

void TVemraMainForm::FormMouseMove() {
    if (ScreenSaverSettings.fMouseCheck != 0)
        return;
    // The window may come up under the pointer, and those first moves count
    // too; ten are tolerated, the eleventh ends the show.
    const int seen = MouseMoveCount++;
    if (seen >= 10)
        close();
}

void TVemraMainForm::mousePressEvent(QMouseEvent*) {
    if (!m_hosted)
        FormMouseDown();
}

void TVemraMainForm::FormMouseDown() {
    close();
}

void TVemraMainForm::keyPressEvent(QKeyEvent* e) {
    // Only keys that produce a character end the show: Shift, arrows and
    // function keys alone carry no text. Delete carries DEL on X11 but is an
    // editing key, not a character.
    if (!m_hosted && !e->text().isEmpty() && e->key() != Qt::Key_Delete)
        FormKeyPress();
}

void TVemraMainForm::FormKeyPress() {
    if (ScreenSaverSettings.fKeyCheck == 0)
        close();
}

void TVemraMainForm::paintEvent(QPaintEvent* e) {
    // Drawn from its own surface, the window's first paint shows what the
    // show drew while the window was being mapped; the paints after it are
    // the system's repaints. (Through Qt, a draw before the window shows
    // fills Qt's copy, which the first paint then shows without this call.)
    const bool firstOwnPaint = m_sharedSurface && !m_sharedSurfaceShown;
    if (m_sharedSurface)
        m_sharedSurfaceShown = true;
    if (!m_presenting && !firstOwnPaint)
        FormPaint();
    PlacementPainted();
    if (!m_sharedSurface) {
        QPainter painter(this);
        DrawWindow(painter, e->rect());
        return;
    }
    const QRect area = e->rect();
    if (!Surface.isNull() && Surface.rect().contains(area) && m_hostMessage.isEmpty()) {
        m_sharedSurface->put(winId(), Surface, area);
        return;
    }
    QImage window(rect().size(), QImage::Format_RGB32);
    if (window.isNull())
        return;
    {
        QPainter painter(&window);
        DrawWindow(painter, area);
    }
    m_sharedSurface->put(winId(), window, area);
}

void TVemraMainForm::DrawWindow(QPainter& painter, const QRect& area) {
    if (Surface.isNull()) {
        painter.fillRect(area, Qt::black);
    } else {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(area.topLeft(), Surface, area);
        // Beyond the surface (a window larger than the screen it was made for).
        const QRegion outside = QRegion(area) - QRegion(Surface.rect());
        for (const QRect& r : outside)
            painter.fillRect(r, Qt::black);
    }
    if (!m_hostMessage.isEmpty()) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, m_hostMessage);
    }
}

void TVemraMainForm::FormPaint() {
    // A repaint the system asks for wipes the picture; the next picture or
    // transition stage draws again.
    if (!Surface.isNull())
        Surface.fill(Qt::black);
}

void TVemraMainForm::closeEvent(QCloseEvent* e) {
    if (FormCloseQuery()) {
        e->accept();
        m_covers->hide();
    } else
        e->ignore();
}

bool TVemraMainForm::FormCloseQuery() {
    SaveOnClose();
    return true;
}

void TVemraMainForm::SaveOnClose() {
    // Failing to save must not keep a screen saver on the screen: say why and
    // let the window close.
    QString error;
    if (!::SaveOnClose(IniPath, ScreenSaverSettings, CarriedSettings, &error))
        std::fprintf(stderr, "%s: settings not saved: %s\n", qPrintable(windowTitle()),
                     qPrintable(error));
}

void TVemraMainForm::FormDestroy() {
    ImgList.clear();
    FolderList.clear();
    BgmList.clear();
}
