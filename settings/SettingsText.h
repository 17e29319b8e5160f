#pragma once

// Reading the settings file and the list files, the one way both are read.
#include "platform/TextEncoding.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vemra {

// The bytes of the file at `path`, at most `maxSize` of them. Empty with no
// error when there is no such file; an error (the reason alone, Japanese)
// when the path is a folder, not a regular file (a named pipe would block
// the read for good, a device would never end), larger than `maxSize`,
// unreadable, or UTF-16 without its mark.
QByteArray readSettingsText(const QString& path, qint64 maxSize, QString* error);

// The bytes a settings or list file holding `text` is written as: encodeText()
// in `encoding`, unless those bytes would look like UTF-16 without its mark
// (text of a damaged file whose NULs come to fall in every other byte, as
// its lines are rewritten) and so never read again: then UTF-8 with its
// mark. `used` tells the encoding written.
QByteArray encodeSettingsText(const QString& text, TextEncoding encoding,
                              TextEncoding* used = nullptr);

// The lines of a text: CR LF, LF and a lone CR each end a line (editors of
// old systems wrote lone CRs). A line break at the very end leaves no empty
// line after it.
QStringList splitLines(const QString& text);

} // namespace vemra
