#pragma once

#include <QByteArray>
#include <QList>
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

// The files one save of several replaces, as they were before it. When a
// later write of the same save fails, putBack() returns each to what it held
// and takes away one the save made, so a failed save changes no file.
class FilesBeforeSave {
public:
    // Call before `path` is first written in this save; later calls for the
    // same path keep the first state.
    void remember(const QString& path);
    // Best effort: a file that cannot be put back stays as the save left it.
    void putBack() const;

private:
    struct Before {
        QString path;
        bool existed = false;
        bool known = false; // its bytes could be read
        QByteArray bytes;
    };
    QList<Before> m_files;
};
