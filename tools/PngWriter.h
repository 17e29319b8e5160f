#pragma once

#include <QByteArray>
#include <QImage>

// Encodes `image` as a PNG of exactly the given colour type (0 grey, 2 RGB,
// 3 palette, 4 grey with alpha, 6 RGB with alpha) and bit depth, which Qt's
// own writer cannot be told to use. With `transparencyChunk` a tRNS chunk is
// added (types 0, 2, 3): `transparent` is the transparent colour (types 0 and
// 2, its grey level for 0), or palette entry 0 (type 3).
// Empty on an invalid combination.
QByteArray encodePng(const QImage& image, int colorType, int bitDepth,
                     bool transparencyChunk = false, QRgb transparent = qRgb(0, 0, 0));

// The CRC-32 of PNG chunks (and of zip, gzip): reflected polynomial 0xEDB88320.
quint32 crc32Of(const QByteArray& data, quint32 crc = 0);
