#include "app/ImgDisp1.h"

#include "images/Imgcont1.h"
#include "platform/Bitmap.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPromise>
#include <QScreen>
#include <QThreadPool>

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
    connect(&m_watcher, &QFutureWatcher<PreviewPicture>::finished, this, &TFrmImageDisp::Decoded);
}

void TFrmImageDisp::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    Image1->setGeometry(rect());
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

void TFrmImageDisp::RequestPreview(const QString& path, int dispImgSize,
                                   const TImageLoader& loader) {
    const QScreen* on = screen() ? screen() : QGuiApplication::primaryScreen();
    const Request request{path, std::max(dispImgSize, 0),
                          on ? on->availableGeometry().size() : QSize(), &loader};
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
            LoadPreviewPicture(*request.loader, request.path, request.halvings, request.screen));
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
        if (!isVisible())
            show();
        Image1->setStretch(m_decodingHalvings != 0);
        resize(result.window);
        Image1->setPicture(result.picture);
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

QSize PreviewWindowSize(QSize picture, int dispImgSize, QSize screen) {
    const QSize client = PreviewClientSize(picture, dispImgSize);
    if (screen.isEmpty() ||
        (client.width() <= screen.width() && client.height() <= screen.height()))
        return client;
    // QSize::scaled would hand back the whole screen for a side of 0.
    const double scale = std::min(double(screen.width()) / client.width(),
                                  double(screen.height()) / client.height());
    return {std::clamp(int(client.width() * scale), 0, screen.width()),
            std::clamp(int(client.height() * scale), 0, screen.height())};
}

PreviewPicture LoadPreviewPicture(const TImageLoader& loader, const QString& path, int dispImgSize,
                                  QSize screen) {
    const auto shownAt = [&](QSize own) {
        return PreviewWindowSize(own, dispImgSize, screen).expandedTo(QSize(1, 1));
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
    out.window = PreviewWindowSize(own, dispImgSize, screen);
    out.picture = std::move(picture);
    return out;
}

void ShowImagePreview(TFrmImageDisp* preview, const QString& path, int dispImgSize) {
    if (!preview || !ImageLoader)
        return;
    preview->RequestPreview(path, dispImgSize, *ImageLoader);
}
