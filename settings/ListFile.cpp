#include "settings/ListFile.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "settings/ReadFailure.h"
#include "settings/SettingsText.h"

#include <algorithm>

#include <unistd.h>

namespace {
// A list of a million long paths is a few hundred megabytes at most in UTF-16;
// a larger file is not a list this program wrote.
constexpr qint64 kMaxListFileSize = 256 * 1024 * 1024;
} // namespace

void sortEntries(QStringList& entries) {
    // QString's operator< compares UTF-16 code units, case-sensitively, a
    // prefix first: QString::compare's order, which the list keeps.
    std::sort(entries.begin(), entries.end());
}

ListFile loadListFile(const QString& path) {
    ListFile list;
    QString error;
    const QByteArray bytes = vemra::readSettingsText(path, kMaxListFileSize, &error);
    if (!error.isEmpty()) {
        list.loadError = readfailure::describe(path, error);
        return list;
    }
    const DecodedText decoded = decodeText(bytes);
    if (!decoded.exact) {
        list.loadError = readfailure::describe(path, readfailure::halfCharacter());
        return list;
    }
    list.encoding = decoded.encoding;
    list.entries = vemra::splitLines(decoded.text);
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
    return writeFileAtomically(path, vemra::encodeSettingsText(text, list.encoding), error);
}

QString listFilePath(const QString& workFolder, const QString& fileName) {
    return joinPath(workFolder, fileName);
}

QStringList pathsOnDisk(const ListFile& list) {
    QStringList paths = list.entries;
    if (list.encoding != TextEncoding::ShiftJis)
        return paths;
    const auto exists = [](const QString& path) {
        return ::access(encodeFileName(path).constData(), F_OK) == 0;
    };
    for (QString& path : paths) {
        // Lines of ASCII read the same in either encoding.
        const bool ascii =
            std::all_of(path.cbegin(), path.cend(), [](QChar c) { return c.unicode() < 0x80; });
        if (ascii)
            continue;
        QString asBytes = decodeFileName(encodeText(path, TextEncoding::ShiftJis));
        if (asBytes != path && !exists(path) && exists(asBytes))
            path = std::move(asBytes);
    }
    return paths;
}
