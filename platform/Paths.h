#pragma once

#include <QString>

// The user's home folder: $HOME, else the one the password database gives.
QString homeFolder();

// The per-user folder for application settings: $XDG_CONFIG_HOME when it is
// an absolute path, else ~/.config. Never empty.
QString applicationDataFolder();

// Full path of the running program file, links resolved.
QString programFilePath();

// The program's path as it was started (its argv[0]), links not resolved: a
// link or a copy under another name gives the settings a name of its own.
QString programStartedPath();

// Joins a folder and a file name with one "/" between them.
QString joinPath(const QString& folder, const QString& name);

// Leaves the folder the program was started in for the root folder, before
// anything loads a plugin: GLib's module loader (GStreamer's registry scan)
// tries "<name>.la" relative to the current folder, so a download folder
// holding one could run its code. Remembers the folder for startFolder().
void leaveStartFolder();

// The folder the program was started in (the current folder until
// leaveStartFolder() left it): where a chooser with no folder of its own opens.
QString startFolder();
