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

} // namespace platform
