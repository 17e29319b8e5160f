#pragma once

#include "images/FileExtent.h"

#include <QImage>
#include <QImageIOHandler>
#include <QSize>
#include <QString>

#include <functional>

namespace vemra {

enum class FittedDecode {
    Done,    // `out` holds the picture at the size wanted
    NotHere, // not a picture this decoder takes: decode it the usual way
    Failed,  // the file is broken; `error` says how
};

// The size, as the file stores it, that a picture stored at `stored` and
// shown turned by `turn` is wanted at: `wanted` gets the size as shown. An
// invalid size unless that is smaller on both sides.
QSize wantedStoredSize(QSize stored, QImageIOHandler::Transformations turn,
                       const std::function<QSize(QSize)>& wanted);

// A colour JPEG that is to be shown smaller than it is, decoded straight to
// that size as opaque RGB32: libjpeg scales by the smallest DCT factor that
// still reaches the size, and each band of rows it gives is averaged down
// (every pixel weighted by the area it covers) into the picture as it
// arrives. Neither the larger decoded picture nor a converted copy of it is
// ever held, which a decode-then-scale needs beside the result.
//
// `wanted` gets the picture's own size as shown (turned by its orientation
// tag when `upright`) and returns the size wanted; `own` gets that own size.
// Grey, CMYK and YCCK pictures, pictures not wanted smaller on both sides and
// files whose header cannot be read are NotHere.
// `room` is asked before the decode allocates; the file's deadline ends it.
FittedDecode decodeJpegFitted(const PictureFile& picture, const std::function<QSize(QSize)>& wanted,
                              bool upright, QImage& out, QSize& own, QString& error,
                              const MemoryRoom& room = {});

// What libjpeg holds beside the picture whatever the scale: the coefficients
// of every block when the picture comes in several scans (progressive ones
// always), else nothing. 0 when the header cannot be read.
qint64 jpegCoefficientBytes(const PictureFile& picture);

} // namespace vemra
