/*
 * Estimates the memory this process may still take as the least of three readings and refuses
 * sizes that exceed it. The readings are the system's available memory, the room under the cgroup
 * limit and the room under the address-space limit. check_available_memory reports a refusal as a
 * Status. require_memory and MemoryBudget throw MemoryRefused instead, computing sizes in double
 * and capping the room at 2^62 bytes, so that sizes beyond that are refused even when no limit can
 * be read.
 */
#include "core/memory.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace tidemark {
namespace {

std::optional<uint64_t> meminfo_available() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t kib = 0;
  std::string unit;
  while (in >> key >> kib) {
    std::getline(in, unit);
    // Lines look like "MemAvailable: 2048 kB": 2048 KiB gives 2097152 bytes, and the unit is
    // discarded with the rest of the line.
    if (key == "MemAvailable:") return kib * 1024;
  }
  const long pages = sysconf(_SC_AVPHYS_PAGES), page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return std::nullopt;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

std::optional<uint64_t> read_number(const char* path) {
  std::ifstream in(path);
  uint64_t value = 0;
  if (in >> value) return value;
  return std::nullopt;  // absent, or "max"
}

// cgroup v2 limit of the process's group, when there is one.
std::optional<uint64_t> cgroup_room() {
  const auto limit = read_number("/sys/fs/cgroup/memory.max");
  const auto used = read_number("/sys/fs/cgroup/memory.current");
  if (!limit || !used) return std::nullopt;
  // Usage above the limit gives a room of 0, not a wrapped difference.
  return *limit > *used ? *limit - *used : 0;
}

std::optional<uint64_t> address_space_room() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  if (!(statm >> pages)) return std::nullopt;
  const uint64_t used = pages * static_cast<uint64_t>(sysconf(_SC_PAGE_SIZE));
  return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

}  // namespace

std::optional<uint64_t> available_memory_bytes() {
  std::optional<uint64_t> least;
  for (const auto& room : {meminfo_available(), cgroup_room(), address_space_room()}) {
    // Example: 8 GiB available, 2 GiB left under the cgroup and no address-space limit give 2 GiB.
    if (room) least = least ? std::min(*least, *room) : *room;
  }
  return least;
}

Status check_available_memory(uint64_t bytes, const char* what) {
  if (bytes < kMemoryCheckThreshold) return std::nullopt;
  const std::optional<uint64_t> available = available_memory_bytes();
  if (!available || bytes <= *available) return std::nullopt;
  return param_error(std::string(what) + " needs " + std::to_string(bytes) +
                     " bytes of memory, more than the " + std::to_string(*available) +
                     " bytes available");
}

}  // namespace tidemark

namespace tidemark {

namespace {

// Sizes beyond any address space: refused even when no limit can be read.
constexpr double kAddressSpaceBytes = 0x1.0p62;

std::string byte_count(double bytes) {
  if (bytes < 18446744073709551616.0) return std::to_string(static_cast<uint64_t>(bytes));
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", bytes);
  return text;
}

double room_now() {
  const std::optional<uint64_t> available = available_memory_bytes();
  return available ? std::min(static_cast<double>(*available), kAddressSpaceBytes)
                   : kAddressSpaceBytes;
}

[[noreturn]] void refuse(const char* what, double bytes, double room) {
  throw MemoryRefused(std::string(what) + " needs " + byte_count(bytes) +
                      " bytes of memory, more than the " + byte_count(room) +
                      " bytes available");
}

}  // namespace

void require_memory(double bytes, const char* what) {
  if (bytes < static_cast<double>(kMemoryCheckThreshold)) return;  // NaN falls through
  const double room = room_now();
  // NaN fails this comparison, so it is refused; an infinite size exceeds any room.
  if (!(bytes <= room)) refuse(what, bytes, room);
}

// The room is read when the pieces first reach the threshold; what was
// taken before then is already missing from it, so it is added back.
void MemoryBudget::take(double bytes) {
  const double total = taken_ + bytes;
  if (!room_ && !(total < static_cast<double>(kMemoryCheckThreshold))) {
    // Example: 60 MiB taken, then 10 MiB more. The total of 70 MiB crosses the 64 MiB threshold,
    // so the room becomes what is available now plus the 60 MiB. It is not read again: later
    // pieces are compared by their running total.
    room_ = room_now() + taken_;
  }
  if (room_ && !(total <= *room_)) refuse(what_, total, *room_);
  taken_ = total;
}

}  // namespace tidemark
