#include "augmentation/fft_plan_cache.hpp"

#include <pthread.h>

#include <algorithm>

namespace tidemark {

namespace {

FftPlanCache* shared_cache = nullptr;  // lives until the process ends

}  // namespace

// A child of fork() has only the forking thread: had another thread held the
// lock at that moment, the child would wait for it forever.  The lock is
// therefore taken across fork() and released on both sides; the plans
// themselves are immutable, so the child keeps using them.
void FftPlanCache::lock_shared_for_fork() { shared_cache->mutex_.lock(); }
void FftPlanCache::unlock_shared_after_fork() { shared_cache->mutex_.unlock(); }

FftPlanCache& FftPlanCache::shared() {
  static std::once_flag once;
  std::call_once(once, [] {
    shared_cache = new FftPlanCache();
    pthread_atfork(lock_shared_for_fork, unlock_shared_after_fork, unlock_shared_after_fork);
  });
  return *shared_cache;
}

std::shared_ptr<const RealFftPlan> FftPlanCache::plan(std::size_t n) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = plans_.find(n); it != plans_.end()) {
      // Append before erasing the old entry, so a failed append changes nothing.
      recency_.push_back(n);
      recency_.erase(std::find(recency_.begin(), recency_.end(), n));
      return it->second;
    }
  }
  // Planning is the slow part: other lengths are served meanwhile.
  auto fresh = std::make_shared<const RealFftPlan>(n);
  std::shared_ptr<const RealFftPlan> evicted;  // released after unlocking
  std::lock_guard lock(mutex_);
  if (auto it = plans_.find(n); it != plans_.end()) return it->second;  // planned meanwhile
  if (plans_.size() >= kCapacity) {
    auto oldest = plans_.find(recency_.front());
    evicted = std::move(oldest->second);
    plans_.erase(oldest);
    recency_.pop_front();
  }
  // Reserve the queue slot first so that a failed insertion leaves both
  // structures consistent.
  recency_.push_back(n);
  try {
    plans_.emplace(n, fresh);
  } catch (...) {
    recency_.pop_back();
    throw;
  }
  return fresh;
}

std::vector<std::size_t> FftPlanCache::lengths() const {
  std::lock_guard lock(mutex_);
  return {recency_.begin(), recency_.end()};
}

}  // namespace tidemark
