#pragma once

#include <QFutureWatcher>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class TImageLoader;

// A picture control: draws its picture at its natural size from the top-left
// corner, or stretched over the whole control.
class TImage : public QWidget {
public:
    explicit TImage(QWidget* parent = nullptr);

    void setPicture(const QImage& picture);
    const QImage& picture() const { return m_picture; }
    void setStretch(bool on);
    bool stretch() const { return m_stretch; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QImage m_picture;
    bool m_stretch = false;
};

// A preview picture as decoded off the dialog's thread: its size after the
// halvings, and the picture, already at the size it is shown at.
struct PreviewPicture {
    bool loaded = false;
    QSize halved;
    QImage picture;
};

// The preview window: one picture control over the whole client area. It
// starts hidden; closing it only hides it, so the next preview shows it again.
// Hidden, it holds no picture.
class TFrmImageDisp : public QWidget {
    Q_OBJECT

public:
    explicit TFrmImageDisp(QWidget* owner = nullptr);

    TImage* Image1 = nullptr;

    // Decodes `path` on a worker thread and shows it when done (see
    // ShowImagePreview). While one decode runs, only the latest request made
    // meanwhile waits for it; those in between are never decoded.
    void RequestPreview(const QString& path, int dispImgSize, const TImageLoader& loader);
    // A decode runs or waits.
    bool PreviewPending() const { return m_decoding; }

signals:
    // The latest request is shown, or left the window as it was.
    void PreviewSettled();

protected:
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    struct Request {
        QString path;
        int halvings = 0;
        QSize room;
        const TImageLoader* loader = nullptr;
    };
    void StartDecode(const Request& request);
    void Decoded();
    // The screen's available area the window is kept in: the screen it is
    // on, or before it shows, the one its owner is on.
    QRect AvailableArea() const;
    // The window's frame, or before the window manager has put one round
    // it, the frame of its owner, which the same window manager drew.
    QMargins ExpectedFrame() const;
    QMargins OwnFrame() const;
    // Sizes the window for the picture it shows and moves it, when shown,
    // as little as keeps its frame in the available area.
    void Place();
    // The picture control over the client area, within m_pictureBound.
    void FitPictureControl();

    // The size of the shown picture after the halvings, before any fitting.
    QSize m_halved;
    // The window's own frame when it was last placed: a frame that differs
    // from it later (the window manager framed the window) places it again.
    QMargins m_placedWithFrame;
    // Where the window is larger than its picture (kPreviewMinimumClient),
    // the picture control keeps the picture's size; unbounded elsewhere.
    QSize m_pictureBound{QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    // Shown the first time, the window manager places the window.
    bool m_shownBefore = false;

    QFutureWatcher<PreviewPicture> m_watcher;
    std::optional<Request> m_next;
    bool m_decoding = false;
    int m_decodingHalvings = 0;
    // The window was closed while a picture decoded: closing it says the
    // user wants no preview now, so the picture does not open it again.
    bool m_unwanted = false;
};

// The preview window of the open settings dialog.
extern QPointer<TFrmImageDisp> FrmImageDisp;

// The size a w x h picture is shown at before it meets the screen: halved
// `dispImgSize` times (a negative count counts as 0).
QSize PreviewClientSize(QSize picture, int dispImgSize);
// PreviewClientSize, made to fit in `room` (when not empty) keeping its
// aspect ratio: the size the picture is shown at.
QSize PreviewPictureSize(QSize picture, int dispImgSize, QSize room);

// The smallest client area of the preview window. Narrower, the window
// manager has no room for the title bar and close box of its frame; a side
// of 0 would take the window off the screen.
inline constexpr QSize kPreviewMinimumClient(160, 1);

// The room a window framed by `frame` has for its client area in `area`.
QSize PreviewRoom(QRect area, QMargins frame);
// The client rectangle of the preview window showing a picture at `shown`
// (fitted to PreviewRoom): never under kPreviewMinimumClient, and placed so
// that the window with its `frame` lies in `area`, moved from where its frame
// stands now, `frameTopLeft`, as little as that takes.
QRect PreviewPlacement(QSize shown, QMargins frame, QRect area, QPoint frameTopLeft);

// Decodes `path` (any thread) at the size the preview shows it in `room`, at
// least one pixel a side.
PreviewPicture LoadPreviewPicture(const TImageLoader& loader, const QString& path, int dispImgSize,
                                  QSize room);

// Loads `path` on a worker thread and shows it in `preview` once decoded,
// showing the window when hidden: at full size, or halved `dispImgSize` times
// and stretched to fit, made smaller when the window with its frame would not
// fit in the screen's available area, where the window stays. A newer request
// supersedes one still decoding. A file that does not load, or any error on
// the way, leaves the window as it was.
void ShowImagePreview(TFrmImageDisp* preview, const QString& path, int dispImgSize);
