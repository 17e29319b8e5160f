#include "images/DroppedFiles.h"

#include <QFileInfo>
#include <QMimeData>

#include <algorithm>

namespace {

// A folder dropped as "/a/b/" and one dropped as "/a/b" are the same entry.
QString WithoutTrailingSlash(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// The path without its last component; "/" for a name in the root.
QString ParentOf(const QString& path) {
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    if (cut < 0)
        return QString();
    if (cut == 0)
        return QStringLiteral("/");
    return path.left(cut);
}

// The entry a dropped path gives in `mode`, empty for none. QFileInfo follows
// links, so a link is judged by its target while the entry keeps the link's
// own path.
QString EntryFor(const QString& dropped, int mode) {
    if (dropped.isEmpty())
        return QString();
    const QFileInfo info(dropped);
    if (!info.exists())
        return QString();
    switch (mode) {
    case dmFolders:
        if (info.isDir())
            return WithoutTrailingSlash(dropped);
        return ParentOf(WithoutTrailingSlash(dropped));
    case dmFiles:
        return info.isDir() ? QString() : dropped;
    default:
        return QString();
    }
}

} // namespace

bool SamePath(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseSensitive) == 0;
}

int CollectDroppedFiles(const QStringList& droppedPaths, QStringList& list, int mode, bool clear) {
    if (clear)
        list.clear();
    for (const QString& dropped : droppedPaths) {
        const QString entry = EntryFor(dropped, mode);
        const auto same = [&entry](const QString& listed) { return SamePath(listed, entry); };
        if (!entry.isEmpty() && std::none_of(list.cbegin(), list.cend(), same))
            list.append(entry);
    }
    return int(list.size());
}

QStringList LocalPathsOf(const QList<QUrl>& urls) {
    QStringList paths;
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    return paths;
}

QStringList DroppedLocalPaths(const QMimeData& data) {
    return data.hasUrls() ? LocalPathsOf(data.urls()) : QStringList();
}

int CollectDroppedFiles(const QList<QUrl>& dropped, QStringList& list, int mode, bool clear) {
    return CollectDroppedFiles(LocalPathsOf(dropped), list, mode, clear);
}

int CollectDroppedFiles(const QMimeData& dropped, QStringList& list, int mode, bool clear) {
    return CollectDroppedFiles(DroppedLocalPaths(dropped), list, mode, clear);
}
