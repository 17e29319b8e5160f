#include "platform/Clock.h"

#include <cstdlib>
#include <ctime>

namespace platform {
namespace {
std::function<QDateTime()> gClock;
std::optional<unsigned> gSeed;
} // namespace

QDateTime currentDateTime() {
    return gClock ? gClock() : QDateTime::currentDateTime();
}

void setClock(std::function<QDateTime()> clock) {
    gClock = std::move(clock);
}

void seedRandom() {
    std::srand(gSeed ? *gSeed : static_cast<unsigned>(std::time(nullptr)));
}

void setFixedSeed(std::optional<unsigned> seed) {
    gSeed = seed;
}

} // namespace platform
