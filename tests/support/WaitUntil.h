// Test support: one bounded wait for a condition that has no event of its own
// to wait on (a counter another thread bumps, a state read through a query).
// Where a file descriptor, a pseudo-terminal, a file's close or a process's
// end can be waited on, wait on that instead (the harness's WaitFor* calls).
#pragma once

#include <chrono>
#include <thread>
#include <algorithm>
#include <utility>

namespace testsupport {

// Tests `ready` until it holds or `bound` has passed, looking again every
// `step`; returns its last answer, so that a bound that ran out reads false.
// `ready` is always tested at least once and once more after the bound, so a
// condition that came true during the last step is not missed.
template <class Ready>
[[nodiscard]] bool WaitUntil(Ready&& ready, std::chrono::milliseconds bound,
                             std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!ready()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return ready();
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, deadline - now));
  }
  return true;
}

}  // namespace testsupport
