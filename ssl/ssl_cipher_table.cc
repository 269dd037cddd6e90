// The constant suite tables (main, TLS 1.3, signalling values) and the lookups over them.
#include <algorithm>
#include <cstring>

#include "internal/packet.h"
#include "ssl/ssl_cipher.h"

namespace {

// Holds the suite tables as compile-time constants and answers lookups over them by position, id,
// wire bytes or standard name. Id lookups go through find_by_id, a binary search that needs
// strictly rising ids, which the static_asserts below enforce at build time for the three tables
// it runs over. Returned pointers refer to the static tables, so callers must not free them, and a
// null result means no such suite.
constexpr SSL_CIPHER kSsl3Ciphers[] = {
#include "ssl/cipher_suites.inc"
    TSRL_SSL3_CIPHER_ROWS};
constexpr SSL_CIPHER kTls13Ciphers[] = {TSRL_TLS13_CIPHER_ROWS};
constexpr SSL_CIPHER kSsl3Scsvs[] = {TSRL_SSL3_SCSV_ROWS};
constexpr SSL_CIPHER kCipherAliases[] = {
#include "ssl/cipher_aliases.inc"
};

// The tables are kept sorted in the source (the generator refuses rows out of order), so the
// binary searches below need no start-up sort; the checks here keep it so.
template <size_t N>
constexpr bool sorted_by_id(const SSL_CIPHER (&t)[N]) {
  // Strict order, so two rows with the same id fail the build as well.
  for (size_t i = 1; i < N; ++i)
    if (t[i - 1].id >= t[i].id) return false;
  return true;
}
static_assert(std::size(kSsl3Ciphers) == 167 && sorted_by_id(kSsl3Ciphers));
static_assert(std::size(kTls13Ciphers) == 7 && sorted_by_id(kTls13Ciphers));
static_assert(std::size(kSsl3Scsvs) == 2 && sorted_by_id(kSsl3Scsvs));
static_assert(std::size(kCipherAliases) == 79);

const SSL_CIPHER* find_by_id(std::span<const SSL_CIPHER> table, uint32_t id) {
  auto it = std::lower_bound(table.begin(), table.end(), id,
                             [](const SSL_CIPHER& c, uint32_t v) { return c.id < v; });
  // lower_bound yields the first id not below the wanted one, which may be a larger id or the end,
  // hence both tests.
  return it != table.end() && it->id == id ? &*it : nullptr;
}

}  // namespace

std::span<const SSL_CIPHER> ssl3_cipher_table() { return kSsl3Ciphers; }
std::span<const SSL_CIPHER> tls13_cipher_table() { return kTls13Ciphers; }
std::span<const SSL_CIPHER> ssl3_scsv_table() { return kSsl3Scsvs; }
std::span<const SSL_CIPHER> ssl_cipher_aliases() { return kCipherAliases; }

int ssl3_num_ciphers() { return static_cast<int>(std::size(kSsl3Ciphers)); }

// u = 0, 1, 2 ... walks the main table in descending id order.
const SSL_CIPHER* ssl3_get_cipher(unsigned u) {
  constexpr size_t n = std::size(kSsl3Ciphers);
  // With 167 rows, u = 0 gives index 166, u = 166 gives index 0, and u = 167 gives null, which
  // ends a walk.
  return u < n ? &kSsl3Ciphers[n - 1 - u] : nullptr;
}

const SSL_CIPHER* ssl3_get_cipher_by_id(uint32_t id) {
  for (auto table : {tls13_cipher_table(), ssl3_cipher_table(), ssl3_scsv_table()})
    if (const SSL_CIPHER* c = find_by_id(table, id)) return c;
  return nullptr;
}

const SSL_CIPHER* ssl3_get_cipher_by_char(const unsigned char* p) {
  // Bytes 0x13 0x01 become id 0x03001301; p must point to two readable bytes.
  return ssl3_get_cipher_by_id(0x03000000U | (uint32_t{p[0]} << 8) | p[1]);
}

const SSL_CIPHER* ssl3_get_cipher_by_std_name(const char* stdname) {
  if (!stdname) return nullptr;
  for (auto table : {tls13_cipher_table(), ssl3_cipher_table(), ssl3_scsv_table()})
    for (const SSL_CIPHER& c : table)
      if (c.stdname && std::strcmp(c.stdname, stdname) == 0) return &c;
  return nullptr;
}

int ssl3_put_cipher_by_char(const SSL_CIPHER* c, WPACKET* pkt, size_t* len) {
  // An id without the 0x03 top byte has no two-byte form here: nothing is written, yet the call
  // succeeds with *len = 0.
  if ((c->id & 0xff000000U) != 0x03000000U) {
    *len = 0;
    return 1;
  }
  if (!WPACKET_put_bytes(pkt, c->id & 0xffff, 2)) return 0;
  *len = 2;
  return 1;
}

int ssl_get_md_idx(int md_nid) {
  for (size_t i = 0; i < kSslDigestNids.size(); ++i)
    if (kSslDigestNids[i].nid == md_nid) return static_cast<int>(i);
  return -1;
}
