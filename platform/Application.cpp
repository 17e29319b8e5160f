/*
 * Keeps the termination request in two process-wide variables, so it can still be read when quit()
 * came before the event loop ran and had no effect.
 */
#include "platform/Application.h"

#include <QCoreApplication>

namespace platform {
namespace {
bool gTerminated = false;
int gExitStatus = 0;
} // namespace

QString applicationTitle() {
    return sizeof(void*) == 8 ? QStringLiteral("Vemra64") : QStringLiteral("Vemra32");
}

void terminateApplication(int exitStatus) {
    gTerminated = true;
    // Calls with 0, 3 and 5 end in 3.
    if (gExitStatus == 0)
        gExitStatus = exitStatus;
    QCoreApplication::quit();
}

bool applicationTerminated() {
    return gTerminated;
}

int applicationExitStatus() {
    return gExitStatus;
}

void resetApplicationTermination() {
    gTerminated = false;
    gExitStatus = 0;
}

unsigned timeBeginPeriod(unsigned periodMs) {
    return periodMs >= 1 ? 0 : kTimerNoCanDo;
}

} // namespace platform
