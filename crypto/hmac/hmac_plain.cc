// HMAC over plain digest state records (RFC 2104), and the library's own HMAC object that uses
// them when it can and an HMAC_CTX otherwise.
#include <climits>
#include <cstring>
#include <type_traits>
#include <utility>

#include "internal/byte_order.h"
#include "internal/evp.h"
#include "internal/hmac.h"
#include "internal/prov_digests.h"
#include "internal/wiped.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/crypto.h"
#include "tessrel/engine.h"

namespace tsrl::hmac {

struct Routines {
  const TSRL_DISPATCH* table;  // the built-in provider's digest whose code these are
  size_t block;
  size_t size;
  void (*init)(State& s);
  void (*update)(State& s, const unsigned char* in, size_t len);
  void (*final)(State& s, unsigned char* out);
  void (*copy)(State& dst, const State& src);
  // HMAC of a message of exactly `size` bytes straight from the padded-key states, or null.
  void (*digest_sized)(Plain& p, const unsigned char* in, unsigned char* out);
  // The outer step on the inner digest in one block routine call from the outer state, or null.
  void (*outer_sized)(Plain& p, const unsigned char* inner, unsigned char* out);
  // `count` times u = HMAC(u), xoring the first `acclen` bytes of each u into acc, or null.
  void (*digest_chain)(Plain& p, unsigned char* u, unsigned char* acc, size_t acclen,
                       uint64_t count);
};

namespace {

constexpr size_t kMaxBlock = 128;

// The routines of one digest over its member of State. The primitives cannot fail.
template <typename Ctx, Ctx State::*M, auto Init, auto Update, auto Final>
struct Over {
  static void init(State& s) { (void)Init(&(s.*M)); }
  static void update(State& s, const unsigned char* in, size_t len) {
    (void)Update(&(s.*M), in, len);
  }
  static void final(State& s, unsigned char* out) { (void)Final(out, &(s.*M)); }
  static void copy(State& dst, const State& src) { dst.*M = src.*M; }
};

// A message of the digest's own length after the one key block fits in one more block: the
// message, 0x80, zeros and the bit count of block + size bytes. The inner digest has that length
// too, so the outer step reuses the same padding. The block routine runs on the chaining words
// of a copy of each padded-key state; the words are written big-endian (FIPS 180-4).
template <typename Ctx, Ctx State::*M, auto Blocks, size_t Block, size_t Size>
struct OneBlock {
  using Word = std::remove_cvref_t<decltype(std::declval<Ctx>().h[0])>;
  static constexpr size_t kWords = sizeof(std::declval<Ctx>().h) / sizeof(Word);
  static_assert(Size + 1 + 2 * sizeof(Word) <= Block && Size <= kWords * sizeof(Word));

  // The block routine reads and writes only the chaining words: only they are copied.
  static void chain(State& s, const State& from, unsigned char* block, unsigned char* words) {
    std::memcpy((s.*M).h, (from.*M).h, sizeof((s.*M).h));
    Blocks(&(s.*M), block, 1);
    for (size_t i = 0; i < kWords; ++i) {
      if constexpr (sizeof(Word) == 8)
        bytes::store_be64(words + 8 * i, (s.*M).h[i]);
      else
        bytes::store_be32(words + 4 * i, (s.*M).h[i]);
    }
  }
  static void pad(unsigned char* block) {
    block[Size] = 0x80;
    std::memset(block + Size + 1, 0, Block - Size - 1 - 8);
    bytes::store_be64(block + Block - 8, uint64_t{Block + Size} * 8);
  }
  static void run(Plain& p, const unsigned char* in, unsigned char* out) {
    unsigned char* block = p.block;
    std::memmove(block, in, Size);
    pad(block);
    chain(p.work, p.inner, block, p.words);
    outer(p, p.words, out);
  }
  static void outer(Plain& p, const unsigned char* inner, unsigned char* out) {
    unsigned char* block = p.block;
    std::memmove(block, inner, Size);
    pad(block);
    chain(p.work, p.outer, block, p.words);
    std::memcpy(out, p.words, Size);
  }
  // The padding is written once; each step replaces only the message bytes.
  static void run_chain(Plain& p, unsigned char* u, unsigned char* acc, size_t acclen,
                        uint64_t count) {
    unsigned char* block = p.block;
    std::memcpy(block, u, Size);
    pad(block);
    for (; count != 0; --count) {
      chain(p.work, p.inner, block, p.words);
      std::memcpy(block, p.words, Size);
      chain(p.work, p.outer, block, p.words);
      std::memcpy(block, p.words, Size);
      for (size_t k = 0; k < acclen; ++k) acc[k] ^= block[k];
    }
    std::memcpy(u, block, Size);
  }
};

// The chain for HMAC-SHA-256 on words: the message is the previous MAC's words, the inner and
// outer chaining words are copied by value from the padded-key states, and bytes are written
// only at the end.
struct Sha256Chain {
  static void run_chain(Plain& p, unsigned char* u, unsigned char* acc, size_t acclen,
                        uint64_t count) {
    Wiped<uint32_t, 8> m, x, sum;
    for (size_t i = 0; i < 8; ++i) {
      m[i] = bytes::load_be32(u + 4 * i);
      sum[i] = 0;
    }
    for (; count != 0; --count) {
      std::memcpy(x, p.inner.sha256.h, sizeof(p.inner.sha256.h));
      sha256_compress_final32(x, m);
      std::memcpy(m, p.outer.sha256.h, sizeof(p.outer.sha256.h));
      sha256_compress_final32(m, x);
      for (size_t i = 0; i < 8; ++i) sum[i] ^= m[i];
    }
    Wiped<unsigned char, 32> sum_bytes;
    for (size_t i = 0; i < 8; ++i) {
      bytes::store_be32(u + 4 * i, m[i]);
      bytes::store_be32(sum_bytes + 4 * i, sum[i]);
    }
    for (size_t k = 0; k < acclen; ++k) acc[k] ^= sum_bytes[k];
  }
};

void sha1_blocks(SHA_CTX* c, const unsigned char* in, size_t n) { sha1_block_data_order(c, in, n); }
void sha256_blocks(SHA256_CTX* c, const unsigned char* in, size_t n) {
  sha256_process_blocks(c, in, n);
}
void sha512_blocks(SHA512_CTX* c, const unsigned char* in, size_t n) {
  sha512_process_blocks(c, in, n);
}

template <size_t Size>
using Sha1Sized = OneBlock<SHA_CTX, &State::sha1, sha1_blocks, 64, Size>;
template <size_t Size>
using Sha256Sized = OneBlock<SHA256_CTX, &State::sha256, sha256_blocks, 64, Size>;
template <size_t Size>
using Sha512Sized = OneBlock<SHA512_CTX, &State::sha512, sha512_blocks, 128, Size>;

template <typename O, typename S = void, typename C = S>
constexpr Routines row(const TSRL_DISPATCH* table, size_t block, size_t size) {
  void (*sized)(Plain&, const unsigned char*, unsigned char*) = nullptr;
  void (*outer)(Plain&, const unsigned char*, unsigned char*) = nullptr;
  void (*chained)(Plain&, unsigned char*, unsigned char*, size_t, uint64_t) = nullptr;
  if constexpr (!std::is_void_v<S>) {
    sized = S::run;
    outer = S::outer;
  }
  if constexpr (!std::is_void_v<C>) chained = C::run_chain;
  return {table, block, size, O::init, O::update, O::final, O::copy, sized, outer, chained};
}

using Sha1 = Over<SHA_CTX, &State::sha1, SHA1_Init, SHA1_Update, SHA1_Final>;
using Sha224 = Over<SHA256_CTX, &State::sha256, SHA224_Init, SHA224_Update, SHA224_Final>;
using Sha256 = Over<SHA256_CTX, &State::sha256, SHA256_Init, SHA256_Update, SHA256_Final>;
using Sha256_192 =
    Over<SHA256_CTX, &State::sha256, tsrl_sha256_192_init, SHA256_Update, SHA256_Final>;
using Sha384 = Over<SHA512_CTX, &State::sha512, SHA384_Init, SHA384_Update, SHA384_Final>;
using Sha512 = Over<SHA512_CTX, &State::sha512, SHA512_Init, SHA512_Update, SHA512_Final>;
using Sha512_224 = Over<SHA512_CTX, &State::sha512, SHA512_224_Init, SHA512_Update, SHA512_Final>;
using Sha512_256 = Over<SHA512_CTX, &State::sha512, SHA512_256_Init, SHA512_Update, SHA512_Final>;
using Md5 = Over<MD5_CTX, &State::md5, MD5_Init, MD5_Update, MD5_Final>;
using Sm3 = Over<SM3_CTX, &State::sm3, tsrl_sm3_init, tsrl_sm3_update, tsrl_sm3_final>;
using Ripemd160 =
    Over<RIPEMD160_CTX, &State::ripemd160, RIPEMD160_Init, RIPEMD160_Update, RIPEMD160_Final>;

constexpr Routines kRoutines[] = {
    row<Sha256, Sha256Sized<32>, Sha256Chain>(tsrl_sha256_functions, 64, 32),
    row<Sha1, Sha1Sized<20>>(tsrl_sha1_functions, 64, 20),
    row<Sha512, Sha512Sized<64>>(tsrl_sha512_functions, 128, 64),
    row<Sha384, Sha512Sized<48>>(tsrl_sha384_functions, 128, 48),
    row<Sha224, Sha256Sized<28>>(tsrl_sha224_functions, 64, 28),
    row<Sha512_224, Sha512Sized<28>>(tsrl_sha512_224_functions, 128, 28),
    row<Sha512_256, Sha512Sized<32>>(tsrl_sha512_256_functions, 128, 32),
    row<Sha256_192, Sha256Sized<24>>(tsrl_sha256_192_functions, 64, 24),
    row<Md5>(tsrl_md5_functions, 64, 16),
    row<Sm3>(tsrl_sm3_functions, 64, 32),
    row<Ripemd160>(tsrl_ripemd160_functions, 64, 20),
};

constexpr bool blocks_of_words() {
  for (const Routines& r : kRoutines)
    if (r.block % 8 != 0 || r.block > kMaxBlock) return false;
  return true;
}
static_assert(blocks_of_words());

using Fn = void (*)();

Fn entry(const TSRL_DISPATCH* table, int id) {
  for (; table->function_id != 0; ++table)
    if (table->function_id == id) return table->function;
  return nullptr;
}

// Whether md's provider routines are this table's: then its running state is the plain record.
bool runs(const EVP_MD* md, const TSRL_DISPATCH* table) {
  return reinterpret_cast<Fn>(md->dinit) == entry(table, TSRL_FUNC_DIGEST_INIT) &&
         reinterpret_cast<Fn>(md->dupdate) == entry(table, TSRL_FUNC_DIGEST_UPDATE) &&
         reinterpret_cast<Fn>(md->dfinal) == entry(table, TSRL_FUNC_DIGEST_FINAL);
}

const unsigned char kEmptyKey[1] = {0};

}  // namespace

const Routines* plain_routines(const EVP_MD* md) {
  if (md == nullptr || md->prov == nullptr || md->dinit == nullptr) return nullptr;
  const Routines* found = nullptr;
  for (const Routines& r : kRoutines)
    if (runs(md, r.table)) {
      found = &r;
      break;
    }
  if (found == nullptr) return nullptr;
  // The digest front end lets an engine registered for the type stand in for any digest.
  if (ENGINE* e = ENGINE_get_digest_engine(md->type)) {
    ENGINE_finish(e);
    return nullptr;
  }
  return found;
}

void key(Plain& p, const Routines* r, const unsigned char* key, size_t len) {
  Wiped<unsigned char, kMaxBlock> block;
  Wiped<unsigned char, kMaxBlock> pad;
  std::memset(block, 0, kMaxBlock);
  if (len > r->block) {
    r->init(p.work);
    r->update(p.work, key, len);
    r->final(p.work, block);
  } else if (len > 0) {
    std::memcpy(block, key, len);
  }
  // The pads are made a word at a time (every block size is a multiple of 8, checked above).
  const auto xor_pad = [&](uint64_t fill) {
    for (size_t i = 0; i < r->block; i += 8) {
      uint64_t w;
      std::memcpy(&w, block + i, 8);
      w ^= fill;
      std::memcpy(pad + i, &w, 8);
    }
  };
  xor_pad(0x3636363636363636);
  r->init(p.inner);
  r->update(p.inner, pad, r->block);
  xor_pad(0x5c5c5c5c5c5c5c5c);
  r->init(p.outer);
  r->update(p.outer, pad, r->block);
  p.r = r;
  start(p);
}

void start(Plain& p) {
  p.r->copy(p.work, p.inner);
  p.finished = false;
}

void update(Plain& p, const unsigned char* in, size_t len) { p.r->update(p.work, in, len); }

void finish(Plain& p, unsigned char* out) {
  Wiped<unsigned char, EVP_MAX_MD_SIZE> inner;
  p.r->final(p.work, inner);
  p.finished = true;
  if (p.r->outer_sized != nullptr) {
    p.r->outer_sized(p, inner, out);
    return;
  }
  p.r->copy(p.work, p.outer);
  p.r->update(p.work, inner, p.r->size);
  p.r->final(p.work, out);
  p.finished = true;
}

size_t size(const Plain& p) { return p.r != nullptr ? p.r->size : 0; }

Mac::~Mac() {
  TESSREL_cleanse(&plain_, sizeof(plain_));
  HMAC_CTX_free(ctx_);
}

bool Mac::init(const EVP_MD* md, const unsigned char* key, size_t len) {
  if (md == nullptr || md->md_size <= 0) return false;
  if (key == nullptr) {
    if (len != 0) return false;
    key = kEmptyKey;
  }
  size_ = static_cast<size_t>(md->md_size);
  if (const Routines* r = plain_routines(md)) {
    HMAC_CTX_free(ctx_);
    ctx_ = nullptr;
    hmac::key(plain_, r, key, len);
    return true;
  }
  TESSREL_cleanse(&plain_, sizeof(plain_));
  plain_.r = nullptr;
  if (len > INT_MAX) return false;
  if (ctx_ == nullptr && (ctx_ = HMAC_CTX_new()) == nullptr) return false;
  return HMAC_Init_ex(ctx_, key, static_cast<int>(len), md, nullptr);
}

bool Mac::mac_digest_sized(const unsigned char* in, unsigned char* out) {
  if (plain_.r != nullptr && plain_.r->digest_sized != nullptr) {
    plain_.r->digest_sized(plain_, in, out);
    plain_.finished = true;
    return true;
  }
  return start() && update(in, size_) && finish(out);
}

bool Mac::mac_digest_chain(unsigned char* u, unsigned char* acc, size_t acclen, uint64_t count) {
  if (acclen > size_) return false;
  if (plain_.r != nullptr && plain_.r->digest_chain != nullptr) {
    plain_.r->digest_chain(plain_, u, acc, acclen, count);
    plain_.finished = true;
    return true;
  }
  for (; count != 0; --count) {
    if (!mac_digest_sized(u, u)) return false;
    for (size_t k = 0; k < acclen; ++k) acc[k] ^= u[k];
  }
  return true;
}

bool Mac::start() {
  if (plain_.r != nullptr) {
    hmac::start(plain_);
    return true;
  }
  return ctx_ != nullptr && HMAC_Init_ex(ctx_, nullptr, 0, nullptr, nullptr);
}

bool Mac::update(const unsigned char* in, size_t len) {
  if (plain_.r != nullptr) {
    if (len > 0) hmac::update(plain_, in, len);
    return true;
  }
  return ctx_ != nullptr && HMAC_Update(ctx_, in, len);
}

bool Mac::finish(unsigned char* out) {
  if (plain_.r != nullptr) {
    hmac::finish(plain_, out);
    return true;
  }
  return ctx_ != nullptr && HMAC_Final(ctx_, out, nullptr);
}

}  // namespace tsrl::hmac
