// Keys and calls of the envelope and sign-final suites: RSA keys of both kinds (a legacy RSA
// object and a provider key), EC and X25519 keys, seal and open of a whole message, and the
// sign and verify finals over a message.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "prov_dsa_ecdsa_sig/sig_fixture.h"
#include "rsa_support.h"
#include "support/cert_keys.h"
#include "tessrel/evp.h"
#include "tessrel/rsa.h"

namespace tsrl::test::envelope {

using dsasig::MdCtx;
using dsasig::Pctx;
using dsasig::Pkey;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
struct CipherFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER, CipherFree>;

// A legacy key around a seeded RSA object of the given size.
inline Pkey legacy_rsa(int bits, uint64_t seed) {
  rsa::RsaPtr r = rsa::generated_key(bits, 2, seed);
  Pkey pk(EVP_PKEY_new());
  if (!r || !pk || EVP_PKEY_assign(pk.get(), EVP_PKEY_RSA, r.get()) != 1) return Pkey();
  (void)r.release();
  return pk;
}

// A provider key pair of the type ("X25519" as well as the certificate suites' types).
inline Pkey generated(const std::string& type, const std::string& group = {}) {
  if (type != "X25519") return Pkey(cert_key_generate(type, group));
  Pctx c(EVP_PKEY_CTX_new_from_name(nullptr, type.c_str(), nullptr));
  EVP_PKEY* pk = nullptr;
  if (!c || EVP_PKEY_keygen_init(c.get()) != 1 || EVP_PKEY_generate(c.get(), &pk) != 1)
    return Pkey();
  return Pkey(pk);
}

// The newest error's reason (0 without one).
inline int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }

struct Envelope {
  Bytes iv;
  std::vector<Bytes> keys;  // the cipher key encrypted to each recipient
  Bytes data;
  Bytes tag;  // the AEAD tag, for an AEAD cipher
};

// Seals msg to the recipients with the cipher, the message fed in pieces of `piece` bytes;
// nullopt when a step fails.
inline std::optional<Envelope> seal(const EVP_CIPHER* cipher, const std::vector<EVP_PKEY*>& to,
                                    const Bytes& msg, size_t piece = 7) {
  CipherCtx c(EVP_CIPHER_CTX_new());
  Envelope env;
  env.iv.assign(static_cast<size_t>(EVP_CIPHER_get_iv_length(cipher)), 0);
  std::vector<Bytes> bufs;
  std::vector<unsigned char*> ek;
  std::vector<int> ekl(to.size(), 0);
  for (EVP_PKEY* k : to) bufs.emplace_back(static_cast<size_t>(EVP_PKEY_get_size(k)), 0);
  for (Bytes& b : bufs) ek.push_back(b.data());
  std::vector<EVP_PKEY*> keys = to;
  if (!c || EVP_SealInit(c.get(), cipher, ek.data(), ekl.data(), env.iv.data(), keys.data(),
                         static_cast<int>(keys.size())) != static_cast<int>(keys.size()))
    return std::nullopt;
  for (size_t i = 0; i < bufs.size(); ++i) {
    bufs[i].resize(static_cast<size_t>(ekl[i]));
    env.keys.push_back(bufs[i]);
  }
  env.data.assign(msg.size() + 32, 0);
  size_t at = 0;
  for (size_t off = 0; off < msg.size(); off += piece) {
    int n = 0;
    const size_t len = std::min(piece, msg.size() - off);
    if (EVP_EncryptUpdate(c.get(), env.data.data() + at, &n, msg.data() + off,
                          static_cast<int>(len)) != 1)
      return std::nullopt;
    at += static_cast<size_t>(n);
  }
  int n = 0;
  if (EVP_SealFinal(c.get(), env.data.data() + at, &n) != 1) return std::nullopt;
  env.data.resize(at + static_cast<size_t>(n));
  if ((EVP_CIPHER_get_flags(cipher) & EVP_CIPH_FLAG_AEAD_CIPHER) != 0) {
    env.tag.assign(16, 0);
    if (EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_AEAD_GET_TAG, 16, env.tag.data()) != 1)
      return std::nullopt;
  }
  return env;
}

// Opens the envelope's data with one recipient's encrypted key; nullopt when a step fails.
inline std::optional<Bytes> open(const EVP_CIPHER* cipher, const Bytes& ek, const Bytes& iv,
                                 EVP_PKEY* key, const Bytes& data, const Bytes& tag = {}) {
  CipherCtx c(EVP_CIPHER_CTX_new());
  if (!c ||
      EVP_OpenInit(c.get(), cipher, ek.data(), static_cast<int>(ek.size()), iv.data(), key) != 1)
    return std::nullopt;
  Bytes out(data.size() + 32, 0);
  int n = 0;
  if (EVP_DecryptUpdate(c.get(), out.data(), &n, data.data(), static_cast<int>(data.size())) != 1)
    return std::nullopt;
  if (!tag.empty() &&
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag.size()),
                          const_cast<unsigned char*>(tag.data())) != 1)
    return std::nullopt;
  int m = 0;
  if (EVP_OpenFinal(c.get(), out.data() + n, &m) != 1) return std::nullopt;
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// A digest context over msg with the named digest.
inline MdCtx digested(const char* md, const Bytes& msg) {
  MdCtx c(EVP_MD_CTX_new());
  EVP_MD* m = EVP_MD_fetch(nullptr, md, nullptr);
  const bool ok = c && m != nullptr && EVP_DigestInit_ex(c.get(), m, nullptr) == 1 &&
                  EVP_DigestUpdate(c.get(), msg.data(), msg.size()) == 1;
  EVP_MD_free(m);
  return ok ? std::move(c) : MdCtx();
}

// EVP_SignFinal over msg; empty on failure.
inline Bytes sign_final(EVP_PKEY* key, const char* md, const Bytes& msg) {
  MdCtx c = digested(md, msg);
  Bytes sig(static_cast<size_t>(EVP_PKEY_get_size(key)), 0);
  unsigned int len = 0;
  if (!c || EVP_SignFinal(c.get(), sig.data(), &len, key) != 1) return {};
  sig.resize(len);
  return sig;
}

// EVP_VerifyFinal over msg; -100 when the digest cannot be set up.
inline int verify_final(EVP_PKEY* key, const char* md, const Bytes& msg, const Bytes& sig) {
  MdCtx c = digested(md, msg);
  if (!c) return -100;
  return EVP_VerifyFinal(c.get(), sig.data(), static_cast<unsigned int>(sig.size()), key);
}

}  // namespace tsrl::test::envelope
