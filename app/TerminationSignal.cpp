#include "app/TerminationSignal.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

int gPipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void noteSignal(int signal) {
    const int saved = errno;
    const char byte = char(signal);
    // Nothing else is safe in a signal handler; a full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &byte, 1);
    errno = saved;
}

// The signals noted so far, the last one first; 0 when none came.
int drainSignals() {
    int last = 0;
    char buffer[64];
    ssize_t n;
    while ((n = ::read(gPipe[0], buffer, sizeof buffer)) > 0)
        last = buffer[n - 1];
    return last;
}

} // namespace

void holdTerminationSignals() {
    if (gPipe[0] < 0 && ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals)
        sigaction(signal, &action, nullptr);
}

void releaseTerminationSignals() {
    if (gPipe[0] < 0)
        return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals)
        sigaction(signal, &action, nullptr);
    if (const int signal = drainSignals())
        ::raise(signal);
}

void onTerminationSignal(QObject* context, std::function<void()> handler) {
    static QSocketNotifier* notifier = nullptr;
    holdTerminationSignals();
    if (gPipe[0] < 0)
        return;
    delete notifier;
    // A signal held before this call is already in the pipe: the notifier
    // reports it as soon as the event loop runs.
    notifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context,
                     [handler = std::move(handler)] {
                         drainSignals();
                         handler();
                     });
    QObject::connect(notifier, &QObject::destroyed, [] { notifier = nullptr; });
}

} // namespace platform
