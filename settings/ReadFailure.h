#pragma once

#include <QString>

// The words for a settings or list file that exists but could not be read.
// Such a file is never rewritten: what it holds was not seen, so writing
// would replace it with less. The user sees these texts, so they are Japanese.
namespace readfailure {

inline QString isFolder() {
    return QStringLiteral("フォルダです");
}

inline QString notRegularFile() {
    return QStringLiteral("通常のファイルではありません");
}

inline QString notText() {
    return QStringLiteral("テキストのファイルではありません");
}

inline QString tooLarge() {
    return QStringLiteral("大きすぎて読み込めません");
}

inline QString halfCharacter() {
    return QStringLiteral("UTF-16 の文字の途中で終わっています");
}

// "path: reason", the form in which loaders report the failure.
inline QString describe(const QString& path, const QString& reason) {
    return QStringLiteral("%1: %2").arg(path, reason);
}

// Why a writer left the file as it was.
inline QString notRewritten(const QString& loadError) {
    return QStringLiteral("%1\n読み込めなかったファイルなので、書き換えていません。")
        .arg(loadError);
}

} // namespace readfailure
