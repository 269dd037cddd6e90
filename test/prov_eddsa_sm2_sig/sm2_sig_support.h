// SM2 signatures through the public-key API, for the unit and peer suites: keys on sm2p256v1
// from their numbers, and the digest-sign, digest-verify, plain sign and plain verify calls with
// a distinguishing identifier.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "internal/evp_pkey.h"
#include "support/bytes.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/param_build.h"
#include "tessrel/params.h"

namespace tsrl::test::sm2sig {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// An SM2 key from its private scalar (empty for a public key) and the point 04 || x || y.
inline Pkey sm2_pkey(TSRL_LIB_CTX* libctx, const Bytes& d, const Bytes& point) {
  TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
  BIGNUM* priv = d.empty() ? nullptr : BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr);
  TSRL_PARAM* params = nullptr;
  if (bld != nullptr && TSRL_PARAM_BLD_push_utf8_string(bld, "group", "SM2", 0) &&
      TSRL_PARAM_BLD_push_octet_string(bld, "pub", point.data(), point.size()) &&
      (priv == nullptr || TSRL_PARAM_BLD_push_BN(bld, "priv", priv)))
    params = TSRL_PARAM_BLD_to_param(bld);
  EVP_PKEY* pk = nullptr;
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(libctx, "SM2", nullptr);
  if (params != nullptr && c != nullptr && EVP_PKEY_fromdata_init(c) == 1)
    (void)EVP_PKEY_fromdata(c, &pk, priv != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                            params);
  EVP_PKEY_CTX_free(c);
  TSRL_PARAM_free(params);
  BN_free(priv);
  TSRL_PARAM_BLD_free(bld);
  return Pkey(pk);
}

inline Pkey generated_sm2_pkey(TSRL_LIB_CTX* libctx) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(libctx, "SM2", nullptr);
  EVP_PKEY* pk = nullptr;
  if (c != nullptr && EVP_PKEY_keygen_init(c) == 1) (void)EVP_PKEY_keygen(c, &pk);
  EVP_PKEY_CTX_free(c);
  return Pkey(pk);
}

// The identifier set on the digest's key context after the init (before the first data, when
// it still enters Z); null for none (an empty identifier).
inline int set_id(EVP_PKEY_CTX* pctx, const std::string* id) {
  if (id == nullptr) return 1;
  return EVP_PKEY_CTX_set1_id(pctx, id->data(), static_cast<int>(id->size()));
}

// Digest-sign of msg, fed in two pieces: the DER signature, or nothing.
inline std::optional<Bytes> digest_sign(TSRL_LIB_CTX* libctx, EVP_PKEY* pk, const std::string* id,
                                        const Bytes& msg) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  Bytes sig(80);
  size_t len = 0;
  const size_t cut = msg.size() / 2;
  const bool ok = md != nullptr &&
                  EVP_DigestSignInit_ex(md, &pctx, "SM3", libctx, nullptr, pk, nullptr) == 1 &&
                  set_id(pctx, id) == 1 && EVP_DigestSignUpdate(md, msg.data(), cut) == 1 &&
                  EVP_DigestSignUpdate(md, msg.data() + cut, msg.size() - cut) == 1 &&
                  EVP_DigestSignFinal(md, nullptr, &len) == 1 && len <= sig.size() &&
                  EVP_DigestSignFinal(md, sig.data(), &len) == 1;
  EVP_MD_CTX_free(md);
  if (!ok) return std::nullopt;
  sig.resize(len);
  return sig;
}

inline int digest_verify(TSRL_LIB_CTX* libctx, EVP_PKEY* pk, const std::string* id,
                         const Bytes& msg, const Bytes& sig) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  int ret = -100;
  if (md != nullptr &&
      EVP_DigestVerifyInit_ex(md, &pctx, "SM3", libctx, nullptr, pk, nullptr) == 1 &&
      set_id(pctx, id) == 1 && EVP_DigestVerifyUpdate(md, msg.data(), msg.size()) == 1)
    ret = EVP_DigestVerifyFinal(md, sig.data(), sig.size());
  EVP_MD_CTX_free(md);
  return ret;
}

// Plain sign and verify of a ready digest e.
inline std::optional<Bytes> sign_digest(TSRL_LIB_CTX* libctx, EVP_PKEY* pk, const Bytes& e) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(libctx, pk, nullptr);
  Bytes sig(80);
  size_t len = sig.size();
  const bool ok = c != nullptr && EVP_PKEY_sign_init(c) == 1 &&
                  EVP_PKEY_sign(c, sig.data(), &len, e.data(), e.size()) == 1;
  EVP_PKEY_CTX_free(c);
  if (!ok) return std::nullopt;
  sig.resize(len);
  return sig;
}

inline int verify_digest(TSRL_LIB_CTX* libctx, EVP_PKEY* pk, const Bytes& e, const Bytes& sig) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_pkey(libctx, pk, nullptr);
  int ret = -100;
  if (c != nullptr && EVP_PKEY_verify_init(c) == 1)
    ret = EVP_PKEY_verify(c, sig.data(), sig.size(), e.data(), e.size());
  EVP_PKEY_CTX_free(c);
  return ret;
}

}  // namespace tsrl::test::sm2sig
