#include "settings/ListFile.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"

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
        list.loadError = QStringLiteral("%1: is a folder").arg(path);
        return list;
    }
    if (file.size() > kMaxListFileSize) {
        list.loadError = QStringLiteral("%1: file too large to be a list").arg(path);
        return list;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        list.loadError = QStringLiteral("%1: %2").arg(path, file.errorString());
        return list;
    }
    const DecodedText decoded = decodeText(file.readAll());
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
            *error = QStringLiteral("not rewritten, it could not be read: %1").arg(list.loadError);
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
