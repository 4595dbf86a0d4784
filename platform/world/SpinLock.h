#pragma once
#include <atomic>
#include <thread>

namespace emu {

// A lock for short sections that are almost never contended (the world runs
// one context at a time): taking a free one costs one atomic exchange.
class SpinLock {
 public:
  void lock() {
    while (locked_.exchange(true, std::memory_order_acquire))
      while (locked_.load(std::memory_order_relaxed)) std::this_thread::yield();
  }
  void unlock() { locked_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> locked_{false};
};

}  // namespace emu
