#pragma once

#include <QString>

// The per-user folder for application settings: $XDG_CONFIG_HOME when it is
// an absolute path, else ~/.config. Never empty.
QString applicationDataFolder();

// Full path of the running program file.
QString programFilePath();

// Joins a folder and a file name with one "/" between them.
QString joinPath(const QString& folder, const QString& name);
