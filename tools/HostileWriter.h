#pragma once

// Small files that ask a decoder for far more memory or time than their size
// suggests: the headers tell the truth about the structure, the content is
// all zeros or a trick. For tests of the loader's limits and for measuring
// them (vemra-samples --hostile). Each writes `path` and returns false with
// `error` when the file cannot be written.
#include <QByteArray>
#include <QString>

namespace hostile {

// A progressive JPEG whose frame header says w x h, 4:4:4, with the scans of
// a tiny picture: libjpeg keeps every coefficient of a progressive picture,
// 6 bytes a pixel, whatever scale it is asked to decode at.
QByteArray progressiveJpeg(int w, int h);

// A PNG of w x h zero pixels of `colorType` and `bitDepth`, deflated as it is
// written: a 28000 x 28000 RGB picture takes 2.3 MB.
bool zeroPng(const QString& path, int w, int h, int colorType, int bitDepth, QString* error);

// An RGB TIFF of w x h zero pixels in one deflated strip.
bool zeroTiff(const QString& path, int w, int h, QString* error);

// A GIF whose logical screen is `screen` pixels square and whose one frame is
// frameW x frameH zero pixels: the frame's size is the work, the screen's
// what a reader of the header sees.
bool bigFrameGif(const QString& path, int screen, int frameW, int frameH, QString* error);

// An icon whose directory says 16 x 16 and whose one entry is a PNG of w x h.
bool lyingIcon(const QString& path, int w, int h, QString* error);

// An 8-bit RLE BMP of w x h zero pixels: two bytes a run of 255.
bool rleBmp(const QString& path, int w, int h, QString* error);

// Writes the set above, and EMFs of many fills (makeRectanglesEmf), at the
// sizes of a real attack into `folder`; the names say what each is.
QStringList writeAll(const QString& folder, QString* error);

} // namespace hostile
