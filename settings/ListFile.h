#pragma once

#include "platform/TextEncoding.h"

#include <QString>
#include <QStringList>

// A list file: one entry per line, CR LF after every line, no header. The
// encoding it was read in is kept so that saving writes it back the same way.
struct ListFile {
    QStringList entries;
    TextEncoding encoding = TextEncoding::Locale;
    // Set when the file exists but could not be read; entries are then empty
    // and save() refuses to overwrite the file.
    QString loadError;
};

// A missing file reads as an empty list in the locale encoding.
ListFile loadListFile(const QString& path);

// The entries as names of files to open. An entry of a list read as
// Shift-JIS names the file its text names; where there is no such file but
// there is one named by the line's very bytes, it names that one instead: a
// Latin-1 or Shift-JIS name on disk whose bytes happen to read as Shift-JIS
// text (the list's encoding is guessed from all its bytes together).
QStringList pathsOnDisk(const ListFile& list);

// Writes the entries atomically in the list's encoding.
bool saveListFile(const QString& path, const ListFile& list, QString* error = nullptr);

// Sorts `entries` in QString::compare's case-sensitive order (UTF-16 code
// units, a prefix before the longer string): the order a sorted QListWidget
// keeps, so a list sorted here goes into it as it is.
void sortEntries(QStringList& entries);

// The path of a list file in the working folder.
QString listFilePath(const QString& workFolder, const QString& fileName);

inline const QString kImageListFile = QStringLiteral("ImgSlst1.lst");
inline const QString kFolderListFile = QStringLiteral("ImgSlst2.lst");
inline const QString kMusicListFile = QStringLiteral("ImgSlst3.lst");
