#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

class QMimeData;

// What a drop collects: the dropped files themselves, or the folders they name
// or lie in.
enum TDropMode : int { dmFiles = 0, dmFolders = 1 };

// Adds the usable entries among `droppedPaths` to `list`, in the order given,
// after emptying it when `clear` is set, and returns the list's count.
// dmFiles keeps paths that name an existing file (of any kind); dmFolders keeps
// existing folders and, for an existing file, the folder that holds it; other
// modes keep nothing. Links count as what they point to; paths that do not
// exist are skipped. An entry the list already holds (SamePath) is not added
// again. Paths are taken whole, however long.
int CollectDroppedFiles(const QStringList& droppedPaths, QStringList& list, int mode, bool clear);

// Whether two entries of a list name the same path: letter for letter, as
// the file system tells names apart ("Red.Jpg" and "red.jpg" are two files).
bool SamePath(const QString& a, const QString& b);

// The local paths among dropped URLs, in their order; other URLs are left out.
QStringList LocalPathsOf(const QList<QUrl>& urls);
// The same for the URL list (text/uri-list) of a drop.
QStringList DroppedLocalPaths(const QMimeData& data);

// The two conveniences for a drop handler.
int CollectDroppedFiles(const QList<QUrl>& dropped, QStringList& list, int mode, bool clear);
int CollectDroppedFiles(const QMimeData& dropped, QStringList& list, int mode, bool clear);
