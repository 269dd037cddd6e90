// Constant-time removal of CBC record padding and extraction of the MAC (the "Lucky Thirteen"
// counter-measure, RFC 5246 section 6.2.3.2 note). Every loop runs over public lengths only; the
// one data-dependent index is the rotation read, confined to one aligned 64-byte area.
#include "internal/tls_pad.h"

#include <cstdint>
#include <cstring>

#include "internal/ciphercommon.h"
#include "internal/constant_time.h"
#include "internal/mem.h"
#include "internal/wiped.h"

namespace {

using tsrl::ct::eq_mask;
using tsrl::ct::ge_mask;
using tsrl::ct::lt_mask;

// Padding is examined over at most 255 padding bytes and the length byte.
constexpr size_t kMaxPadCheck = 256;

int libctx_random(void* arg, unsigned char* buf, size_t n) {
  return tsrl_prov_cipher_random(static_cast<TSRL_LIB_CTX*>(arg), buf, n);
}

// Reads the MAC out of the rotated area starting at the secret offset. Kept out of line so that
// a memory checker can be told that these reads, and only these, are indexed by a secret.
[[gnu::noinline]] void cbc_rotate_mac_out(const unsigned char* rotated, size_t rotate_offset,
                                          size_t mac_size, size_t good, const unsigned char* rnd,
                                          unsigned char* out) {
  for (size_t i = 0; i < mac_size; ++i) {
    // Both halves of the area are read whatever the offset, so the cache line pair is touched
    // the same way for every offset.
    const unsigned char aux1 = rotated[rotate_offset & ~size_t{32}];
    const unsigned char aux2 = rotated[rotate_offset | 32];
    const size_t first = eq_mask<size_t>(rotate_offset & 32, 0);
    const unsigned char b = static_cast<unsigned char>(tsrl::ct::select<size_t>(first, aux1, aux2));
    out[i] = static_cast<unsigned char>(tsrl::ct::select<size_t>(good & 0xff, b, rnd[i]));
    ++rotate_offset;
    rotate_offset &= lt_mask(rotate_offset, mac_size);
  }
}

// Takes the MAC that ends at *reclen (a secret position) out of the record; a false `good`
// gives random bytes instead.
int cbc_copy_mac(size_t* reclen, size_t origreclen, unsigned char* recdata, unsigned char** mac,
                 int* alloced, size_t block_size, size_t mac_size, size_t good,
                 tsrl::tls::RandomSource rnd, void* arg) {
  if (origreclen < mac_size || mac_size > kTlsCbcMaxMac) return 0;
  // Without a MAC there is nothing to hide.
  if (mac_size == 0) return good != 0 ? 1 : 0;
  const size_t mac_end = *reclen;
  const size_t mac_start = mac_end - mac_size;
  *reclen -= mac_size;
  if (block_size == 1) {
    // No padding: the MAC's position is public.
    if (mac != nullptr) *mac = recdata + *reclen;
    if (alloced != nullptr) *alloced = 0;
    return 1;
  }
  tsrl::Wiped<unsigned char, kTlsCbcMaxMac> randmac;
  if (!rnd(arg, randmac.data(), mac_size)) return 0;
  if (mac == nullptr || alloced == nullptr) return 0;
  auto* out = static_cast<unsigned char*>(TSRL_malloc(mac_size));
  if (out == nullptr) return 0;
  *mac = out;
  *alloced = 1;

  // A 64-byte-aligned area of 64 bytes inside a local buffer: one cache line.
  // All of it is zeroed: the rotation reads both halves and keeps one.
  alignas(64) tsrl::Wiped<unsigned char, 64> rotated;
  std::memset(rotated.data(), 0, rotated.size());

  const size_t scan_start =
      origreclen > mac_size + kMaxPadCheck ? origreclen - (mac_size + kMaxPadCheck) : 0;
  size_t in_mac = 0, rotate_offset = 0, j = 0;
  for (size_t i = scan_start; i < origreclen; ++i) {
    // The position passes the barrier so that the compiler cannot rebase the loop on the
    // secret MAC bounds and index the record with them.
    const size_t pos = tsrl::ct::value_barrier(i);
    const size_t started = eq_mask(pos, mac_start);
    const size_t inside = lt_mask(pos, mac_end);
    in_mac = (in_mac | started) & inside;
    rotate_offset |= j & started;
    rotated[j] |= static_cast<unsigned char>(recdata[i] & in_mac);
    ++j;
    j &= lt_mask(j, mac_size);
  }
  cbc_rotate_mac_out(rotated.data(), rotate_offset, mac_size, good, randmac.data(), out);
  return 1;
}

}  // namespace

namespace tsrl::tls {

int cbc_unpad_and_mac(size_t* reclen, size_t origreclen, unsigned char* recdata,
                      unsigned char** mac, int* alloced, size_t block_size, size_t mac_size,
                      int aead, RandomSource rnd, void* arg) {
  const size_t overhead = (block_size == 1 ? 0 : 1) + mac_size;
  if (overhead > *reclen) return 0;
  size_t good = ~size_t{0};
  if (block_size != 1) {
    const size_t pad = recdata[*reclen - 1];
    if (aead) {
      // The padding was already checked by the cipher.
      *reclen -= pad + 1 + mac_size;
      return 1;
    }
    good = ge_mask(*reclen, overhead + pad);
    const size_t to_check = *reclen < kMaxPadCheck ? *reclen : kMaxPadCheck;
    for (size_t i = 0; i < to_check; ++i) {
      const size_t mask = ge_mask(pad, tsrl::ct::value_barrier(i));
      const size_t b = recdata[*reclen - 1 - i];
      good &= ~(mask & (pad ^ b));
    }
    // Only the low byte held differences: all of it must still be set.
    good = eq_mask<size_t>(good & 0xff, 0xff);
    *reclen -= good & (pad + 1);
  }
  return cbc_copy_mac(reclen, origreclen, recdata, mac, alloced, block_size, mac_size, good, rnd,
                      arg);
}

int ssl3_cbc_unpad_and_mac(size_t* reclen, size_t origreclen, unsigned char* recdata,
                           unsigned char** mac, int* alloced, size_t block_size, size_t mac_size,
                           RandomSource rnd, void* arg) {
  const size_t overhead = 1 + mac_size;
  if (overhead > *reclen) return 0;
  const size_t pad = recdata[*reclen - 1];
  // SSLv3 padding must be shorter than a block; its other bytes are not defined.
  const size_t good = ge_mask(*reclen, pad + overhead) & ge_mask(block_size, pad + 1);
  *reclen -= good & (pad + 1);
  return cbc_copy_mac(reclen, origreclen, recdata, mac, alloced, block_size, mac_size, good, rnd,
                      arg);
}

}  // namespace tsrl::tls

int tsrl_tls_cbc_unpad_and_mac(size_t* reclen, size_t origreclen, unsigned char* recdata,
                               unsigned char** mac, int* alloced, size_t block_size,
                               size_t mac_size, int aead, TSRL_LIB_CTX* libctx) {
  return tsrl::tls::cbc_unpad_and_mac(reclen, origreclen, recdata, mac, alloced, block_size,
                                      mac_size, aead, libctx_random, libctx);
}

int tsrl_ssl3_cbc_unpad_and_mac(size_t* reclen, size_t origreclen, unsigned char* recdata,
                                unsigned char** mac, int* alloced, size_t block_size,
                                size_t mac_size, TSRL_LIB_CTX* libctx) {
  return tsrl::tls::ssl3_cbc_unpad_and_mac(reclen, origreclen, recdata, mac, alloced, block_size,
                                           mac_size, libctx_random, libctx);
}
