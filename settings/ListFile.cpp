#include "settings/ListFile.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "settings/ReadFailure.h"

#include <QFile>
#include <QFileInfo>

namespace {
// A list of a million long paths is a few hundred megabytes at most in UTF-16;
// a larger file is not a list this program wrote.
constexpr qint64 kMaxListFileSize = 256 * 1024 * 1024;
} // namespace

ListFile loadListFile(const QString& path) {
    ListFile list;
    QFile file(path);
    if (!file.exists())
        return list;
    if (QFileInfo(path).isDir()) {
        list.loadError = readfailure::describe(path, readfailure::isFolder());
        return list;
    }
    if (file.size() > kMaxListFileSize) {
        list.loadError = readfailure::describe(path, readfailure::tooLarge());
        return list;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        list.loadError = readfailure::describe(path, file.errorString());
        return list;
    }
    const DecodedText decoded = decodeText(file.readAll());
    if (!decoded.exact) {
        list.loadError = readfailure::describe(path, readfailure::halfCharacter());
        return list;
    }
    list.encoding = decoded.encoding;
    QStringList lines = decoded.text.split(QLatin1Char('\n'));
    // Every line ends with a line break, so the split leaves one empty piece after the last.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    list.entries = std::move(lines);
    return list;
}

bool saveListFile(const QString& path, const ListFile& list, QString* error) {
    if (!list.loadError.isEmpty()) {
        if (error)
            *error = readfailure::notRewritten(list.loadError);
        return false;
    }
    QString text;
    for (const QString& entry : list.entries)
        text += entry + QStringLiteral("\r\n");
    return writeFileAtomically(path, encodeText(text, list.encoding), error);
}

QString listFilePath(const QString& workFolder, const QString& fileName) {
    return joinPath(workFolder, fileName);
}
