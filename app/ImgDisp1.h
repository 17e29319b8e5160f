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

// A preview picture as decoded off the dialog's thread: the window's client
// size and the picture, already at the size it is shown at.
struct PreviewPicture {
    bool loaded = false;
    QSize window;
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
    void hideEvent(QHideEvent* e) override;

private:
    struct Request {
        QString path;
        int halvings = 0;
        QSize screen;
        const TImageLoader* loader = nullptr;
    };
    void StartDecode(const Request& request);
    void Decoded();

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

// The client size a w x h picture is shown at: halved `dispImgSize` times
// (a negative count counts as 0).
QSize PreviewClientSize(QSize picture, int dispImgSize);
// PreviewClientSize, made to fit in `screen` (when not empty) keeping its
// aspect ratio.
QSize PreviewWindowSize(QSize picture, int dispImgSize, QSize screen);

// Decodes `path` (any thread) at the size the preview shows it: the window
// size, at least one pixel a side.
PreviewPicture LoadPreviewPicture(const TImageLoader& loader, const QString& path, int dispImgSize,
                                  QSize screen);

// Loads `path` on a worker thread and shows it in `preview` once decoded,
// showing the window when hidden: at full size, or halved `dispImgSize` times
// and stretched to fit, in a window no larger than the screen's free area.
// A newer request supersedes one still decoding. A file that does not load,
// or any error on the way, leaves the window as it was.
void ShowImagePreview(TFrmImageDisp* preview, const QString& path, int dispImgSize);
