// HMAC inside the library. For a digest that runs the built-in provider's code on a plain state
// record (SHA-1, SHA-2, MD5, SM3, RIPEMD-160) the inner and outer padded-key states are kept as
// such records and copied by value: a message costs two record copies and two finishes, with no
// allocation and no trip through the digest front end. Other digests (another provider's, an
// engine's, an extendable-output one) run through an HMAC_CTX.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/evp.h"
#include "internal/sha.h"
#include "internal/sm3.h"
#include "tessrel/evp.h"
#include "tessrel/hmac.h"
#include "tessrel/md5.h"
#include "tessrel/ripemd.h"
#include "tessrel/sha.h"

namespace tsrl::hmac {

// The running state of any digest with a plain form.
union State {
  SHA_CTX sha1;
  SHA256_CTX sha256;
  SHA512_CTX sha512;
  MD5_CTX md5;
  SM3_CTX sm3;
  RIPEMD160_CTX ripemd160;
};

// One digest's plain routines (a row of a constant table).
struct Routines;

// The padded-key states and the running message, trivially copyable; wiped by its owner.
struct Plain {
  const Routines* r;  // null: not keyed
  bool finished;      // the message was finished: a new one needs start()
  State inner;        // has absorbed the key block xor 0x36
  State outer;        // has absorbed the key block xor 0x5c
  State work;         // the running inner hash of the message
  // Scratch of the one-block HMAC of Mac::mac_digest_sized, kept here to be wiped with the rest.
  alignas(8) unsigned char block[128];
  unsigned char words[64];
};

}  // namespace tsrl::hmac

// Three digest contexts, or the plain states when the digest has them. Its owner may hold it in
// its own block (init_in_place, release_in_place) instead of through HMAC_CTX_new.
struct hmac_ctx_st {
  const EVP_MD* md;
  EVP_MD_CTX* md_ctx;
  EVP_MD_CTX* i_ctx;
  EVP_MD_CTX* o_ctx;
  unsigned long flags;      // what HMAC_CTX_set_flags gave the digest contexts
  tsrl::hmac::Plain plain;  // keyed when plain.r is set: the digest contexts are then unused
  EVP_MD_CTX digests[3];    // what md_ctx, i_ctx and o_ctx point to, made with the context
};

namespace tsrl::hmac {

// Makes zero memory a reset context, as HMAC_CTX_new gives it.
void init_in_place(HMAC_CTX* ctx);
// Wipes and releases what the context holds, as HMAC_CTX_free does, leaving its memory.
void release_in_place(HMAC_CTX* ctx);

// The plain routines of md when it runs the built-in provider's code and no engine stands in for
// its type, else null.
[[nodiscard]] const Routines* plain_routines(const EVP_MD* md);
// Keys p (RFC 2104: a key longer than the block is hashed first) and starts a message.
void key(Plain& p, const Routines* r, const unsigned char* key, size_t len);
// A new message under the key.
void start(Plain& p);
void update(Plain& p, const unsigned char* in, size_t len);
// Writes size(p) bytes and leaves the message finished.
void finish(Plain& p, unsigned char* out);
[[nodiscard]] size_t size(const Plain& p);

// HMAC for one computation inside the library, plain when the digest allows, else over an
// HMAC_CTX it owns; wiped and released on destruction.
class Mac {
 public:
  // Only the fields read before keying are set: the states are written by init, and zeroing
  // them for every MAC showed in the key schedule's time.
  Mac() {
    plain_.r = nullptr;
    plain_.finished = false;
  }
  ~Mac();
  Mac(const Mac&) = delete;
  Mac& operator=(const Mac&) = delete;

  // Keys the MAC (a null key with length 0 is the empty key) and starts a message.
  [[nodiscard]] bool init(const EVP_MD* md, const unsigned char* key, size_t len);
  // A new message under the same key.
  [[nodiscard]] bool start();
  [[nodiscard]] bool update(const unsigned char* in, size_t len);
  // Writes size() bytes.
  [[nodiscard]] bool finish(unsigned char* out);
  // The MAC of one message of size() bytes under the key (in and out may be the same buffer),
  // as start, update and finish give it; for SHA-1 and SHA-2 two block computations and nothing
  // else.
  [[nodiscard]] bool mac_digest_sized(const unsigned char* in, unsigned char* out);
  // PBKDF2's inner loop: `count` times u = MAC(u) on the size() bytes at u, xoring the first
  // `acclen` (at most size()) bytes of each new u into acc. For SHA-1 and SHA-2 the padding is
  // written once and, for SHA-256, the whole chain runs on words.
  [[nodiscard]] bool mac_digest_chain(unsigned char* u, unsigned char* acc, size_t acclen,
                                      uint64_t count);
  [[nodiscard]] size_t size() const { return size_; }

 private:
  Plain plain_;
  HMAC_CTX* ctx_ = nullptr;
  size_t size_ = 0;
};

}  // namespace tsrl::hmac
