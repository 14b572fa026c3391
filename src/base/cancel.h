// A set-once cancellation flag, shared by the thread that cancels and the threads that check.
#pragma once

#include <atomic>

#include "base/errors.h"

namespace vtl {

class CancelFlag {
public:
    /// Sets the flag; it is never cleared.
    void set() noexcept { m_set.store(true, std::memory_order_release); }
    bool is_set() const noexcept { return m_set.load(std::memory_order_acquire); }
    /// Throws Cancelled once the flag is set.
    void check() const {
        if (is_set()) throw Cancelled();
    }

private:
    std::atomic<bool> m_set{false};
};

}  // namespace vtl
