#pragma once
// std::latch's count_down and wait on a mutex and a condition variable. The
// C++ library of the Windows cross build has no futex to wait on and can lose
// a wake-up of std::latch (its waiter checks the count outside the lock the
// waker takes), which leaves a test waiting for ever under wine.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tirnel::test {

class Latch {
  public:
    explicit Latch(std::ptrdiff_t count) : m_count(count) {}
    Latch(const Latch&) = delete;
    Latch& operator=(const Latch&) = delete;

    void count_down() {
        std::lock_guard lock(m_mutex);
        if (--m_count == 0) m_zero.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_mutex);
        m_zero.wait(lock, [this] { return m_count <= 0; });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_zero;
    std::ptrdiff_t m_count;
};

}  // namespace tirnel::test
