// The secrets no freed pool block may hold. Tests register the keys they hand the library; every
// block a pool frees is searched for them, so a secret that went back to the allocator unwiped
// is found in any suite, without marking the block that held it.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "state.h"

namespace host {
namespace {

// Secrets are found by their first kHead bytes, then compared whole.
constexpr size_t kHead = 8;
constexpr size_t kFindingsKept = 8;

struct Registry {
  std::mutex lock;
  std::vector<std::vector<unsigned char>> secrets;
  std::unordered_multimap<uint64_t, size_t> heads;  // first kHead bytes -> index in secrets
  long findings = 0;
  std::vector<std::string> described;
};

Registry& registry() {
  static Registry r;
  return r;
}

uint64_t head_of(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A string of few distinct bytes (mostly zeros, say) or a counting sequence (00 01 02 ..., a
// common test key) also turns up as ordinary data, so it cannot tell a kept secret from data.
constexpr size_t kMinDistinct = 8;
bool distinctive(const unsigned char* p, size_t n) {
  bool seen[256] = {};
  size_t distinct = 0;
  bool counting = true;
  for (size_t i = 0; i < n; ++i) {
    distinct += !seen[p[i]];
    seen[p[i]] = true;
    if (i >= 2 &&
        static_cast<unsigned char>(p[i] - p[i - 1]) != static_cast<unsigned char>(p[1] - p[0]))
      counting = false;
  }
  return distinct >= kMinDistinct && !counting;
}

}  // namespace

namespace detail {

std::atomic<bool> g_secrets_armed{false};

void scan_freed_block(const void* block, size_t size) {
  Registry& r = registry();
  if (size < kHead || !g_secrets_armed.load(std::memory_order_acquire)) return;
  std::lock_guard guard(r.lock);
  if (r.heads.empty()) return;
  const auto* p = static_cast<const unsigned char*>(block);
  for (size_t at = 0; at + kHead <= size; ++at) {
    auto [first, last] = r.heads.equal_range(head_of(p + at));
    for (auto it = first; it != last; ++it) {
      const auto& secret = r.secrets[it->second];
      if (secret.size() > size - at || std::memcmp(p + at, secret.data(), secret.size()) != 0)
        continue;
      if (r.described.size() < kFindingsKept)
        r.described.push_back("a block of " + std::to_string(size) + " bytes held a " +
                              std::to_string(secret.size()) + "-byte secret at offset " +
                              std::to_string(at));
      ++r.findings;
      return;
    }
  }
}

}  // namespace detail

namespace fake {

bool add_secret(const void* bytes, size_t n) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  if (!p || n < kHead || !distinctive(p, n)) return false;
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  auto [first, last] = r.heads.equal_range(head_of(p));
  for (auto it = first; it != last; ++it) {
    const auto& known = r.secrets[it->second];
    if (known.size() == n && std::memcmp(known.data(), p, n) == 0) return true;
  }
  r.secrets.emplace_back(p, p + n);
  r.heads.emplace(head_of(p), r.secrets.size() - 1);
  detail::g_secrets_armed.store(true, std::memory_order_release);
  return true;
}

long take_secret_findings(std::vector<std::string>* described) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  const long n = r.findings;
  if (described) *described = std::move(r.described);
  r.described.clear();
  r.findings = 0;
  return n;
}

}  // namespace fake
}  // namespace host
