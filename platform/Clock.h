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

// Seeds rand() with the current time in whole seconds, or with the fixed
// seed when one is set.
void seedRandom();
void setFixedSeed(std::optional<unsigned> seed);

} // namespace platform
