#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QString>

#include <functional>

// Windows metafiles drawn into a bitmap at their own size, the way a bitmap
// that is assigned a metafile gets it: a QImage::Format_RGB32 picture filled
// white, with the metafile drawn over it.
//
// The size is the picture's own size at 96 pixels per inch:
// - WMF with a placeable header: the bounding box in its units and the units
//   per inch give the size, each side MulDiv(extent, 96, inch).
// - WMF without one: the window the file sets (SETWINDOWEXT, origin from
//   SETWINDOWORG) or, when it sets none, the bounding box of what it draws,
//   one logical unit a pixel; such a file carries no physical size, so a
//   picture whose longer side would pass 4096 pixels is scaled down evenly to
//   4096.
// - EMF: rclFrame of the header, in 0.01 mm: MulDiv(right - left, 96, 2540)
//   by MulDiv(bottom - top, 96, 2540).
//
// Both return false, leave `out` untouched and, when `error` is given, say why
// for data that is not a readable metafile of that kind, an empty size, a side
// over 32767 pixels, or a picture over imageFitsLimit(). A file cut short
// after its header draws the records that are complete. Records that are
// malformed or refer to objects that do not exist are skipped, as are those
// the libraries underneath mishandle.
//
// Text needs a QGuiApplication (fonts); without one, text is left out.
// Thread-safe; calls are serialised per library. Memory running out inside
// libwmf's drawing callbacks makes renderWmf return false; anywhere else
// std::bad_alloc reaches the caller.
//
// `drawSize`, when given, gets the picture's own size; a size it returns that
// is smaller on both sides is the size the metafile is then drawn at, scaled
// to it. A picture that is to be shown smaller than its own size is so drawn
// at once, sharper than a scaled-down bitmap and without the memory and time
// of a canvas that a tiny file may make as large as the limit allows.
// `ownSize`, when given, gets the own size of a picture that was drawn.
using MetafileDrawSize = std::function<QSize(QSize)>;
bool renderWmf(QByteArrayView data, QImage& out, QString* error = nullptr,
               const MetafileDrawSize& drawSize = {}, QSize* ownSize = nullptr);
bool renderEmf(QByteArrayView data, QImage& out, QString* error = nullptr,
               const MetafileDrawSize& drawSize = {}, QSize* ownSize = nullptr);
