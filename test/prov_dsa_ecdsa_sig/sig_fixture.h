// Keys and signature calls through the public-key API for the DSA and ECDSA provider suites:
// keys imported from vector values, digest-sign and digest-verify, the message forms of the
// fixed-digest algorithms, and the digest names of the vector files.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/param_build.h"
#include "tessrel/params.h"

namespace tsrl::test::dsasig {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
struct PctxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Pctx = std::unique_ptr<EVP_PKEY_CTX, PctxFree>;
struct SigAlgFree {
  void operator()(EVP_SIGNATURE* s) const { EVP_SIGNATURE_free(s); }
};
using SigAlg = std::unique_ptr<EVP_SIGNATURE, SigAlgFree>;

// "SHA-256" -> "SHA2-256", "SHA-1" -> "SHA1", "SHA-512/224" -> "SHA2-512/224"; SHA-3 names stay.
inline std::string md_of(const std::string& vec) {
  if (vec == "SHA-1") return "SHA1";
  if (vec.rfind("SHA-", 0) == 0) return "SHA2-" + vec.substr(4);
  return vec;
}

// The curve's short name as the object table knows it.
inline std::string group_of(const std::string& vec) {
  if (vec == "secp256r1" || vec == "P-256" || vec == "NIST P-256") return "prime256v1";
  if (vec == "secp192r1") return "prime192v1";
  return vec;
}

// A parameter builder that keeps the numbers it was given until the parameters are made (the
// builder copies them only then).
class KeyParams {
 public:
  KeyParams() : bld_(TSRL_PARAM_BLD_new()) {}
  ~KeyParams() {
    TSRL_PARAM_BLD_free(bld_);
    for (BIGNUM* n : nums_) BN_free(n);
  }
  KeyParams(const KeyParams&) = delete;
  KeyParams& operator=(const KeyParams&) = delete;

  bool hex(const char* key, const std::string& hex) {
    BIGNUM* n = nullptr;
    if (bld_ == nullptr || BN_hex2bn(&n, hex.c_str()) == 0) return false;
    nums_.push_back(n);
    return TSRL_PARAM_BLD_push_BN(bld_, key, n) != 0;
  }
  // The builder keeps the pointer until the parameters are made: the text is held here.
  bool utf8(const char* key, const std::string& v) {
    if (bld_ == nullptr) return false;
    texts_.push_back(v);
    return TSRL_PARAM_BLD_push_utf8_string(bld_, key, texts_.back().c_str(), 0) != 0;
  }
  bool octets(const char* key, const Bytes& v) {
    return bld_ != nullptr && TSRL_PARAM_BLD_push_octet_string(bld_, key, v.data(), v.size()) != 0;
  }

  // The key of the type from the parameters pushed, of the selection's parts.
  Pkey key(TSRL_LIB_CTX* libctx, const char* type, int selection = EVP_PKEY_KEYPAIR) {
    TSRL_PARAM* params = TSRL_PARAM_BLD_to_param(bld_);
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(libctx, type, nullptr);
    EVP_PKEY* pk = nullptr;
    if (c == nullptr || params == nullptr || EVP_PKEY_fromdata_init(c) != 1 ||
        EVP_PKEY_fromdata(c, &pk, selection, params) != 1)
      pk = nullptr;
    EVP_PKEY_CTX_free(c);
    TSRL_PARAM_free(params);
    return Pkey(pk);
  }

 private:
  TSRL_PARAM_BLD* bld_;
  std::vector<BIGNUM*> nums_;
  std::deque<std::string> texts_;  // stable addresses as it grows
};

// An EC key on the named curve from its encoded public point, with the private scalar in hex
// when given.
inline Pkey ec_key(TSRL_LIB_CTX* libctx, const std::string& curve, const Bytes& pub,
                   const std::string& priv_hex = "") {
  KeyParams kp;
  if (!kp.utf8("group", group_of(curve)) || !kp.octets("pub", pub) ||
      (!priv_hex.empty() && !kp.hex("priv", priv_hex)))
    return Pkey();
  return kp.key(libctx, "EC");
}

// A DSA key from its domain and public value in hex, with the private value when given.
inline Pkey dsa_key(TSRL_LIB_CTX* libctx, const std::string& p, const std::string& q,
                    const std::string& g, const std::string& y, const std::string& x = "") {
  KeyParams kp;
  if (!kp.hex("p", p) || !kp.hex("q", q) || !kp.hex("g", g) || !kp.hex("pub", y) ||
      (!x.empty() && !kp.hex("priv", x)))
    return Pkey();
  return kp.key(libctx, "DSA");
}

// Digest-sign of msg with the named digest; empty on failure.
inline Bytes digest_sign(TSRL_LIB_CTX* libctx, EVP_PKEY* pk, const char* md, const Bytes& msg,
                         const TSRL_PARAM* params = nullptr) {
  MdCtx c(EVP_MD_CTX_new());
  size_t len = 0;
  if (!c || EVP_DigestSignInit_ex(c.get(), nullptr, md, libctx, nullptr, pk, params) != 1 ||
      EVP_DigestSignUpdate(c.get(), msg.data(), msg.size()) != 1 ||
      EVP_DigestSignFinal(c.get(), nullptr, &len) != 1)
    return {};
  Bytes sig(len);
  if (EVP_DigestSignFinal(c.get(), sig.data(), &len) != 1) return {};
  sig.resize(len);
  return sig;
}

// Digest-verify of msg against sig: the final's result, or -100 when the init fails.
inline int digest_verify(TSRL_LIB_CTX* libctx, EVP_PKEY* pk, const char* md, const Bytes& msg,
                         const Bytes& sig) {
  MdCtx c(EVP_MD_CTX_new());
  if (!c || EVP_DigestVerifyInit_ex(c.get(), nullptr, md, libctx, nullptr, pk, nullptr) != 1)
    return -100;
  if (EVP_DigestVerifyUpdate(c.get(), msg.data(), msg.size()) != 1) return -101;
  return EVP_DigestVerifyFinal(c.get(), sig.data(), sig.size());
}

// The fixed-digest algorithm's verify-message over msg, the signature given at init; the
// final's result, or -100 when the init fails.
inline int message_verify(TSRL_LIB_CTX* libctx, EVP_PKEY* pk, const std::string& alg,
                          const Bytes& msg, const Bytes& sig) {
  SigAlg s(EVP_SIGNATURE_fetch(libctx, alg.c_str(), nullptr));
  Pctx c(EVP_PKEY_CTX_new_from_pkey(libctx, pk, nullptr));
  // An empty signature is still given as bytes (a vector's data may be null then).
  static constexpr unsigned char kNone[1] = {0};
  TSRL_PARAM params[] = {
      TSRL_PARAM_construct_octet_string(
          "signature", const_cast<unsigned char*>(sig.empty() ? kNone : sig.data()), sig.size()),
      TSRL_PARAM_construct_end()};
  if (!s || !c || EVP_PKEY_verify_message_init(c.get(), s.get(), params) != 1) return -100;
  if (EVP_PKEY_verify_message_update(c.get(), msg.data(), msg.size()) != 1) return -101;
  return EVP_PKEY_verify_message_final(c.get());
}

// The fixed-digest algorithm's sign-message over msg; empty on failure.
inline Bytes message_sign(TSRL_LIB_CTX* libctx, EVP_PKEY* pk, const std::string& alg,
                          const Bytes& msg, const TSRL_PARAM* params = nullptr) {
  SigAlg s(EVP_SIGNATURE_fetch(libctx, alg.c_str(), nullptr));
  Pctx c(EVP_PKEY_CTX_new_from_pkey(libctx, pk, nullptr));
  size_t len = 0;
  if (!s || !c || EVP_PKEY_sign_message_init(c.get(), s.get(), params) != 1 ||
      EVP_PKEY_sign_message_update(c.get(), msg.data(), msg.size()) != 1 ||
      EVP_PKEY_sign_message_final(c.get(), nullptr, &len) != 1)
    return {};
  Bytes sig(len);
  if (EVP_PKEY_sign_message_final(c.get(), sig.data(), &len) != 1) return {};
  sig.resize(len);
  return sig;
}

// The digest of msg by the named digest.
inline Bytes md_digest(TSRL_LIB_CTX* libctx, const std::string& md, const Bytes& msg) {
  EVP_MD* m = EVP_MD_fetch(libctx, md.c_str(), nullptr);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  const bool ok = m != nullptr && EVP_Digest(msg.data(), msg.size(), out, &n, m, nullptr) == 1;
  EVP_MD_free(m);
  return ok ? Bytes(out, out + n) : Bytes();
}

}  // namespace tsrl::test::dsasig
