#pragma once

#include <QString>

// What the program does, decided by its first command-line argument.
enum class StartMode {
    Configuration, // c, f, anything unknown, or no argument: the settings dialog
    Preview,       // p: end at once, draw nothing
    None,          // a, v: the black window waits for input
    Slideshow,     // s
};

// The first two characters of `firstArgument`, lower-cased, against "/x" and
// "-x" for each switch letter in table order.
StartMode DecideMode(const QString& firstArgument);
