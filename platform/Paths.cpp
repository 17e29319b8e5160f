#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

QString homeFolder() {
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return home;
    // Started without HOME (a bare service, `env -i`): the user's own folder,
    // as shells find it, rather than the root folder Qt falls back to.
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir && *user->pw_dir)
        return QFile::decodeName(user->pw_dir);
    return QDir::rootPath();
}

QString applicationDataFolder() {
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The base-directory rules say a relative value is invalid and must be ignored.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    return QDir::cleanPath(homeFolder() + QStringLiteral("/.config"));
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

namespace {
QString& rememberedStartFolder() {
    static QString folder;
    return folder;
}
} // namespace

void leaveStartFolder() {
    rememberedStartFolder() = QDir::currentPath();
    // "/" is always there; should it fail, there is nothing better to go to.
    (void)!::chdir("/");
}

QString startFolder() {
    const QString& left = rememberedStartFolder();
    return left.isEmpty() ? QDir::currentPath() : left;
}
