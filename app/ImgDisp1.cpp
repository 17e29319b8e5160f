#include "app/ImgDisp1.h"

#include "images/Imgcont1.h"
#include "platform/Bitmap.h"

#include <QGuiApplication>
#include <QMoveEvent>
#include <QPainter>
#include <QPromise>
#include <QScreen>
#include <QThreadPool>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <utility>

QPointer<TFrmImageDisp> FrmImageDisp;

TImage::TImage(QWidget* parent)
    : QWidget(parent) {}

void TImage::setPicture(const QImage& picture) {
    m_picture = picture;
    update();
}

void TImage::setStretch(bool on) {
    m_stretch = on;
    update();
}

void TImage::paintEvent(QPaintEvent*) {
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    if (m_stretch)
        painter.drawImage(rect(), m_picture);
    else
        painter.drawImage(QPoint(0, 0), m_picture);
}

TFrmImageDisp::TFrmImageDisp(QWidget* owner)
    : QWidget(owner, Qt::Window) {
    setObjectName(QStringLiteral("FrmImageDisp"));
    setWindowTitle(QStringLiteral("画像イメージ"));
    QFont face(QStringLiteral("ＭＳ Ｐゴシック"));
    face.setPixelSize(12);
    setFont(face);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    Image1 = new TImage(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    resize(225, 518);
    setMinimumSize(kPreviewMinimumClient);
    connect(&m_watcher, &QFutureWatcher<PreviewPicture>::finished, this, &TFrmImageDisp::Decoded);
}

void TFrmImageDisp::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    FitPictureControl();
}

void TFrmImageDisp::FitPictureControl() {
    Image1->setGeometry(QRect(QPoint(0, 0), size().boundedTo(m_pictureBound)));
}

void TFrmImageDisp::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    // The window manager puts its frame round the window after it is shown,
    // and only then is the frame's size known.
    if (isVisible() && m_halved.isValid() && OwnFrame() != m_placedWithFrame)
        Place();
}

void TFrmImageDisp::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    // A picture nobody sees can be as large as the screen; the next preview
    // decodes its own.
    Image1->setPicture(QImage());
    if (m_decoding) {
        m_unwanted = true;
        m_next.reset();
    }
}

QRect TFrmImageDisp::AvailableArea() const {
    const QWidget* owner = parentWidget();
    const QScreen* on = isVisible() || !owner ? screen() : owner->screen();
    if (!on)
        on = QGuiApplication::primaryScreen();
    return on ? on->availableGeometry() : QRect();
}

QMargins TFrmImageDisp::OwnFrame() const {
    const QWindow* window = windowHandle();
    return window ? window->frameMargins() : QMargins();
}

QMargins TFrmImageDisp::ExpectedFrame() const {
    const QMargins own = OwnFrame();
    if (!own.isNull() || !parentWidget())
        return own;
    const QWindow* owner = parentWidget()->window()->windowHandle();
    return owner ? owner->frameMargins() : QMargins();
}

void TFrmImageDisp::Place() {
    const QRect area = AvailableArea();
    const QMargins frame = ExpectedFrame();
    m_placedWithFrame = OwnFrame();
    const QSize shown = PreviewPictureSize(m_halved, 0, PreviewRoom(area, frame));
    const QRect client = PreviewPlacement(shown, frame, area, frameGeometry().topLeft());
    // Decoded for a frame guessed smaller than the one it got.
    const QImage& picture = Image1->picture();
    if (picture.width() > shown.width() || picture.height() > shown.height())
        Image1->setPicture(picture.scaled(shown.expandedTo(QSize(1, 1)), Qt::IgnoreAspectRatio,
                                          Qt::SmoothTransformation));
    m_pictureBound = QSize(shown.width() < client.width() ? shown.width() : QWIDGETSIZE_MAX,
                           shown.height() < client.height() ? shown.height() : QWIDGETSIZE_MAX);
    resize(client.size());
    FitPictureControl();
    // Hidden, the window manager places the window when it shows.
    const QPoint frameAt = client.topLeft() - QPoint(frame.left(), frame.top());
    if (isVisible() && frameAt != frameGeometry().topLeft())
        move(frameAt);
}

void TFrmImageDisp::RequestPreview(const QString& path, int dispImgSize,
                                   const TImageLoader& loader) {
    const Request request{path, std::max(dispImgSize, 0),
                          PreviewRoom(AvailableArea(), ExpectedFrame()), &loader};
    // The loader cannot be stopped halfway: a picture asked for while another
    // decodes waits for it, so that two large decodes never hold their memory
    // at once, and a later request replaces it while it waits.
    m_unwanted = false;
    if (m_decoding)
        m_next = request;
    else
        StartDecode(request);
}

void TFrmImageDisp::StartDecode(const Request& request) {
    m_decoding = true;
    m_decodingHalvings = request.halvings;
    // The watcher goes with the window; a decode still running then finishes
    // into a promise nobody watches, and the dialog does not wait for it.
    auto promise = std::make_shared<QPromise<PreviewPicture>>();
    m_watcher.setFuture(promise->future());
    promise->start();
    QThreadPool::globalInstance()->start([promise, request] {
        promise->addResult(
            LoadPreviewPicture(*request.loader, request.path, request.halvings, request.room));
        promise->finish();
    });
}

void TFrmImageDisp::Decoded() {
    // Taken out of the future, so the finished decode keeps no copy alive.
    QFuture<PreviewPicture> future = m_watcher.future();
    const PreviewPicture result = future.resultCount() > 0 ? future.takeResult() : PreviewPicture{};
    m_decoding = false;
    if (m_next) {
        const Request next = *std::exchange(m_next, std::nullopt);
        StartDecode(next);
        return;
    }
    if (result.loaded && !std::exchange(m_unwanted, false)) {
        Image1->setStretch(m_decodingHalvings != 0);
        Image1->setPicture(result.picture);
        m_halved = result.halved;
        // Sized before it shows, so that the window manager places the
        // window at the size it has. Shown again, it stands where it stood,
        // now at its new size; a frame known at once counts at once.
        Place();
        if (!isVisible()) {
            show();
            if (std::exchange(m_shownBefore, true) || OwnFrame() != m_placedWithFrame)
                Place();
        }
    }
    emit PreviewSettled();
}

QSize PreviewClientSize(QSize picture, int dispImgSize) {
    int w = picture.width();
    int h = picture.height();
    // Past 31 halvings nothing is left of any int; stopping there keeps the
    // loop short for absurd settings.
    for (int i = 0; i < dispImgSize && i < 32; ++i) {
        w >>= 1;
        h >>= 1;
    }
    return {w, h};
}

QSize PreviewPictureSize(QSize picture, int dispImgSize, QSize room) {
    const QSize client = PreviewClientSize(picture, dispImgSize);
    if (room.isEmpty() || (client.width() <= room.width() && client.height() <= room.height()))
        return client;
    // QSize::scaled would hand back the whole room for a side of 0.
    const double scale =
        std::min(double(room.width()) / client.width(), double(room.height()) / client.height());
    return {std::clamp(int(client.width() * scale), 0, room.width()),
            std::clamp(int(client.height() * scale), 0, room.height())};
}

QSize PreviewRoom(QRect area, QMargins frame) {
    if (area.isEmpty())
        return {};
    return area.size().shrunkBy(frame).expandedTo(QSize(1, 1));
}

QRect PreviewPlacement(QSize shown, QMargins frame, QRect area, QPoint frameTopLeft) {
    const QSize client = shown.expandedTo(kPreviewMinimumClient);
    if (area.isEmpty())
        return {frameTopLeft + QPoint(frame.left(), frame.top()), client};
    const QSize outer = client.grownBy(frame);
    // Past the right or bottom edge first, so that a window larger than the
    // area keeps its title bar and left edge in it.
    const auto along = [](int at, int length, int start, int room) {
        return std::max(start, std::min(at, start + room - length));
    };
    const QPoint at(along(frameTopLeft.x(), outer.width(), area.x(), area.width()),
                    along(frameTopLeft.y(), outer.height(), area.y(), area.height()));
    return {at + QPoint(frame.left(), frame.top()), client};
}

PreviewPicture LoadPreviewPicture(const TImageLoader& loader, const QString& path, int dispImgSize,
                                  QSize room) {
    const auto shownAt = [&](QSize own) {
        return PreviewPictureSize(own, dispImgSize, room).expandedTo(QSize(1, 1));
    };
    Bitmap bitmap;
    TImageFacts facts;
    PreviewPicture out;
    if (!loader.LoadImageFile(path, bitmap, facts, shownAt, nullptr,
                              TImageLoader::Layout::Screen) ||
        bitmap.empty())
        return out;
    const QSize own = facts.Width > 0 && facts.Height > 0 ? QSize(facts.Width, facts.Height)
                                                          : QSize(bitmap.width(), bitmap.height());
    QImage picture = std::move(bitmap.image());
    bitmap.clear();
    // Decoders that cannot scale while decoding hand over the picture at its
    // own size; the preview keeps only what it shows.
    const QSize shown = shownAt(own);
    if (picture.width() > shown.width() || picture.height() > shown.height())
        picture = picture.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (picture.isNull())
        return out;
    out.loaded = true;
    out.halved = PreviewClientSize(own, dispImgSize);
    out.picture = std::move(picture);
    return out;
}

void ShowImagePreview(TFrmImageDisp* preview, const QString& path, int dispImgSize) {
    if (!preview || !ImageLoader)
        return;
    preview->RequestPreview(path, dispImgSize, *ImageLoader);
}
