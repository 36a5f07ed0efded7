// Time as the capture loop sees it: the frame-rate measurement, the rate regulation's schedule
// and the short idle sleeps. Production uses the monotonic clock (a wall-clock step must not
// turn into a frame interval); tests hand in a clock they move themselves.
#pragma once

#include <chrono>
#include <memory>

namespace Velmora {

class CaptureClock {
public:
    CaptureClock() = default;
    CaptureClock(const CaptureClock&) = delete;
    CaptureClock& operator=(const CaptureClock&) = delete;
    virtual ~CaptureClock() = default;

    // Monotonic time since an arbitrary origin. Called from the capture thread.
    virtual std::chrono::nanoseconds now() = 0;
    // Sleeps the whole duration, resuming after a signal. Called from the capture thread.
    virtual void sleepFor(std::chrono::microseconds duration) = 0;
};

// The monotonic clock of the system; one object shared by every camera.
std::shared_ptr<CaptureClock> steadyCaptureClock();

}  // namespace Velmora
