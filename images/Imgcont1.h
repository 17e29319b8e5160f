#pragma once

#include "platform/Bitmap.h"

#include <QString>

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
    // picture; `target` is then to be discarded and LastImageFacts keeps its
    // previous value (except BitCount, which a PNG that fails after its header
    // was read already describes).
    bool LoadImageFile(const QString& path, Bitmap& target);

    // The JPEG decoder options of the settings file.
    void SetJpegOptions(bool progressiveDisplay, bool smoothing);

private:
    bool LoadBitmapRoute(const QString& path, Bitmap& target);
    bool LoadGifRoute(const QString& path, Bitmap& target);
    bool LoadPngRoute(const QString& path, Bitmap& target);
    bool LoadJpegRoute(const QString& path, Bitmap& target);
    bool LoadWicRoute(const QString& path, Bitmap& target);
    bool LoadPictureRoute(const QString& path, Bitmap& target);

    bool m_progressiveDisplay = false;
    bool m_smoothing = false;
};

// The process-wide loader: created by the main window before anything uses
// it, alive until the process ends.
TImageLoader& CreateImageLoader();
extern TImageLoader* ImageLoader;
