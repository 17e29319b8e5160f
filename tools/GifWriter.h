#pragma once

#include <QByteArray>
#include <QImage>

// Encodes `image` as a one-frame GIF89a with a colour table of
// 2^bitsPerPixel entries (1 to 8), LZW-compressed. With `globalTable` false
// the table is the frame's own and the file has no global one. Qt has no GIF
// writer, and sample pictures must be made here.
QByteArray encodeGif(const QImage& image, int bitsPerPixel, bool globalTable = true);
