// The wait between retries of a shared open, shortened for a scope and given back
// at its end, also when an assertion leaves the test early.
#pragma once

#include "support/shared_open.h"

namespace tarnel::testing {

class ScopedRetryWait {
  public:
    explicit ScopedRetryWait(unsigned milliseconds) : previous_(retryWaitMilliseconds()) {
        setRetryWaitMilliseconds(milliseconds);
    }
    ~ScopedRetryWait() { setRetryWaitMilliseconds(previous_); }
    ScopedRetryWait(const ScopedRetryWait&) = delete;
    ScopedRetryWait& operator=(const ScopedRetryWait&) = delete;

  private:
    unsigned previous_;
};

}  // namespace tarnel::testing
