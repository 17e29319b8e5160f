#pragma once

// Photos as cameras store them: pixels turned the way the sensor lay, and a
// tag saying which way is up.
#include <QByteArray>
#include <QImage>
#include <QSize>

// An EXIF block ("Exif\0\0" and a TIFF structure) holding only an
// orientation (EXIF's 1 to 8), little- or big-endian.
QByteArray exifOrientationBlock(int orientation, bool bigEndian = false);

// `jpeg` with `exif` as its APP1 segment, right after the start marker.
QByteArray jpegWithExif(const QByteArray& jpeg, const QByteArray& exif);

// A simple WebP file (`webp`, of a picture of `size` without alpha) made an
// extended one that carries `exif`.
QByteArray webpWithExif(const QByteArray& webp, const QByteArray& exif, QSize size);

// How a camera with orientation `orientation` stores the picture it shows as
// `upright`: the turn its tag asks for, undone.
QImage storedForOrientation(const QImage& upright, int orientation);
