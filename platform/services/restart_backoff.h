// The pause before a program that ended without being stopped is started again, the same for
// the service supervisor (ivl-svc) and the web host's workers: 1 s after an end, doubled after
// each further end up to a minute while the program keeps dying, and 1 s again once it ran
// longer than a minute.
#pragma once

#include <algorithm>
#include <chrono>

namespace ivl {

class TRestartBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirstPause{1000};
  static constexpr std::chrono::milliseconds kLongestPause{60000};

  // The program ended (or could not be started) after running for Ran: how long to wait before
  // starting it again.
  std::chrono::milliseconds Next(std::chrono::steady_clock::duration ran) {
    if (ran > kLongestPause) pause_ = kFirstPause;
    const std::chrono::milliseconds now = pause_;
    pause_ = std::min(pause_ * 2, kLongestPause);
    return now;
  }

 private:
  std::chrono::milliseconds pause_ = kFirstPause;
};

}  // namespace ivl
