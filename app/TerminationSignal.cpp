#include "app/TerminationSignal.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

int gPipe[2] = {-1, -1};
// The same signals again, for the watch below.
int gWatch[2] = {-1, -1};
// Bumped each time the event loop takes the held signals.
std::atomic<unsigned> gTaken{0};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// How long a held signal may wait for the event loop.
constexpr int kGraceMs = 1000;

extern "C" void noteSignal(int signal) {
    const int saved = errno;
    const char byte = char(signal);
    // Nothing else is safe in a signal handler; a full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &byte, 1);
    [[maybe_unused]] const ssize_t m = ::write(gWatch[1], &byte, 1);
    errno = saved;
}

// A signal is held for the event loop, which closes the show properly; but
// a start-up still busy (a server that does not answer, a list of millions
// being sorted) must not keep a host or a session waiting. A signal the loop
// has not taken within the grace time ends the process as the signal itself
// would: nothing is saved, as the close could not have run.
void watchHeldSignals() {
    for (;;) {
        char byte = 0;
        const ssize_t n = ::read(gWatch[0], &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        const unsigned taken = gTaken.load();
        for (int waited = 0; waited < kGraceMs && gTaken.load() == taken; waited += 10)
            ::usleep(10'000);
        if (gTaken.load() != taken)
            continue;
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(byte, &action, nullptr);
        ::kill(::getpid(), byte);
    }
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
    if (gWatch[0] < 0 && ::pipe2(gWatch, O_CLOEXEC) == 0) {
        // The watch only writes when the handler could not; it must never block.
        ::fcntl(gWatch[1], F_SETFL, O_NONBLOCK);
        try {
            std::thread(watchHeldSignals).detach();
        } catch (const std::system_error&) {
            // Without a thread a held signal waits for the event loop.
        }
    }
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
    ++gTaken;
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
                         ++gTaken;
                         drainSignals();
                         handler();
                     });
    QObject::connect(notifier, &QObject::destroyed, [] { notifier = nullptr; });
}

} // namespace platform
