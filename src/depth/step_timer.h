// Wall-clock step timing of the depth modules: microsecond resolution, reported as float
// milliseconds, restarted after each reported step. A timer built switched off reports 0, so
// the cost fields stay 0 when the caller's cost-time switch is not 1.
#pragma once

#include <chrono>

namespace qo {

class StepTimer {
public:
    explicit StepTimer(bool on) : on_(on), start_(on ? Clock::now() : Clock::time_point{}) {}

    // Milliseconds since construction or the previous lap; 0 when switched off.
    float LapMs() {
        if (!on_) return 0.0f;
        const auto now = Clock::now();
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count();
        start_ = now;
        return static_cast<float>(static_cast<double>(us) / 1000.0);
    }

    bool On() const { return on_; }

private:
    using Clock = std::chrono::steady_clock;
    bool on_;
    Clock::time_point start_;
};

}  // namespace qo
