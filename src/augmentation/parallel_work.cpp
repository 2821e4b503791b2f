/*
 * Turns a failed parallel loop on the default pool into the form a direct call reports: a
 * ParamError comes back as a Status, while internal and out-of-memory failures are thrown.
 */
#include "augmentation/parallel_work.hpp"

#include <new>
#include <optional>
#include <string>
#include <variant>

#include "core/internal_failure.hpp"
#include "core/memory.hpp"
#include "parallel/parallel.hpp"

namespace tidemark {

Status run_on_default_pool(std::size_t n, const std::function<Status(std::size_t)>& item) {
  std::optional<LoopFailure> failure = parallel_for(0, n, item);
  if (!failure) return std::nullopt;
  if (auto* e = std::get_if<ParamError>(&*failure)) return std::move(*e);
  if (auto* e = std::get_if<InternalError>(&*failure)) throw InternalFailure(e->message);
  if (auto* e = std::get_if<OutOfMemory>(&*failure)) {
    if (!e->refusal.empty()) throw MemoryRefused(std::move(e->refusal));
    throw std::bad_alloc();
  }
  // Reached only when the failure is none of the three kinds above, and it is then read as a
  // PoolError.
  return ParamError{"thread pool could not be built: " + std::get<PoolError>(*failure).message};
}

}  // namespace tidemark
