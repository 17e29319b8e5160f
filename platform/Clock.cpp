#include "platform/Clock.h"

#include <cstdlib>
#include <ctime>

namespace platform {
namespace {
std::function<QDateTime()> gClock;
std::optional<unsigned> gSeed;

// The C library's additive generator on a state of our own; 128 bytes is
// the size of the state rand() itself uses, which makes the sequences equal.
struct Generator {
    char state[128] = {};
    random_data data = {};
    Generator() { seed(1); } // rand() before any srand() is seeded with 1
    void seed(unsigned s) {
        data = {};
        initstate_r(s, state, sizeof state, &data);
    }
};
Generator& generator() {
    static Generator g;
    return g;
}
} // namespace

QDateTime currentDateTime() {
    return gClock ? gClock() : QDateTime::currentDateTime();
}

void setClock(std::function<QDateTime()> clock) {
    gClock = std::move(clock);
}

void seedRandom() {
    seedRandom(gSeed ? *gSeed : static_cast<unsigned>(std::time(nullptr)));
}

void seedRandom(unsigned seed) {
    generator().seed(seed);
}

int nextRandom() {
    int32_t r = 0;
    random_r(&generator().data, &r);
    return r;
}

void setFixedSeed(std::optional<unsigned> seed) {
    gSeed = seed;
}

} // namespace platform
