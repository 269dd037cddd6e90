// A provider made by the tests with the four public-key operations over the toy keys of
// test/pkey (16-byte private part, public part = private XOR a mask of the group):
//   "gamma": the toy key managements and, for "EC", a keyed toy signature (sign, verify,
//            verify-recover, digest-sign with one-shot forms, message forms), a key exchange,
//            an asymmetric cipher and a KEM with the authenticated forms; for "TOY", a
//            signature that takes only RSA keys and a key exchange whose "info" can be read
//            back; the signature reports an "algorithm-id" and keeps the
//            "algorithm-id-params" it is given;
//   "bare":  the "EC" signature and KEM again (with the property fips=yes), without any key
//            management.
// The functions are simple enough to recompute in the tests:
//   fold(m)[i]      = XOR of the bytes m[j] with j % 16 == i;
//   signature       = fold(message) XOR private part;
//   digest-sign     = the same, byte 0 also XOR the length of the digest name;
//   shared secret   = own private part XOR the peer's public part;
//   cipher          = input XOR the public part (repeated);
//   KEM             = encapsulation e (16 bytes of kem_seed), secret e XOR public part, and XOR
//                     the sender's public part in the authenticated forms.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tessrel/core_dispatch.h"
#include "toy_keymgmt.h"

namespace toyops {

using Bytes = std::vector<uint8_t>;

struct Record {
  std::atomic<int> live_ctx{0};  // operation contexts made and not yet freed
  int init_ret = 1;              // what every init function answers
  int inits = 0;
  std::string last_md;  // the digest name the last digest-sign init got ("(null)" for none)
  bool last_key_null = false;
  Bytes last_info;  // the "info" the key exchange holds
  uint8_t kem_seed = 0x11;
  size_t last_sigsize = 99;  // the buffer size the last sign call was told
};

extern Record g_ops;
void reset();

int gamma_init(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH* in, const TSRL_DISPATCH** out,
               void** provctx);
int bare_init(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH* in, const TSRL_DISPATCH** out,
              void** provctx);

// The signature dispatch table of "gamma", for construction tests.
const TSRL_DISPATCH* signature_dispatch();

// The "algorithm-id" the toy signature reports: sha256WithRSAEncryption with its NULL
// parameter (RFC 4055 section 5).
inline constexpr std::array<uint8_t, 15> kAlgorithmId = {
    0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b, 0x05, 0x00};

std::array<uint8_t, 16> fold(const Bytes& m);
std::array<uint8_t, 16> priv_of(const toy::Key& k);
std::array<uint8_t, 16> pub_of(const toy::Key& k);

}  // namespace toyops
