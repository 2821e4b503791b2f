#include "augmentation/parallel_work.hpp"

#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <variant>

#include "core/internal_failure.hpp"
#include "core/memory.hpp"
#include "parallel/parallel.hpp"

namespace tidemark {

namespace {

// Travels through the loop's failure slot as an internal error so that it
// can be told apart from every ParamError an item returns.
constexpr const char* kItemOutOfMemory = "out of memory in a parallel item";

}  // namespace

Status run_on_default_pool(std::size_t n, const std::function<Status(std::size_t)>& item) {
  std::mutex mutex;
  std::optional<std::string> refusal;  // the first item's MemoryRefused text
  auto guarded = [&](std::size_t i) -> Status {
    try {
      return item(i);
    } catch (const MemoryRefused& e) {
      {
        std::lock_guard lock(mutex);
        if (!refusal) refusal = e.what();
      }
      throw InternalFailure(kItemOutOfMemory);
    } catch (const std::bad_alloc&) {
      throw InternalFailure(kItemOutOfMemory);
    }
  };
  std::optional<LoopFailure> failure = parallel_for(0, n, guarded);
  if (!failure) return std::nullopt;
  if (auto* e = std::get_if<ParamError>(&*failure)) return std::move(*e);
  if (auto* e = std::get_if<InternalError>(&*failure)) {
    if (e->message == kItemOutOfMemory) {
      if (refusal) throw MemoryRefused(*refusal);
      throw std::bad_alloc();
    }
    throw InternalFailure(e->message);
  }
  return ParamError{"thread pool could not be built: " + std::get<PoolError>(*failure).message};
}

}  // namespace tidemark
