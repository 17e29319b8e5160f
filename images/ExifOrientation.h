#pragma once

// Which way up a photo was taken, as its EXIF block records it, and turning
// the decoded picture that way.
#include <QByteArrayView>
#include <QIODevice>
#include <QImage>
#include <QImageIOHandler>
#include <QString>

namespace vemra {

// The orientation (1 to 8) an EXIF block in TIFF layout gives its picture
// ("Exif\0\0" in front allowed); 0 when it has none, or the block is damaged.
int exifOrientation(QByteArrayView exif);

// The turn that shows a picture stored with EXIF orientation `orientation`
// upright; none for 1 and for values outside 1 to 8.
QImageIOHandler::Transformations exifTransformation(int orientation);

// The EXIF orientation of the WebP file open in `file`, read from its chunk
// headers without decoding; 0 when it has none or is not a WebP file.
int webpOrientation(QIODevice& file);

// `image` turned as Qt's readers turn a picture: mirrored and flipped first,
// then a quarter turn clockwise. A null image when memory runs out.
QImage transformedImage(const QImage& image, QImageIOHandler::Transformations turn);

} // namespace vemra
