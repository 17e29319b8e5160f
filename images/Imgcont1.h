#pragma once

#include "images/FileExtent.h"
#include "platform/Bitmap.h"

#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

// The kind of picture a path names, judged by its extension alone.
enum ImageKind {
    ikJpeg = 1,
    ikPng = 2,
    ikWebp = 3,
    ikBmp = 4,
    ikGif = 5,
    ikTiff = 6,
    ikIco = 7,
    ikHeic = 8,
    ikUnsupported = 99,
};

// A picture as the screen shows it, in RGB32: any transparency laid over
// black, the colour stored under a transparent area never coming through.
// Null when memory runs out.
QImage laidOverBlack(QImage image);
// What a start image is toned from: the picture as the screen shows it. For
// a picture with transparency that is its screen copy `display`, so the
// colour hidden under a transparent area never shows in the start image; so
// it is for a picture held as its screen copy alone (an empty `bitmap`).
Bitmap StartImageSource(const Bitmap& bitmap, const QImage& display);

// The colour of grey level `level` in tone `kind` (1 sepia, 2 blue, 3 green, other grey).
QRgb ToneColor(int kind, int level);
// The grey level of a colour: the plain mean of its three channels.
inline int GreyLevel(int blue, int green, int red) {
    return (blue + green + red) / 3;
}

// Size and depth of the last picture that loaded; BitCount is what the
// picture's route reports, 0 where it has none.
struct TImageFacts {
    int Width = 0;
    int Height = 0;
    int BitCount = 0;
    friend bool operator==(const TImageFacts&, const TImageFacts&) = default;
};
extern TImageFacts LastImageFacts;

// The extension of the last path component, from its last dot, with ASCII
// letters upper-cased; empty when the name has no dot.
QString UpperExtension(const QString& path);

// The kind by extension: ".JP*" JPEG, ".TIF*" TIFF, ".HEIC"/".HEIF", and so on;
// ikUnsupported for anything else, metafiles included.
ImageKind ImageKindOfFile(const QString& path);

// Loads picture files into bitmaps. One instance serves the whole process.
class TImageLoader {
public:
    TImageLoader();

    // Loads `path` into `target` at the picture's own size, choosing the
    // decoder from the extension, and records the picture's facts in
    // LastImageFacts. False when the file cannot be read as that kind of
    // picture; `target` is then to be discarded, `error` (when given) says
    // why, and LastImageFacts keeps its previous value (except BitCount,
    // which a PNG that fails after its header was read already describes).
    bool LoadImageFile(const QString& path, Bitmap& target, QString* error = nullptr);

    // The size a picture of its own size `size` is wanted at; an invalid size
    // for its own. A decoder that can scale while decoding then produces at
    // least the wanted size (JPEG: the smallest DCT scale that reaches it, then
    // a smooth scale to the exact size, metafiles: drawn at exactly that
    // size); the others, and pictures drawn from a colour table (GIF, PNG of
    // a palette or of few greys), decode at full size.
    using WantedSize = std::function<QSize(QSize)>;
    // Where the picture goes. For the screen, a 24-bit picture that Qt
    // decodes (JPEG, PNG) comes as pf32bit (RGB32), the layout Qt decodes it
    // in and the screen copy's: converting to 24 bits and back would cost two
    // passes over it and two buffers, for nothing the screen would show.
    enum class Layout { AsFile, Screen };
    // The same load for any thread: the facts go to `facts` (the picture's own
    // size even when decoded smaller; the bit count the file's), and nothing
    // shared is written.
    //
    // Every route works out the most memory its decode will hold at once
    // before it allocates: a picture whose decode would take more than the
    // one-picture limit is refused, and then `room` (when given) is asked,
    // which may wait for memory held elsewhere to go. A decode still running
    // at the deadline (decodeDeadlineMs) fails; `outOfTime` then says so.
    bool LoadImageFile(const QString& path, Bitmap& target, TImageFacts& facts,
                       const WantedSize& wanted = {}, QString* error = nullptr,
                       Layout layout = Layout::AsFile, const vemra::MemoryRoom& room = {},
                       bool* outOfTime = nullptr) const;

    // The JPEG decoder options of the settings file.
    void SetJpegOptions(bool progressiveDisplay, bool smoothing);

    // On (the default), JPEG, TIFF, WebP and HEIF pictures load the way up
    // their orientation tag says, and their facts give the size as shown;
    // off, every picture loads as stored.
    void SetAutoRotate(bool on);

    // An 8-bit copy of `picture` in one tone (1 sepia, 2 blue, 3 green, any
    // other grey), made as a BMP file in memory and read back. True-colour
    // pictures become grey levels with the tone's colour table; indexed ones
    // keep their pixels and get their colour table toned. False for other
    // layouts, pictures over 65535 pixels a side, or when memory runs out
    // (`memoryShort` is then set: the caller tells the user).
    bool MakeTonedCopy(Bitmap& target, const Bitmap& picture, int kind,
                       bool* memoryShort = nullptr) const;

    // Sizes `stream` to an 8-bit BMP file of w x h and writes its two headers;
    // gives the offset of the colour table, of the stored row that holds
    // picture row 0 (the last one) and the row stride. False when memory runs out.
    struct IndexedBmpLayout {
        qsizetype colorTable = 0;
        qsizetype rowZero = 0;
        qsizetype stride = 0;
    };
    bool BuildIndexedBmp(QByteArray& stream, int w, int h, IndexedBmpLayout& layout) const;

private:
    struct Load;
    bool LoadRoutes(const QString& path, Bitmap& target, Load& load) const;
    bool LoadBitmapRoute(Bitmap& target, Load& load) const;
    bool LoadGifRoute(Bitmap& target, Load& load) const;
    bool LoadPngRoute(Bitmap& target, Load& load) const;
    bool LoadJpegRoute(Bitmap& target, Load& load) const;
    bool LoadWicRoute(Bitmap& target, Load& load) const;
    bool LoadPictureRoute(const QString& path, Bitmap& target, Load& load) const;

    std::atomic<bool> m_autoRotate{true};
    bool m_progressiveDisplay = false;
    bool m_smoothing = false;
};

// The colour table of a toned copy in tone `kind`, from the table of any toned
// copy of the same picture: every entry's grey level in the new tone. A grey
// copy made once can so be shown in every tone.
QList<QRgb> RetonedColorTable(const QList<QRgb>& table, int kind);

// The process-wide loader: created by the main window before anything uses
// it, alive until the process ends.
TImageLoader& CreateImageLoader();
extern TImageLoader* ImageLoader;
