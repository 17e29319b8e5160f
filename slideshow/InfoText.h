#pragma once

#include "images/Imgcont1.h"
#include "settings/SettingsStore.h"

#include <QDateTime>
#include <QFont>
#include <QString>

// The caption of a picture: its file name (or full path), with the loading
// time in front and its decoded size and depth behind, as the settings ask.
// Empty when captions are off.
QString BuildInfoText(const ScreenSaverSettings& s, const QString& path, const QDateTime& now,
                      const TImageFacts& facts);

// The caption font: face, size in points (at 96 pixels per inch, so the line
// looks the same on every screen), style 1 italic, 2 bold, 3 both, anything
// else regular.
QFont InfoFont(const ScreenSaverSettings& s);

// The caption colour, stored as 0x00BBGGRR.
QColor InfoColor(const ScreenSaverSettings& s);
