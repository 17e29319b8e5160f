#pragma once

#include <QStringList>

#include <optional>

// File time in the packed DOS form (local time, two-second steps): year-1980
// in bits 25-31, month, day, hour, minute, second/2; nullopt when the file
// does not exist. The form is carried on past its range of 1980 to 2107 (a
// year before 1980 gives a negative number, one after 2107 a number beyond 32
// bits), so every file has a time and times compare in their real order.
std::optional<qint64> FileDosDateTime(const QString& path);

// Fills `list` from the list file at `path` (empty when missing). With a sort
// kind other than 0 the entries are sorted, kind 1 by path (by character
// value, case-sensitive), any other kind by file time, descending when asked;
// entries whose file is missing are then dropped, unless none remains, in
// which case the list stays as loaded. A file with a time from before 1980
// or after 2107 is kept and sorted by its time like any other.
void LoadSortedList(QStringList& list, const QString& path, int sortKind, bool descending);

// Appends to `images` every file under each folder of `folders`, at any
// depth, that matches one of the picture patterns; all matches of the first
// pattern (over the folder's whole tree) before any of the second, and so on.
// Folders that do not exist or cannot be read, empty lines, and unreadable
// sub-folders are skipped; a link back into a folder already being scanned
// is not followed again. Hidden entries (names beginning with a dot) and
// @eaDir folders are left out: they hold other programs' thumbnails. Names are
// decoded with decodeFileName, so those that are not UTF-8 still open.
void ScanFolders(const QStringList& folders, QStringList& images);

// The patterns a folder scan applies, in order.
extern const char* const kScanPatterns[9];

// Puts `list` into a random order: entries are drawn one by one with the
// show's random numbers modulo the number left.
void ShuffleList(QStringList& list);
