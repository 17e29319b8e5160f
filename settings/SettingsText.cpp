#include "settings/SettingsText.h"

#include "settings/ReadFailure.h"

#include <QFile>
#include <QFileInfo>

namespace vemra {

QByteArray readSettingsText(const QString& path, qint64 maxSize, QString* error) {
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    if (info.isDir()) {
        *error = readfailure::isFolder();
        return {};
    }
    if (!info.isFile()) {
        *error = readfailure::notRegularFile();
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    // The size is read again with the bytes: the file may have grown since.
    QByteArray bytes = file.read(maxSize + 1);
    if (bytes.size() > maxSize) {
        *error = readfailure::tooLarge();
        return {};
    }
    // No text of ours holds a NUL but UTF-16, which comes with its mark. One
    // without it would be read byte by byte and written back broken, so such
    // a file (or one of no text at all) is not read, and so never rewritten.
    if (!bytes.startsWith("\xFF\xFE") && !bytes.startsWith("\xFE\xFF") && bytes.contains('\0')) {
        *error = readfailure::notText();
        return {};
    }
    return bytes;
}

QStringList splitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        lines << text.sliced(start, i - start);
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines << text.sliced(start);
    return lines;
}

} // namespace vemra
