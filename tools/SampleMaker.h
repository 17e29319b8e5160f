#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

// A colourful test picture: hue across, brightness down, a few shapes; with
// `alpha` its opacity falls from left to right.
QImage samplePicture(QSize size, bool alpha = false);

// Writes one picture per supported format and variant into `folder` (which
// must exist): every BMP layout, JPEG under its extensions, PNG in every
// colour type and depth, GIF, WebP, TIFF, ICO, HEIC/HEIF, photos stored
// turned with an orientation tag (JPEG, WebP, TIFF, HEIC), WMF, EMF, and files
// for the content-sniffing routes. Returns the file names written; on a
// failure the names written so far and `error` says which one failed.
QStringList makeSamples(const QString& folder, QSize size, QString* error = nullptr);

// Writes the demo tune as "tune.wav" and "tune.mid" into `folder`; returns
// the names written.
QStringList makeMusicSamples(const QString& folder, QString* error = nullptr);

// Writes `count` JPEG photos "photo-01.jpg", ... into `folder`: the test
// picture in another hue each, with a grain that makes them cost what a
// camera's photo of that size costs to decode. Returns the names written.
QStringList makePhotos(const QString& folder, QSize size, int count, QString* error = nullptr);
