#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QTemporaryFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

struct ToolRun {
    bool finished = false; // ran and exited (not killed, not failed to start)
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    // The most memory the program held at once, and the processor time it took.
    qint64 peakKb = 0;
    qint64 cpuMs = 0;
    bool timedOut = false; // killed at the time-out
};

// Runs one of the project's own programs, named by the environment variable
// the build sets for the test, to its end (a hung program is left to the
// test's time-out). When the tests run under an emulator (the 32-bit build on
// a 64-bit machine) the program runs under it too. posix_spawn rather than
// QProcess: QProcess starts children with clone(CLONE_PIDFD), which
// qemu-user 7.2 refuses. With `timeoutMs`, a program still running then is
// killed (`timedOut`).
inline ToolRun runBuiltTool(const char* variable, const QStringList& args, int timeoutMs = -1) {
    ToolRun run;
    QTemporaryFile out, err;
    if (!out.open() || !err.open())
        return run;
    std::vector<QByteArray> bytes;
    if (const QString emulator = qEnvironmentVariable("VEMRA_EMULATOR"); !emulator.isEmpty())
        bytes.push_back(QFile::encodeName(emulator));
    bytes.push_back(QFile::encodeName(qEnvironmentVariable(variable)));
    for (const QString& a : args)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out.handle(), 1);
    posix_spawn_file_actions_adddup2(&actions, err.handle(), 2);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        run.err = QByteArray("cannot start ") + argv[0] + ": " + strerror(spawned);
        return run;
    }
    int status = 0;
    rusage usage{};
    for (int waited = 0;; waited += 20) {
        const pid_t done = wait4(pid, &status, timeoutMs < 0 ? 0 : WNOHANG, &usage);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            break;
        if (done == 0 && waited >= timeoutMs) {
            run.timedOut = true;
            kill(pid, SIGKILL);
            timeoutMs = -1;
            continue;
        }
        if (done == 0)
            usleep(20'000);
    }
    run.peakKb = usage.ru_maxrss;
    run.cpuMs = (qint64(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000 +
                (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
    run.finished = WIFEXITED(status);
    run.exitCode = run.finished ? WEXITSTATUS(status) : -1;
    out.seek(0);
    err.seek(0);
    run.out = out.readAll();
    run.err = err.readAll();
    return run;
}

// A picture the render tool's log says a tick began: its path as logged,
// whether it was shown, and why not.
struct RenderedEntry {
    QString path;
    bool loaded = false;
    QString error;
};

// The pictures of a render log (one JSON object a line), in order.
inline QList<RenderedEntry> renderedEntries(const QByteArray& log) {
    QList<RenderedEntry> entries;
    for (const QByteArray& line : log.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.contains("path"))
            entries.append({o.value("path").toString(), o.value("loaded").toBool(),
                            o.value("error").toString()});
    }
    return entries;
}
