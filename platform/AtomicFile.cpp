#include "platform/AtomicFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

// A write killed between creating its temporary file and renaming it leaves
// the temporary behind ("<name>.XXXXXX"); the next write of the same file
// takes it away, so none piles up. A write running at this very moment in
// another process would lose its temporary and report a failed save, leaving
// the file whole.
void removeLeftTemporaries(const QString& path) {
    const QFileInfo target(path);
    const QRegularExpression temporary(
        QStringLiteral("^%1\\.[A-Za-z0-9]{6}$").arg(QRegularExpression::escape(target.fileName())));
    QDir folder = target.absoluteDir();
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (temporary.match(name).hasMatch())
            folder.remove(name);
    }
}

} // namespace

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    removeLeftTemporaries(path);
    QSaveFile file(path);
    auto fail = [&](const QString& what) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, what);
        file.cancelWriting();
        return false;
    };
    // Unbuffered: a buffered write that fails only when commit() flushes it
    // (a full disk, for a file smaller than the buffer) is not seen by Qt
    // 6.4's QSaveFile, which then puts the empty file in place of the old one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(file.errorString());
    // A write the disk has room for only in part returns short without an
    // error; the write of the rest then fails and says why.
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0 || file.error() != QFileDevice::NoError)
            return fail(file.errorString());
        done += n;
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}
