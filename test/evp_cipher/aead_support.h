// Shared pieces of the AES-mode cipher tests: one AEAD message, one key wrap and one XTS
// data unit through the cipher front end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "evp_support.h"
#include "tessrel/params.h"

namespace tsrl::test::evp {

inline Bytes cat(const Bytes& a, const Bytes& b) {
  Bytes r = a;
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

// A non-null pointer for an empty buffer: a null input is the front end's final call.
inline const unsigned char* data_of(const Bytes& b) {
  static constexpr unsigned char kNothing = 0;
  return b.empty() ? &kNothing : b.data();
}

// One AEAD message through the front end: init, the expected tag when decrypting, each
// associated-data string in its own update, the message cut at `cut`, final, and the tag when
// encrypting. False when a call fails.
struct Message {
  std::string name;
  Bytes key, iv;
  std::vector<Bytes> aads;
  Bytes in;
  Bytes tag;  // decrypting: the expected tag; encrypting: receives the tag (its size is asked)
  size_t cut = SIZE_MAX;
};

inline bool run_aead(const Message& m, bool enc, Bytes& out, Bytes* tag_out,
                     EVP_CIPHER_CTX* reuse = nullptr) {
  Cipher c = fetch(m.name);
  if (!c) return false;
  Ctx owned = reuse ? Ctx() : new_ctx();
  EVP_CIPHER_CTX* x = reuse ? reuse : owned.get();
  if (!EVP_CipherInit_ex2(x, c.get(), nullptr, nullptr, enc, nullptr)) return false;
  if (!m.iv.empty() && m.iv.size() != static_cast<size_t>(EVP_CIPHER_CTX_get_iv_length(x)) &&
      !EVP_CIPHER_CTX_ctrl(x, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(m.iv.size()), nullptr))
    return false;
  if (!EVP_CipherInit_ex2(x, nullptr, m.key.data(), m.iv.empty() ? nullptr : m.iv.data(), enc,
                          nullptr))
    return false;
  if (!enc && !EVP_CIPHER_CTX_ctrl(x, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(m.tag.size()),
                                   const_cast<unsigned char*>(m.tag.data())))
    return false;
  int n = 0;
  for (const Bytes& a : m.aads)
    if (!EVP_CipherUpdate(x, nullptr, &n, data_of(a), static_cast<int>(a.size()))) return false;
  out.assign(m.in.size() + 32, 0xee);
  int total = 0;
  const size_t cut = std::min(m.cut, m.in.size());
  if (!EVP_CipherUpdate(x, out.data(), &n, data_of(m.in), static_cast<int>(cut))) return false;
  total += n;
  if (cut < m.in.size()) {
    if (!EVP_CipherUpdate(x, out.data() + total, &n, m.in.data() + cut,
                          static_cast<int>(m.in.size() - cut)))
      return false;
    total += n;
  }
  if (!EVP_CipherFinal_ex(x, out.data() + total, &n)) return false;
  out.resize(static_cast<size_t>(total + n));
  if (enc && tag_out != nullptr) {
    tag_out->assign(m.tag.size(), 0);
    if (!EVP_CIPHER_CTX_ctrl(x, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag_out->size()),
                             tag_out->data()))
      return false;
  }
  return true;
}

// One wrap or unwrap in one update; the output, or nothing when a call fails.
inline bool wrap(const std::string& name, bool enc, const Bytes& kek, const Bytes& in, Bytes& out,
                 const Bytes* iv = nullptr, int* reason = nullptr) {
  Cipher c = fetch(name);
  if (!c) return false;
  Ctx x = new_ctx();
  EVP_CIPHER_CTX_set_flags(x.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  if (!EVP_CipherInit_ex2(x.get(), c.get(), kek.data(), iv ? iv->data() : nullptr, enc, nullptr))
    return false;
  out.assign(in.size() + 16, 0xee);
  int n = 0, m = 0;
  const bool ok =
      EVP_CipherUpdate(x.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
      EVP_CipherFinal_ex(x.get(), out.data() + n, &m) == 1;
  const int r = last_reason();
  if (reason) *reason = r;
  if (!ok) return false;
  out.resize(static_cast<size_t>(n + m));
  return true;
}

// One data unit through the one-shot call; nothing when a call fails.
inline bool xts(const std::string& name, bool enc, const Bytes& key, const Bytes& iv,
                const Bytes& in, Bytes& out, const char* standard = nullptr) {
  Cipher c = fetch(name);
  if (!c) return false;
  Ctx x = new_ctx();
  if (!EVP_CipherInit_ex2(x.get(), c.get(), key.data(), iv.data(), enc, nullptr)) return false;
  if (standard != nullptr) {
    TSRL_PARAM p[] = {
        TSRL_PARAM_construct_utf8_string("xts_standard", const_cast<char*>(standard), 0),
        TSRL_PARAM_construct_end()};
    if (!EVP_CIPHER_CTX_set_params(x.get(), p)) return false;
  }
  out.assign(in.size(), 0);
  int n = 0;
  if (!EVP_CipherUpdate(x.get(), out.data(), &n, in.data(), static_cast<int>(in.size())))
    return false;
  return static_cast<size_t>(n) == in.size();
}

}  // namespace tsrl::test::evp
