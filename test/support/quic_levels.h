// Encryption-level sets for the QUIC key tests: a set that discards its levels when it goes, and
// the AEAD seal of one packet with a level's key slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ssl/quic/quic_record_shared.h"
#include "support/hex.h"
#include "tessrel/evp.h"

namespace tsrl::test {

struct QuicLevelSet {
  TSRL_QRL_ENC_LEVEL_SET s{};
  QuicLevelSet() = default;
  QuicLevelSet(const QuicLevelSet&) = delete;
  QuicLevelSet& operator=(const QuicLevelSet&) = delete;
  ~QuicLevelSet() {
    for (uint32_t l = 0; l < kQuicEncLevelNum; ++l) tsrl_qrl_enc_level_set_discard(&s, l);
  }
  TSRL_QRL_ENC_LEVEL& operator[](uint32_t level) { return s.el[level]; }
  TSRL_QRL_ENC_LEVEL_SET* get() { return &s; }
};

// Ciphertext and tag of one packet protected with a key slot (RFC 9001 section 5.3: the nonce is
// the IV with the packet number XORed into its low bytes); empty when a step fails.
inline Bytes quic_seal(const TSRL_QRL_ENC_LEVEL& el, size_t slot, uint64_t pn, const Bytes& aad,
                       const Bytes& plain) {
  EVP_CIPHER_CTX* c = el.cctx[slot];
  if (c == nullptr) return {};
  unsigned char nonce[12];
  std::memcpy(nonce, el.iv[slot], sizeof(nonce));
  for (size_t i = 0; i < 8; ++i) nonce[11 - i] ^= static_cast<unsigned char>(pn >> (8 * i));
  Bytes out(plain.size() + el.tag_len);
  int n = 0;
  if (!EVP_CipherInit_ex(c, nullptr, nullptr, nullptr, nonce, 1) ||
      !EVP_CipherUpdate(c, nullptr, &n, aad.data(), static_cast<int>(aad.size())) ||
      !EVP_CipherUpdate(c, out.data(), &n, plain.data(), static_cast<int>(plain.size())) ||
      !EVP_CipherFinal_ex(c, out.data() + n, &n) ||
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(el.tag_len),
                          out.data() + plain.size()) <= 0)
    return {};
  return out;
}

inline Bytes slot_iv(const TSRL_QRL_ENC_LEVEL& el, size_t slot) {
  return Bytes(el.iv[slot], el.iv[slot] + tsrl_qrl_get_suite_cipher_iv_len(el.suite_id));
}
// The header-protection mask a level's protector makes of a sample, as a short header takes it:
// the low five bits of the first byte's mask, then the four packet-number bytes. Empty when the
// protector fails.
inline Bytes hp_mask(TSRL_QRL_ENC_LEVEL& el, const Bytes& sample) {
  unsigned char first = 0x03;  // a short header with a 4-byte packet number
  unsigned char pn[4] = {};
  if (!tsrl_quic_hdr_protector_encrypt_fields(&el.hpr, sample.data(), sample.size(), &first, pn))
    return {};
  return Bytes{static_cast<unsigned char>(first ^ 0x03), pn[0], pn[1], pn[2], pn[3]};
}
// A published five-byte mask in that form.
inline Bytes short_hdr_mask(Bytes mask) {
  if (!mask.empty()) mask[0] &= 0x1f;
  return mask;
}

}  // namespace tsrl::test
