#pragma once

#include <QByteArray>
#include <QString>

// Replaces `path` with `bytes` in one step: the data goes to a temporary file
// in the same folder, is flushed to disk and then renamed over the old file.
// A crash, a kill or a full disk therefore leaves either the old file or the
// new one, never a truncated one. A link is followed and its target replaced;
// a replaced file keeps its permissions, owner and group.
//
// The temporary is unnamed where the file system allows it; elsewhere it is
// ".<name>.vemra-writing-XXXXXX", and one a kill left behind is removed by
// the next write of the same file. No other file of the folder is touched.
//
// A folder in which no file can be made (read-only, not ours) while the file
// itself may be written: the file is written in place, without the all-or-
// nothing promise. On failure the old file is untouched (save for that in-place
// case) and `error` (when given) says what went wrong, naming the folder when
// the folder is the cause.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Whether `fileName` is a temporary that a write of `targetName` (both names
// without folder) makes and a killed write may leave behind.
bool isWriteTemporaryOf(const QString& fileName, const QString& targetName);
