#pragma once

#include <QString>
#include <QStringList>

// One full-screen show per user and display. Idle daemons (swayidle,
// xautolock, xss-lock) start the saver again each time the user is idle
// again, also while a show whose exit input was ignored still runs; the
// second show must then leave the first alone.
namespace vemra {

// The display a show started now would cover, as a file-name part: the X
// display without its screen number ("localhost:10" for "localhost:10.0"),
// or the Wayland socket's name; empty on platforms with no screen of their
// own (offscreen). `platform` is Qt's platform name.
QString showDisplayKey(const QString& platform, const QString& x11Display,
                       const QString& waylandDisplay);

// Whether the arguments ask for a full-screen show (/s, or -root with no
// window to draw in): the kind of which only one may run.
bool isFullScreenShow(const QStringList& arguments);

// Takes the lock of this user's show on this display and holds it until the
// process ends. False only when another process holds it; a lock that cannot
// be made at all (no runtime folder) never stops a show.
bool TakeShowLock();

} // namespace vemra
