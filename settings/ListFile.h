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
