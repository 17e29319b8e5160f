#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace vemra {

// What the program does, decided by its first command-line argument.
enum class StartMode {
    Configuration, // c, f, anything unknown, or no argument: the settings dialog
    Preview,       // p: end at once, draw nothing
    None,          // a, v: the black window waits for input
    Slideshow,     // s
    HostRoot,      // -root: the show in the window a screen-saver host gives, else as s
    HostWindow,    // -window-id: the show in the window named by the next argument
};

// The first two characters of `firstArgument`, lower-cased, against "/x" and
// "-x" for each switch letter in table order. The host switches are only the
// exact words screen-saver hosts pass, "-root", "--root", "-window-id" and
// "--window-id": any other text starting "/r" or "-w" is an unknown letter,
// which opens the settings dialog.
StartMode decideMode(const QString& firstArgument);

// Where a host mode draws: the X window it names, or none for full screen.
struct HostWindowChoice {
    std::optional<unsigned long> window;
    // Set when an id was given but is not a window id.
    QString error;
};

// The window of a host mode. For -root: the id after a later "--window-id" or
// "-window-id", else the environment's XSCREENSAVER_WINDOW, else none. For
// -window-id: the argument after the switch. Ids are decimal, 0x hex or 0 octal.
HostWindowChoice chooseHostWindow(StartMode mode, const QStringList& arguments,
                                  const QByteArray& environmentWindow);

} // namespace vemra
