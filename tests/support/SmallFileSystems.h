#pragma once

// Small file systems a test can put the settings folder on: a tmpfs filled
// to the last byte, or one mounted read-only. The test process first moves
// into a mount namespace of its own, so nothing it mounts is seen outside
// it and everything goes when it ends; the programs it starts inherit the
// namespace and see the same folders.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace smallfs {

// False (with the reason) where the test may not mount: not root and no
// user namespaces.
inline bool enterOwnMountNamespace(QString* why) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *why = QStringLiteral("cannot make a mount namespace: %1").arg(strerror(errno));
        return false;
    }
    return true;
}

inline bool mountTmpfs(const QString& at, qint64 bytes, QString* why) {
    QDir().mkpath(at);
    const QByteArray options = "size=" + QByteArray::number(bytes);
    if (mount("tmpfs", QFile::encodeName(at).constData(), "tmpfs", 0, options.constData()) != 0) {
        *why = QStringLiteral("mount %1: %2").arg(at, strerror(errno));
        return false;
    }
    return true;
}

inline bool remountReadOnly(const QString& at, QString* why) {
    if (mount(nullptr, QFile::encodeName(at).constData(), nullptr, MS_REMOUNT | MS_RDONLY,
              nullptr) != 0) {
        *why = QStringLiteral("remount %1 read-only: %2").arg(at, strerror(errno));
        return false;
    }
    return true;
}

// Writes a filler file in `folder` until the file system has no byte left;
// true when it did fill up.
inline bool fillUp(const QString& folder) {
    QFile filler(QDir(folder).filePath("filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size()) {
    }
    // The last partial block, byte by byte.
    while (filler.write("f", 1) == 1) {
    }
    return filler.error() != QFileDevice::NoError;
}

inline void unmount(const QString& at) {
    umount2(QFile::encodeName(at).constData(), MNT_DETACH);
}

} // namespace smallfs
