#pragma once

#include <QByteArray>
#include <QStringList>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

struct ToolRun {
    bool finished = false; // ran and exited (not killed, not failed to start)
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs one of the project's own programs, named by the environment variable
// the build sets for the test, to its end (a hung program is left to the
// test's time-out). When the tests run under an emulator (the 32-bit build on
// a 64-bit machine) the program runs under it too. posix_spawn rather than
// QProcess: QProcess starts children with clone(CLONE_PIDFD), which
// qemu-user 7.2 refuses.
inline ToolRun runBuiltTool(const char* variable, const QStringList& args) {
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
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.finished = WIFEXITED(status);
    run.exitCode = run.finished ? WEXITSTATUS(status) : -1;
    out.seek(0);
    err.seek(0);
    run.out = out.readAll();
    run.err = err.readAll();
    return run;
}
