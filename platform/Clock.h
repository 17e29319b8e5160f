#pragma once

#include <QDateTime>

#include <functional>
#include <optional>

// The one place the program reads the wall clock and seeds the random
// generator, so a tool or a test can fix both.
namespace platform {

QDateTime currentDateTime();
// Replaces the clock; an empty function restores the real one.
void setClock(std::function<QDateTime()> clock);

// Seeds the show's random numbers with the current time in whole seconds, or
// with the fixed seed when one is set.
void seedRandom();
void seedRandom(unsigned seed);
void setFixedSeed(std::optional<unsigned> seed);

// The next of the show's random numbers, 0 to RAND_MAX: the C library's
// sequence, the one rand() gives after srand() with the same seed, drawn
// without rand()'s lock (one step of a transition can draw millions). For the
// interface thread only.
int nextRandom();

} // namespace platform
