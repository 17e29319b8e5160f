#pragma once

#include <QByteArray>
#include <QString>

// Replaces `path` with `bytes` in one step: the data goes to a temporary file
// in the same folder, is flushed to disk and then renamed over the old file.
// A crash, a kill or a full disk therefore leaves either the old file or the
// new one, never a truncated one; a temporary file a kill left behind is
// removed by the next write of the same file. On failure the old file is untouched and
// `error` (when given) says what went wrong.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);
