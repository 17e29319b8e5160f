#pragma once

#include "images/FileExtent.h"

#include <QByteArrayView>
#include <QImage>
#include <QString>

// True when the bytes start with an ISO base-media "ftyp" box whose brands
// say HEIF (HEIC, AVIF and their sequence and multi-image kinds). At least the
// first 12 bytes are needed; more lets libheif check the compatible brands.
// libheif is opened on the first call with an "ftyp" box; when it cannot be,
// any such box counts, so that decodeHeif says why the picture cannot show.
bool isHeifData(QByteArrayView head);

// Decodes the primary image of a HEIF file into ARGB32 (when it has alpha) or
// RGB32, with its rotation and mirroring applied when `upright`, else as
// stored. Refuses images over the decoded-size limit before decoding, and
// those `room` refuses for what the decode would hold; fails once the
// deadline of `deadline` has passed. `out` is untouched on failure.
bool decodeHeif(QByteArrayView data, QImage& out, QString* error = nullptr, bool upright = true,
                const vemra::PictureFile* deadline = nullptr, const vemra::MemoryRoom& room = {});
