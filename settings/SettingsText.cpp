#include "settings/SettingsText.h"

#include "settings/ReadFailure.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace vemra {

namespace {

// Text in UTF-16 has a NUL in every other byte wherever it is ASCII, as the
// paths and keys of these files mostly are; a stray NUL (a damaged line) is
// nothing like that.
bool looksLikeUtf16WithoutMark(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") ||
        bytes.startsWith("\xEF\xBB\xBF"))
        return false;
    const qsizetype n = std::min<qsizetype>(bytes.size(), 64 * 1024);
    qsizetype even = 0, odd = 0;
    for (qsizetype i = 0; i < n; ++i)
        if (bytes[i] == '\0')
            ++(i % 2 ? odd : even);
    const qsizetype half = n / 2;
    return half > 0 && (even * 4 >= half || odd * 4 >= half);
}

} // namespace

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
    // Read as it comes rather than into a buffer of the limit's size: a
    // few hundred bytes of list must not take hundreds of megabytes of
    // address space (a 32-bit process may not have them). The size is
    // found by reading: the file may grow while it is read.
    QByteArray bytes;
    char chunk[64 * 1024];
    for (;;) {
        const qint64 n =
            file.read(chunk, std::min<qint64>(sizeof chunk, maxSize + 1 - bytes.size()));
        if (n < 0) {
            *error = file.errorString();
            return {};
        }
        if (n == 0)
            break;
        bytes.append(chunk, n);
        if (bytes.size() > maxSize) {
            *error = readfailure::tooLarge();
            return {};
        }
    }
    // UTF-16 that lost its mark would be read byte by byte and written back
    // broken, so it is not read, and so never rewritten.
    if (looksLikeUtf16WithoutMark(bytes)) {
        *error = readfailure::notText();
        return {};
    }
    return bytes;
}

QByteArray encodeSettingsText(const QString& text, TextEncoding encoding, TextEncoding* used) {
    TextEncoding written = encoding;
    QByteArray bytes = encodeText(text, encoding, &written);
    if (looksLikeUtf16WithoutMark(bytes))
        bytes = encodeText(text, TextEncoding::Utf8Bom, &written);
    if (used)
        *used = written;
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
