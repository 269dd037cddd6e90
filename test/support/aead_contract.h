// The contract every AEAD mode keeps around its known answers: the message in pieces, at every
// offset, in place, a tampered tag or ciphertext refused, and a copied context that goes on
// independently. A mode's tests wrap their context in an Aead and hand it a case.
#pragma once

#include <cstddef>
#include <memory>

#include "support/hex.h"

namespace tsrl::test::aead {

class Aead {
 public:
  virtual ~Aead() = default;
  // A fresh context for a message of `len` bytes, keyed and with the case's nonce.
  virtual bool start(size_t len) = 0;
  virtual bool aad(const unsigned char* p, size_t n) = 0;
  virtual bool crypt(bool enc, const unsigned char* in, unsigned char* out, size_t n) = 0;
  virtual Bytes tag() = 0;
  // After decryption: whether the tag matches.
  virtual bool finish(const Bytes& tag) = 0;
  // The context as it is now, going on on its own.
  virtual std::unique_ptr<Aead> copy() = 0;
  // Whether the message may come in several calls, and the multiple every call but the last
  // must be of.
  virtual bool pieces() const { return true; }
  virtual size_t piece_unit() const { return 1; }
};

struct Case {
  Bytes aad, plain, cipher, tag;
};

// Checks the case and the contract around it.
void check(Aead& mode, const Case& c);

}  // namespace tsrl::test::aead
