// The MAC of a CBC-protected TLS (or SSLv3) record once its padding has been removed in constant
// time: the data length is secret, so the hash runs over a fixed number of blocks set by the
// public total length, with the 0x80 terminator and the length field placed by masks and the raw
// chaining state taken after every candidate final block.
//
// Constant time: no branch or memory index depends on data_size; k, i and j are public.
#include <cstdint>
#include <cstring>

#include "internal/byte_order.h"
#include "internal/constant_time.h"
#include "internal/evp.h"
#include "internal/hmac_prov.h"
#include "internal/tls_record.h"
#include "internal/wiped.h"
#include "tessrel/md5.h"
#include "tessrel/sha.h"

namespace {

// Runs the inner hash of a record MAC block by block and the outer hash through EVP.
// tsrl_cbc_record_digest picks a Row by digest name, and that row's functions drive one State:
// init, block_fn on whole blocks, raw to read the chaining words. Leading blocks that cannot hold
// the end of the data are hashed directly; the remaining ones go through a masked loop that
// gathers a single state into mac_out. hmac_pad serves the inner hash first and is then turned
// into the outer pad, so that order matters.
union State {
  MD5_CTX md5;
  SHA_CTX sha1;
  SHA256_CTX sha256;
  SHA512_CTX sha512;
};

using tsrl::bytes::store_be32;
using tsrl::bytes::store_be64;
using tsrl::bytes::store_le32;

void md5_init(State* s) { MD5_Init(&s->md5); }
void md5_block(State* s, const unsigned char* b) { MD5_Transform(&s->md5, b); }
// MD5 emits its words little-endian, unlike the SHA functions below. No finalisation runs here, so
// the padding must already be in the hashed blocks.
void md5_raw(const State* s, unsigned char* out) {
  store_le32(out, s->md5.a);
  store_le32(out + 4, s->md5.b);
  store_le32(out + 8, s->md5.c);
  store_le32(out + 12, s->md5.d);
}
void sha1_init(State* s) { SHA1_Init(&s->sha1); }
void sha1_block(State* s, const unsigned char* b) { SHA1_Transform(&s->sha1, b); }
void sha1_raw(const State* s, unsigned char* out) {
  for (int i = 0; i < 5; ++i) store_be32(out + 4 * i, s->sha1.h[i]);
}
void sha224_init(State* s) { SHA224_Init(&s->sha256); }
void sha256_init(State* s) { SHA256_Init(&s->sha256); }
void sha256_block(State* s, const unsigned char* b) { SHA256_Transform(&s->sha256, b); }
// Writes all 32 bytes even for SHA-224, whose row size of 28 makes the caller use only the front;
// out needs room for the full state.
void sha256_raw(const State* s, unsigned char* out) {
  for (int i = 0; i < 8; ++i) store_be32(out + 4 * i, s->sha256.h[i]);
}
void sha384_init(State* s) { SHA384_Init(&s->sha512); }
void sha512_init(State* s) { SHA512_Init(&s->sha512); }
void sha512_block(State* s, const unsigned char* b) { SHA512_Transform(&s->sha512, b); }
void sha512_raw(const State* s, unsigned char* out) {
  for (int i = 0; i < 8; ++i) store_be64(out + 8 * i, s->sha512.h[i]);
}

// Sizes are in bytes. block has to be 64 or 128, because offsets are split with a mask and a shift
// that know only those two.
struct Row {
  const char* name;
  size_t block, size, length_field;
  bool little_endian;
  size_t sslv3_pad;
  void (*init)(State*);
  void (*block_fn)(State*, const unsigned char*);
  void (*raw)(const State*, unsigned char*);
};

// The truncated digests differ from their wider siblings only in init and size.
constexpr Row kRows[] = {
    {"MD5", 64, 16, 8, true, 48, md5_init, md5_block, md5_raw},
    {"SHA1", 64, 20, 8, false, 40, sha1_init, sha1_block, sha1_raw},
    {"SHA2-224", 64, 28, 8, false, 40, sha224_init, sha256_block, sha256_raw},
    {"SHA2-256", 64, 32, 8, false, 40, sha256_init, sha256_block, sha256_raw},
    {"SHA2-384", 128, 48, 16, false, 40, sha384_init, sha512_block, sha512_raw},
    {"SHA2-512", 128, 64, 16, false, 40, sha512_init, sha512_block, sha512_raw},
};

// All ones when a == b (or a >= b), else 0, as a byte mask.
inline unsigned char ct_eq8(size_t a, size_t b) {
  return static_cast<unsigned char>(tsrl::ct::eq_mask(a, b));
}
inline unsigned char ct_ge8(size_t a, size_t b) {
  return static_cast<unsigned char>(tsrl::ct::ge_mask(a, b));
}

}  // namespace

int tsrl_cbc_record_digest(const EVP_MD* md, unsigned char* md_out, size_t* md_out_size,
                           const unsigned char* header, const unsigned char* data, size_t data_size,
                           size_t total, const unsigned char* mac_secret, size_t mac_secret_length,
                           bool is_sslv3) {
  // The cap also keeps the bit count small enough for the 32-bit stores into length_bytes.
  if (total > 0xFFFFF) return 0;
  const Row* row = nullptr;
  for (const Row& r : kRows)
    if (evp_method_is_a(md->prov, md->name_id, nullptr, r.name)) {
      row = &r;
      break;
    }
  if (row == nullptr) {
    if (md_out_size != nullptr) *md_out_size = 0;
    return 0;
  }
  tsrl::WipedValue<State> state;
  row->init(state.get());
  const size_t bs = row->block, lf = row->length_field, mds = row->size;
  // For SSLv3 the header carries the secret, the first pad and 11 record bytes: SHA-1 with a
  // 20-byte secret gives 20 + 40 + 11 = 71.
  const size_t header_length =
      is_sslv3 ? mac_secret_length + row->sslv3_pad + 11 : tsrl::tls_record::kAadLen;
  // How many trailing blocks the secret end can move across. TLS padding is up to 255 bytes plus
  // its length byte, so SHA-1 gives (255 + 1 + 20 + 63) / 64 + 1 = 6.
  const size_t variance_blocks = is_sslv3 ? 2 : (255 + 1 + mds + bs - 1) / bs + 1;
  const size_t len = total + header_length;
  // The longest possible hashed input: everything except the MAC and the one padding-length byte
  // that is always there.
  const size_t max_mac_bytes = len - mds - 1;
  // Room for the 0x80 byte and the length field is added before rounding up. SHA-1 with total 1024
  // and a 13-byte header: max_mac_bytes is 1016 and num_blocks is 17.
  const size_t num_blocks = (max_mac_bytes + 1 + lf + bs - 1) / bs;
  // bs is 64 or 128: these divisions are shifts, whatever the compiler.
  const unsigned shift = bs == 64 ? 6 : 7;
  const size_t mac_end_offset = data_size + header_length;
  const size_t c = mac_end_offset & (bs - 1);
  // The 0x80 byte falls in block index_a at offset c, and the length field ends block index_b.
  // They differ when the field no longer fits: with 64-byte blocks, c = 55 keeps both in one block
  // and c = 56 pushes the length into the next.
  const size_t index_a = mac_end_offset >> shift;
  const size_t index_b = (mac_end_offset + lf) >> shift;

  size_t num_starting_blocks = 0, k = 0;
  // The extra block for SSLv3 guarantees at least two starting blocks, which its branch below
  // hashes unconditionally.
  if (num_blocks > variance_blocks + (is_sslv3 ? 1 : 0)) {
    num_starting_blocks = num_blocks - variance_blocks;
    k = bs * num_starting_blocks;
  }

  size_t bits = 8 * mac_end_offset;
  tsrl::Wiped<unsigned char, 128> hmac_pad;
  if (!is_sslv3) {
    // The inner pad block is hashed ahead of the header, so it counts towards the length.
    bits += 8 * bs;
    if (mac_secret_length > sizeof(hmac_pad.v)) return 0;
    std::memset(hmac_pad.data(), 0, bs);
    std::memcpy(hmac_pad.data(), mac_secret, mac_secret_length);
    for (size_t i = 0; i < bs; ++i) hmac_pad[i] ^= 0x36;
    row->block_fn(state.get(), hmac_pad.data());
  }

  unsigned char length_bytes[16] = {};
  if (row->little_endian) {
    store_le32(length_bytes, static_cast<uint32_t>(bits));
  } else {
    // Big-endian digests keep the low 32 bits at the end of the field: 6600 bits with SHA-1 gives
    // 00 00 00 00 00 00 19 C8. MD5 starts with C8 19.
    store_be32(length_bytes + lf - 4, static_cast<uint32_t>(bits));
  }

  tsrl::Wiped<unsigned char, 128> first_block;
  if (k > 0) {
    if (is_sslv3) {
      // overhang would wrap below zero if the header did not fill a whole block.
      if (header_length <= bs) return 0;
      const size_t overhang = header_length - bs;
      row->block_fn(state.get(), header);
      std::memcpy(first_block.data(), header + bs, overhang);
      std::memcpy(first_block.data() + overhang, data, bs - overhang);
      row->block_fn(state.get(), first_block.data());
      // Two blocks are already hashed, and they used up bs - overhang data bytes, so block i = 1
      // starts exactly there.
      for (size_t i = 1; i < k / bs - 1; ++i) row->block_fn(state.get(), data + bs * i - overhang);
    } else {
      constexpr size_t kHeader = tsrl::tls_record::kAadLen;
      std::memcpy(first_block.data(), header, kHeader);
      std::memcpy(first_block.data() + kHeader, data, bs - kHeader);
      row->block_fn(state.get(), first_block.data());
      for (size_t i = 1; i < k / bs; ++i) row->block_fn(state.get(), data + bs * i - kHeader);
    }
  }

  tsrl::Wiped<unsigned char, 64> mac_out;
  std::memset(mac_out.data(), 0, 64);
  tsrl::Wiped<unsigned char, 128> block;
  // The bound is inclusive, giving variance_blocks + 1 rounds whatever the data size is.
  for (size_t i = num_starting_blocks; i <= num_starting_blocks + variance_blocks; ++i) {
    const unsigned char is_block_a = ct_eq8(i, index_a);
    const unsigned char is_block_b = ct_eq8(i, index_b);
    for (size_t j = 0; j < bs; ++j) {
      unsigned char b = 0;
      if (k < header_length)
        b = header[k];
      else if (k < total + header_length)
        b = data[k - header_length];
      ++k;
      const unsigned char past_c = is_block_a & ct_ge8(j, c);
      const unsigned char past_c1 = is_block_a & ct_ge8(j, c + 1);
      // Every byte from c on becomes 0x80, then the next line clears those after c, leaving a
      // single terminator.
      b = static_cast<unsigned char>((b & ~past_c) | (0x80 & past_c));
      b = static_cast<unsigned char>(b & ~past_c1);
      // A length block separate from the 0x80 block holds no data, so it is zeroed; when both are
      // the same block the mask keeps its bytes.
      b &= static_cast<unsigned char>(~is_block_b | is_block_a);
      if (j >= bs - lf)
        b = static_cast<unsigned char>((b & ~is_block_b) |
                                       (is_block_b & length_bytes[j - (bs - lf)]));
      block[j] = b;
    }
    row->block_fn(state.get(), block.data());
    // block is reused for the chaining state, as its contents have just been hashed and the next
    // round refills it.
    row->raw(state.get(), block.data());
    // The mask is zero except in round index_b, so the OR leaves just that round's state.
    for (size_t j = 0; j < mds; ++j) mac_out[j] |= block[j] & is_block_b;
  }

  // The outer hash has an input length that does not depend on data_size, so the ordinary digest
  // calls can do it.
  EVP_MD_CTX* md_ctx = EVP_MD_CTX_new();
  if (md_ctx == nullptr) return 0;
  unsigned int out_len = 0;
  bool ok = EVP_DigestInit_ex(md_ctx, md, nullptr) != 0;
  if (ok && is_sslv3) {
    unsigned char pad2[48];
    std::memset(pad2, 0x5c, sizeof(pad2));
    ok = EVP_DigestUpdate(md_ctx, mac_secret, mac_secret_length) &&
         EVP_DigestUpdate(md_ctx, pad2, row->sslv3_pad);
  } else if (ok) {
    for (size_t i = 0; i < bs; ++i) hmac_pad[i] ^= 0x6a;  // 0x36 becomes 0x5c
    ok = EVP_DigestUpdate(md_ctx, hmac_pad.data(), bs) != 0;
  }
  ok = ok && EVP_DigestUpdate(md_ctx, mac_out.data(), mds) &&
       EVP_DigestFinal(md_ctx, md_out, &out_len);
  EVP_MD_CTX_free(md_ctx);
  if (ok && md_out_size != nullptr) *md_out_size = out_len;
  return ok ? 1 : 0;
}
