#include "platform/Application.h"

#include <QCoreApplication>

namespace platform {
namespace {
bool gTerminated = false;
}

QString applicationTitle() {
    return sizeof(void*) == 8 ? QStringLiteral("Vemra64") : QStringLiteral("Vemra32");
}

void terminateApplication() {
    gTerminated = true;
    QCoreApplication::quit();
}

bool applicationTerminated() {
    return gTerminated;
}

void resetApplicationTermination() {
    gTerminated = false;
}

unsigned timeBeginPeriod(unsigned periodMs) {
    return periodMs >= 1 ? 0 : kTimerNoCanDo;
}

} // namespace platform
