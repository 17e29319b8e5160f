/*
 * Sounds the application beep and counts each call made.
 */
#include "app/Beep.h"

#include <QApplication>

namespace platform {
namespace {
int gBeeps = 0;
}

void beep() {
    ++gBeeps;
    QApplication::beep();
}

int beepCount() {
    return gBeeps;
}
} // namespace platform
