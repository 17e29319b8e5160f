#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString applicationDataFolder() {
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The base-directory rules say a relative value is invalid and must be ignored.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    return QDir::cleanPath(QDir::homePath() + QStringLiteral("/.config"));
}

QString programFilePath() {
    return QCoreApplication::applicationFilePath();
}

QString programStartedPath() {
    const QString started =
        QCoreApplication::instance() ? QCoreApplication::arguments().value(0) : QString();
    // A caller may start a program with any argv[0]; one that names nothing
    // ("", "/", "..") leaves the file's own name.
    return QFileInfo(started).completeBaseName().isEmpty() ? programFilePath() : started;
}

QString joinPath(const QString& folder, const QString& name) {
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}
