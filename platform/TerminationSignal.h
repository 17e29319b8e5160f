#pragma once

#include <QObject>

#include <functional>

namespace platform {

// Runs `handler` in the event loop, in `context`'s thread, when the process
// gets SIGTERM or SIGINT: the way screen-saver hosts end the program. The
// handler runs outside the signal, so it may do anything. One handler per
// process; a later call replaces it.
void onTerminationSignal(QObject* context, std::function<void()> handler);

} // namespace platform
