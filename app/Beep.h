#pragma once

namespace platform {
// The system's default beep. Counted, so a test can see that one sounded.
void beep();
int beepCount();
} // namespace platform
