#pragma once

#include <QByteArray>
#include <QImage>

// Encodes `image` as a HEIC file (HEVC through libheif's encoder). With
// `alpha` the file carries the image's alpha channel. Empty on failure.
QByteArray encodeHeic(const QImage& image, int quality = 80, bool alpha = false);
