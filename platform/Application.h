#pragma once

#include <QString>

// Stands in for the application object's title and its terminate request.
namespace platform {

// "Vemra64" in the 64-bit build, "Vemra32" in the 32-bit one.
QString applicationTitle();

// Asks the application to end. Works before the event loop has started: the
// program entry then does not enter the loop at all. A start that failed
// passes a non-zero `exitStatus`, so a host that started the program sees it
// did not run; the first non-zero status asked for stays.
void terminateApplication(int exitStatus = 0);
bool applicationTerminated();
// What the program ends with: 0 unless a termination asked for more.
int applicationExitStatus();
// For tests that construct several main forms in one process.
void resetApplicationTermination();

// The multimedia timer service: returns 0 when the period is granted, 97
// (TIMERR_NOCANDO) when it is not. Linux timers already run at millisecond
// resolution, so the first period asked for is granted.
constexpr unsigned kTimerNoCanDo = 97;
unsigned timeBeginPeriod(unsigned periodMs);

} // namespace platform
