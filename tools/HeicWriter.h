#pragma once

#include <QByteArray>
#include <QImage>

// Encodes `image` as a HEIC file (HEVC through libheif's encoder). With
// `alpha` the file carries the image's alpha channel; `orientation` (EXIF's
// 1 to 8) is recorded as the file's rotation and mirroring, the pixels stay
// as given. Empty on failure.
QByteArray encodeHeic(const QImage& image, int quality = 80, bool alpha = false,
                      int orientation = 1);
