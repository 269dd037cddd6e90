// The TLS record modes of AES-GCM (RFC 5288), AES-CCM (RFC 6655) and ChaCha20-Poly1305 (RFC 7905)
// on both faces of each cipher, the copied static record and the fetched provider cipher: records
// long enough that the AAD's length field uses both bytes, sequence numbers that differ only in
// their high half, forged records with a payload, an IV too short for the record counter, and a
// decryption that finishes without a tag. The expected records are built in the test from the
// plain primitives: the GCM and CCM mode routines over AES, and ChaCha20 with Poly1305 composed
// as RFC 8439 section 2.8 gives it.
#include <algorithm>
#include <cstring>

#include "internal/byte_order.h"
#include "internal/chacha.h"
#include "internal/modes.h"
#include "internal/poly1305.h"
#include "legacy_support.h"
#include "support/bytes.h"
#include "tessrel/aes.h"

namespace {

using namespace tsrl::test::legacy;
using tsrl::test::bytes_of;

struct FetchedFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
using Fetched = std::unique_ptr<EVP_CIPHER, FetchedFree>;

// One face of a cipher: a copy of the static record (the front end runs the record's own
// operations), or the provider cipher fetched by name.
struct Face {
  Meth copy;
  Fetched fetched;
  const EVP_CIPHER* get() const { return copy ? copy.get() : fetched.get(); }
};

Face face(bool legacy, const EVP_CIPHER* rec, const char* name) {
  Face f;
  if (legacy)
    f.copy = dup(rec);
  else
    f.fetched.reset(EVP_CIPHER_fetch(nullptr, name, nullptr));
  return f;
}

int ctrl(EVP_CIPHER_CTX* c, int type, int arg, const void* ptr) {
  return EVP_CIPHER_CTX_ctrl(c, type, arg, const_cast<void*>(ptr));
}

// The 13 bytes of TLS 1.2 additional data: sequence number, type 23, version 3.3, length, the
// numbers big-endian.
Bytes tls_aad(uint64_t seq, size_t len) {
  Bytes aad(13);
  tsrl::bytes::store_be64(aad.data(), seq);
  aad[8] = 23;
  aad[9] = 3;
  aad[10] = 3;
  aad[11] = static_cast<unsigned char>(len >> 8);
  aad[12] = static_cast<unsigned char>(len);
  return aad;
}

Bytes payload_of(size_t n, uint64_t salt) {
  Bytes p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(i * 7 + salt);
  return p;
}

// Plain AES-GCM from the mode routine: ciphertext then the 16-byte tag.
Bytes plain_gcm(const Bytes& key, const Bytes& iv, const Bytes& aad, const Bytes& in) {
  AES_KEY ks;
  EXPECT_EQ(AES_set_encrypt_key(key.data(), static_cast<int>(key.size() * 8), &ks), 0);
  GCM128_CONTEXT g;
  const block128_fn block = [](const unsigned char in[16], unsigned char out[16], const void* k) {
    AES_encrypt(in, out, static_cast<const AES_KEY*>(k));
  };
  CRYPTO_gcm128_init(&g, &ks, block);
  CRYPTO_gcm128_setiv(&g, iv.data(), iv.size());
  EXPECT_EQ(CRYPTO_gcm128_aad(&g, aad.data(), aad.size()), 0);
  Bytes out(in.size() + 16);
  EXPECT_EQ(CRYPTO_gcm128_encrypt(&g, in.data(), out.data(), in.size()), 0);
  CRYPTO_gcm128_tag(&g, out.data() + in.size(), 16);
  return out;
}

// Plain ChaCha20-Poly1305 (RFC 8439 section 2.8): the one-time key from block 0, the text from
// block 1 on, the MAC over the padded AAD, the padded ciphertext and the two lengths.
Bytes plain_chacha_poly(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& in) {
  uint32_t k[8], ctr[4] = {0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) k[i] = tsrl::bytes::load_le32(key.data() + 4 * i);
  for (int i = 0; i < 3; ++i) ctr[i + 1] = tsrl::bytes::load_le32(nonce.data() + 4 * i);
  unsigned char block0[64] = {};
  ChaCha20_ctr32(block0, block0, 64, k, ctr);
  ctr[0] = 1;
  Bytes out(in.size() + 16);
  ChaCha20_ctr32(out.data(), in.data(), in.size(), k, ctr);
  POLY1305 mac;
  Poly1305_Init(&mac, block0);
  const unsigned char zeros[16] = {};
  Poly1305_Update(&mac, aad.data(), aad.size());
  Poly1305_Update(&mac, zeros, (16 - aad.size() % 16) % 16);
  Poly1305_Update(&mac, out.data(), in.size());
  Poly1305_Update(&mac, zeros, (16 - in.size() % 16) % 16);
  unsigned char lengths[16];
  tsrl::bytes::store_le64(lengths, aad.size());
  tsrl::bytes::store_le64(lengths + 8, in.size());
  Poly1305_Update(&mac, lengths, 16);
  Poly1305_Final(&mac, out.data() + in.size());
  return out;
}

class TlsRecord : public LegacyTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool legacy() const { return GetParam(); }
};

// Payload lengths on both sides of 256, where the AAD's length field needs its high byte.
constexpr size_t kPayloads[] = {1, 200, 247, 248, 255, 256, 300, 1000, 4000};

// Sealing: the fixed part is 4 bytes, so the sealing side draws the 8-byte explicit part once
// and counts on by one per record; each record is plain GCM over fixed part and explicit part
// with the AAD's length cut to the payload. Opening: the payload back, its length reported; a
// forged tag leaves the whole payload zeroed.
TEST_P(TlsRecord, AesGcmRecordsMatchPlainGcm) {
  const Face f = face(legacy(), EVP_aes_128_gcm(), "AES-128-GCM");
  ASSERT_NE(f.get(), nullptr);
  const Bytes key = hex("000102030405060708090a0b0c0d0e0f");
  const Bytes fixed = hex("cafebabe");
  Ctx e = new_ctx(), d = new_ctx();
  ASSERT_EQ(EVP_EncryptInit_ex(e.get(), f.get(), nullptr, key.data(), nullptr), 1);
  ASSERT_EQ(EVP_DecryptInit_ex(d.get(), f.get(), nullptr, key.data(), nullptr), 1);
  ASSERT_EQ(ctrl(e.get(), EVP_CTRL_AEAD_SET_IV_FIXED, 4, fixed.data()), 1);
  ASSERT_EQ(ctrl(d.get(), EVP_CTRL_AEAD_SET_IV_FIXED, 4, fixed.data()), 1);
  uint64_t seq = 0x0000000100000000;
  bool first = true;
  uint64_t counter = 0;
  for (size_t plen : kPayloads) {
    SCOPED_TRACE(plen);
    const Bytes payload = payload_of(plen, seq);
    Bytes rec(8 + plen + 16);
    std::copy(payload.begin(), payload.end(), rec.begin() + 8);
    ASSERT_EQ(ctrl(e.get(), EVP_CTRL_AEAD_TLS1_AAD, 13, tls_aad(seq, 8 + plen).data()), 16);
    ASSERT_EQ(EVP_Cipher(e.get(), rec.data(), rec.data(), static_cast<unsigned>(rec.size())),
              static_cast<int>(rec.size()));
    const uint64_t explicit_iv = tsrl::bytes::load_be64(rec.data());
    EXPECT_TRUE(first || explicit_iv == counter + 1) << std::hex << explicit_iv;
    first = false;
    counter = explicit_iv;
    Bytes record_iv = fixed;
    record_iv.insert(record_iv.end(), rec.begin(), rec.begin() + 8);
    EXPECT_EQ(hexs(Bytes(rec.begin() + 8, rec.end())),
              hexs(plain_gcm(key, record_iv, tls_aad(seq, plen), payload)));

    const Bytes daad = tls_aad(seq, rec.size());
    Bytes open = rec;
    ASSERT_EQ(ctrl(d.get(), EVP_CTRL_AEAD_TLS1_AAD, 13, daad.data()), 16);
    ASSERT_EQ(EVP_Cipher(d.get(), open.data(), open.data(), static_cast<unsigned>(open.size())),
              static_cast<int>(plen));
    EXPECT_EQ(hexs(Bytes(open.begin() + 8, open.begin() + 8 + static_cast<long>(plen))),
              hexs(payload));

    Bytes forged = rec;
    forged[forged.size() - 1] ^= 0x01;
    ASSERT_EQ(ctrl(d.get(), EVP_CTRL_AEAD_TLS1_AAD, 13, daad.data()), 16);
    EXPECT_EQ(
        EVP_Cipher(d.get(), forged.data(), forged.data(), static_cast<unsigned>(forged.size())),
        -1);
    EXPECT_EQ(Bytes(forged.begin() + 8, forged.begin() + 8 + static_cast<long>(plen)),
              Bytes(plen, 0));
    seq += 0x0000000100000001;
  }
}

// Finishing a decryption that was never given a tag authenticates nothing: it must fail, for
// an empty message and for messages with data.
TEST_P(TlsRecord, AesGcmDecryptionWithoutATagFails) {
  const Face f = face(legacy(), EVP_aes_128_gcm(), "AES-128-GCM");
  ASSERT_NE(f.get(), nullptr);
  const Bytes key(16, 0x5a), iv(12, 0xa5), aad = bytes_of("header");
  for (size_t len : {0, 1, 40}) {
    SCOPED_TRACE(len);
    const Bytes ct = payload_of(len, 3);
    Ctx d = new_ctx();
    ASSERT_EQ(EVP_DecryptInit_ex(d.get(), f.get(), nullptr, key.data(), iv.data()), 1);
    int n = 0;
    ASSERT_EQ(EVP_DecryptUpdate(d.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())), 1);
    Bytes out(len + 16);
    if (len > 0) {
      ASSERT_EQ(EVP_DecryptUpdate(d.get(), out.data(), &n, ct.data(), static_cast<int>(len)), 1);
    }
    int m = 0;
    EXPECT_EQ(EVP_DecryptFinal_ex(d.get(), out.data() + n, &m), 0);
  }
}

// RFC 7905 section 2: the record nonce is the fixed IV XOR the 64-bit sequence number, padded
// on the left to 96 bits. Sequence numbers that differ only in their high 32 bits must give
// different nonces, each the one built by hand.
TEST_P(TlsRecord, ChaCha20Poly1305RecordNonceTakesTheWholeSequenceNumber) {
  const Face f = face(legacy(), EVP_chacha20_poly1305(), "ChaCha20-Poly1305");
  ASSERT_NE(f.get(), nullptr);
  Bytes key(32);
  for (size_t i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(0x80 + i);
  const Bytes fixed = hex("070000004041424344454647");
  const uint64_t seqs[] = {0,
                           1,
                           0x0000000100000000,
                           0x0000000100000001,
                           0x8000000000000000,
                           0xffffffff00000000,
                           0x0123456789abcdef};
  Bytes first_record;
  for (uint64_t seq : seqs) {
    for (size_t plen : {size_t{0}, size_t{64}, size_t{65}, size_t{300}}) {
      SCOPED_TRACE(testing::Message() << std::hex << seq << " " << std::dec << plen);
      const Bytes payload = payload_of(plen, 9);
      Bytes nonce = fixed;
      for (int i = 0; i < 8; ++i) nonce[4 + i] ^= static_cast<unsigned char>(seq >> (56 - 8 * i));
      const Bytes want = plain_chacha_poly(key, nonce, tls_aad(seq, plen), payload);

      Ctx e = new_ctx();
      ASSERT_EQ(EVP_EncryptInit_ex(e.get(), f.get(), nullptr, key.data(), nullptr), 1);
      ASSERT_EQ(ctrl(e.get(), EVP_CTRL_AEAD_SET_IV_FIXED, 12, fixed.data()), 1);
      ASSERT_EQ(ctrl(e.get(), EVP_CTRL_AEAD_TLS1_AAD, 13, tls_aad(seq, plen).data()), 16);
      Bytes rec = payload;
      rec.resize(plen + 16);
      ASSERT_EQ(EVP_Cipher(e.get(), rec.data(), rec.data(), static_cast<unsigned>(rec.size())),
                static_cast<int>(rec.size()));
      EXPECT_EQ(hexs(rec), hexs(want));
      if (plen == 300) {
        if (seq == 0) {
          first_record = rec;
        } else {
          EXPECT_NE(hexs(rec), hexs(first_record));
        }
      }

      Ctx d = new_ctx();
      ASSERT_EQ(EVP_DecryptInit_ex(d.get(), f.get(), nullptr, key.data(), nullptr), 1);
      ASSERT_EQ(ctrl(d.get(), EVP_CTRL_AEAD_SET_IV_FIXED, 12, fixed.data()), 1);
      const Bytes daad = tls_aad(seq, plen + 16);
      ASSERT_EQ(ctrl(d.get(), EVP_CTRL_AEAD_TLS1_AAD, 13, daad.data()), 16);
      // The static record reports the record's length, the provider cipher the payload's.
      Bytes open = want;
      ASSERT_EQ(EVP_Cipher(d.get(), open.data(), open.data(), static_cast<unsigned>(open.size())),
                static_cast<int>(legacy() ? plen + 16 : plen));
      EXPECT_EQ(hexs(Bytes(open.begin(), open.begin() + static_cast<long>(plen))), hexs(payload));
      // The record of another sequence number, high half only, does not open.
      Bytes other = want;
      const Bytes xaad = tls_aad(seq ^ 0x0000000100000000, plen + 16);
      ASSERT_EQ(ctrl(d.get(), EVP_CTRL_AEAD_TLS1_AAD, 13, xaad.data()), 16);
      EXPECT_EQ(
          EVP_Cipher(d.get(), other.data(), other.data(), static_cast<unsigned>(other.size())), -1);
      EXPECT_EQ(Bytes(other.begin(), other.begin() + static_cast<long>(plen)), Bytes(plen, 0));
    }
  }
}

// Plain AES-CCM from the mode routine with a 12-byte nonce (L = 3): ciphertext then the tag.
Bytes plain_ccm(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& in,
                unsigned m) {
  AES_KEY ks;
  EXPECT_EQ(AES_set_encrypt_key(key.data(), static_cast<int>(key.size() * 8), &ks), 0);
  CCM128_CONTEXT c;
  const block128_fn block = [](const unsigned char in[16], unsigned char out[16], const void* k) {
    AES_encrypt(in, out, static_cast<const AES_KEY*>(k));
  };
  CRYPTO_ccm128_init(&c, m, 15 - static_cast<unsigned>(nonce.size()), &ks, block);
  EXPECT_EQ(CRYPTO_ccm128_setiv(&c, nonce.data(), nonce.size(), in.size()), 0);
  CRYPTO_ccm128_aad(&c, aad.data(), aad.size());
  Bytes out(in.size() + m);
  EXPECT_EQ(CRYPTO_ccm128_encrypt(&c, in.data(), out.data(), in.size()), 0);
  EXPECT_NE(CRYPTO_ccm128_tag(&c, out.data() + in.size(), m), 0u);
  return out;
}

// RFC 6655: the nonce is the 4-byte fixed part and the 8 explicit bytes, which the sealing side
// takes from the sequence number; each record is plain CCM with the AAD's length cut to the
// payload. Opening gives the payload and its length; a forged tag leaves the payload zeroed.
TEST_P(TlsRecord, AesCcmRecordsMatchPlainCcm) {
  const Face f = face(legacy(), EVP_aes_128_ccm(), "AES-128-CCM");
  ASSERT_NE(f.get(), nullptr);
  const Bytes key = hex("404142434445464748494a4b4c4d4e4f");
  const Bytes fixed = hex("0badf00d");
  for (int m : {8, 16}) {
    SCOPED_TRACE(m);
    Ctx e = new_ctx(), d = new_ctx();
    for (auto* c : {e.get(), d.get()}) {
      ASSERT_EQ(EVP_CipherInit_ex(c, f.get(), nullptr, nullptr, nullptr, c == e.get()), 1);
      ASSERT_EQ(ctrl(c, EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr), 1);
      ASSERT_EQ(ctrl(c, EVP_CTRL_AEAD_SET_TAG, m, nullptr), 1);
      ASSERT_EQ(EVP_CipherInit_ex(c, nullptr, nullptr, key.data(), nullptr, c == e.get()), 1);
      ASSERT_EQ(ctrl(c, EVP_CTRL_AEAD_SET_IV_FIXED, 4, fixed.data()), 1);
    }
    uint64_t seq = 0x0102030405060708;
    for (size_t plen : {size_t{0}, size_t{1}, size_t{255}, size_t{300}}) {
      SCOPED_TRACE(plen);
      const Bytes payload = payload_of(plen, seq);
      Bytes rec(8 + plen + static_cast<size_t>(m));
      std::copy(payload.begin(), payload.end(), rec.begin() + 8);
      ASSERT_EQ(ctrl(e.get(), EVP_CTRL_AEAD_TLS1_AAD, 13, tls_aad(seq, 8 + plen).data()), m);
      ASSERT_EQ(EVP_Cipher(e.get(), rec.data(), rec.data(), static_cast<unsigned>(rec.size())),
                static_cast<int>(rec.size()));
      EXPECT_EQ(tsrl::bytes::load_be64(rec.data()), seq);
      Bytes nonce = fixed;
      nonce.insert(nonce.end(), rec.begin(), rec.begin() + 8);
      EXPECT_EQ(hexs(Bytes(rec.begin() + 8, rec.end())),
                hexs(plain_ccm(key, nonce, tls_aad(seq, plen), payload, static_cast<unsigned>(m))));

      const Bytes daad = tls_aad(seq, rec.size());
      Bytes open = rec;
      ASSERT_EQ(ctrl(d.get(), EVP_CTRL_AEAD_TLS1_AAD, 13, daad.data()), m);
      ASSERT_EQ(EVP_Cipher(d.get(), open.data(), open.data(), static_cast<unsigned>(open.size())),
                static_cast<int>(plen));
      EXPECT_EQ(hexs(Bytes(open.begin() + 8, open.begin() + 8 + static_cast<long>(plen))),
                hexs(payload));

      if (plen > 0) {
        Bytes forged = rec;
        forged[forged.size() - 1] ^= 0x80;
        ASSERT_EQ(ctrl(d.get(), EVP_CTRL_AEAD_TLS1_AAD, 13, daad.data()), m);
        EXPECT_EQ(
            EVP_Cipher(d.get(), forged.data(), forged.data(), static_cast<unsigned>(forged.size())),
            -1);
        EXPECT_EQ(Bytes(forged.begin() + 8, forged.begin() + 8 + static_cast<long>(plen)),
                  Bytes(plen, 0));
      }
      seq += 0x0000000100000001;
    }
  }
}

// The IV may be shortened after its fixed part was set. With fewer than 8 bytes left there is no
// room for the record counter: generating the next IV and sealing or opening a record fail,
// instead of writing before the IV.
TEST_P(TlsRecord, AesGcmIvTooShortForTheCounterRefusesRecords) {
  const Face f = face(legacy(), EVP_aes_128_gcm(), "AES-128-GCM");
  ASSERT_NE(f.get(), nullptr);
  const Bytes key(16, 0x42), fixed = hex("01020304");
  for (int enc : {1, 0}) {
    SCOPED_TRACE(enc);
    Ctx c = new_ctx();
    ASSERT_EQ(EVP_CipherInit_ex(c.get(), f.get(), nullptr, key.data(), nullptr, enc), 1);
    ASSERT_EQ(ctrl(c.get(), EVP_CTRL_AEAD_SET_IV_FIXED, 4, fixed.data()), 1);
    ASSERT_EQ(ctrl(c.get(), EVP_CTRL_AEAD_SET_IVLEN, 4, nullptr), 1);
    if (enc) {
      unsigned char out[8] = {};
      EXPECT_LE(ctrl(c.get(), EVP_CTRL_GCM_IV_GEN, 4, out), 0);
    }
    const Bytes aad = tls_aad(1, enc ? 8 + 10 : 8 + 10 + 16);
    ASSERT_EQ(ctrl(c.get(), EVP_CTRL_AEAD_TLS1_AAD, 13, aad.data()), 16);
    Bytes rec(8 + 10 + 16, 0x11);
    EXPECT_EQ(EVP_Cipher(c.get(), rec.data(), rec.data(), static_cast<unsigned>(rec.size())), -1);
  }
}

INSTANTIATE_TEST_SUITE_P(Faces, TlsRecord, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("StaticRecord")
                                             : std::string("ProviderCipher");
                         });

}  // namespace
