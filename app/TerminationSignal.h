#pragma once

#include <QObject>

#include <functional>

namespace platform {

// Runs `handler` in the event loop, in `context`'s thread, when the process
// gets SIGTERM, SIGINT or SIGHUP: the way screen-saver hosts, `kill`, a
// terminal's Ctrl+C and the end of a session end the program. The
// handler runs outside the signal, so it may do anything. One handler per
// process; a later call replaces it.
void onTerminationSignal(QObject* context, std::function<void()> handler);

// From the first moment of the program: a termination signal is held, not
// acted on, until onTerminationSignal() hands it to its handler, or
// releaseTerminationSignals() gives it back its default effect (a mode
// without a handler ends by it as before). So a host that ends the saver
// while it is still starting up gets the close it asked for, settings
// written, and not a process killed half-way. A signal not taken within a
// second (a start-up still waiting for its server or sorting a huge list)
// ends the process as its default effect would, without the close.
void holdTerminationSignals();
void releaseTerminationSignals();

} // namespace platform
