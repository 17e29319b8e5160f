#pragma once

// Getting the next picture ready while the current one stands: decoding,
// scaling to the fitted size and the screen copy, on a worker thread, so the
// tick that starts a picture only takes finished work.
#include "effects/Effects.h"
#include "images/Imgcont1.h"
#include "platform/Bitmap.h"

#include <QImage>
#include <QLoggingCategory>
#include <QSize>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// The size a picture of `own` size is shown at: the fitted size when the
// placement fits it, else an invalid size.
QSize FittedSize(int placement, int screenWidth, int screenHeight, QSize own);
// Scales a picture as the show always has: indexed pictures pixel for pixel
// (their colour table stays), others smoothly; the pixel format is kept.
// False, with the bitmap unchanged, when memory runs out.
bool ScaleBitmap(Bitmap& bitmap, QSize size);
// The screen copy of a picture: RGB32, transparent parts laid over black.
QImage DisplayImageOf(const Bitmap& bitmap);
// Makes the picture's screen copy when it has none. A 24- or 32-bit picture
// is then held as that copy alone: it has the same colours, and keeping the
// bitmap beside it would double what every picture costs.
const QImage& ScreenCopyOf(ShownPicture& picture);
// Scales the picture as ScaleBitmap does, whichever form it is held in; its
// screen copy follows, its grey copy is dropped. False, with the picture
// unchanged, when memory runs out.
bool ScaleShownPicture(ShownPicture& picture, QSize size);

namespace vemra {

// Pictures that cannot be shown, each with its path and why; off unless
// enabled (QT_LOGGING_RULES="vemra.pictures=true").
Q_DECLARE_LOGGING_CATEGORY(lcPictures)

// What the work for one picture needs to know, all copied: the worker never
// looks at the show.
struct PictureRequest {
    QString path;
    // The drawing area and the placement setting, for the fitted size.
    int screenWidth = 0;
    int screenHeight = 0;
    int placement = 0;
    // A start image may be drawn under this picture: make its grey copy too.
    bool greyCopy = false;
    // The facts when the request was made; a failed load may change part of them.
    TImageFacts facts;
    // Ran out of time before: fails at once, as it would again.
    bool passOver = false;
};

struct PreparedPicture {
    QString path;
    bool loaded = false;
    // Why the picture did not load; empty when it did.
    QString error;
    // It did not load and took the whole decode deadline trying: trying it
    // again would cost as much.
    bool outOfTime = false;
    TImageFacts facts;
    // At the fitted size when the placement fits it, else at its own size;
    // its grey copy empty when not asked for or not possible.
    ShownPicture picture;
};

// The whole preparation of one picture; safe on any thread. `room` is asked
// for what the decode and the picture's copies will hold at once (see
// TImageLoader::LoadImageFile).
PreparedPicture preparePicture(const PictureRequest& request, const MemoryRoom& room = {});

// One picture asked for at a time. Ahead of time, the work runs on a worker
// thread and the show asks whether it is done; otherwise it runs when the
// show takes the picture, on the show's own thread.
class PictureDecoder {
public:
    PictureDecoder() = default;
    ~PictureDecoder();
    PictureDecoder(const PictureDecoder&) = delete;
    PictureDecoder& operator=(const PictureDecoder&) = delete;

    // Starts the work for `job`; any picture asked for and not taken is
    // dropped first. A `held` job ahead of time waits for release() (or for
    // the show to ask for the picture) before the worker starts on it.
    void request(PictureRequest job, bool ahead, bool held = false);
    // Lets a held job go to the worker.
    void release();
    bool held() const { return m_held.has_value(); }
    // How long the worker took over its last picture; 0 before the first.
    int lastWorkMs();
    // A picture was asked for and not yet taken.
    bool requested() const { return m_requested; }
    // Taking the picture would not wait.
    bool ready();
    void wait();
    // The picture asked for; waits when it is not ready. Only after request().
    // A picture that did not load is reported to lcPictures here, when the
    // show skips it.
    PreparedPicture take();
    // Drops the picture asked for; work under way is thrown away when done.
    void drop();
    // The worker is decoding: destroying the decoder would wait for it.
    bool busy();
    // What the show holds in pictures it took. A decode ahead that would not
    // fit the one-picture limit beside it waits until the show lets them go
    // (at the end of a transition), so the two never pass the limit together.
    void setHeldBytes(qint64 bytes);

private:
    // Hands `job` to the worker, started when not yet running; without a
    // thread to be had, the job is done when the picture is taken.
    void submit(PictureRequest job);
    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<PictureRequest> m_job;
    std::optional<PreparedPicture> m_result;
    // Bumped by every request and drop: a result for an older one is thrown away.
    unsigned m_generation = 0;
    bool m_busy = false;
    bool m_stop = false;
    int m_lastWorkMs = 0;
    qint64 m_heldBytes = 0;
    bool m_showWaits = false;
    std::thread m_worker;

    // Owned by the show's thread alone.
    bool m_requested = false;
    bool m_ahead = false;
    std::optional<PictureRequest> m_onTake;
    std::optional<PictureRequest> m_held;
};

} // namespace vemra
