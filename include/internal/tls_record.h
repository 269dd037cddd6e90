// The TLS record rules of the AEAD ciphers and of RC4-HMAC-MD5, written once for both faces:
// the static cipher records and the provider ciphers. The header length fix-up, the GCM and CCM
// explicit nonces (RFC 5288, RFC 6655), the ChaCha20-Poly1305 record nonce (RFC 7905) and its
// padding and lengths, and the RC4-HMAC-MD5 record MAC. Nothing here records an error: each face
// reports a failure with its own library and reason.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/poly1305.h"
#include "tessrel/md5.h"
#include "tessrel/rc4.h"

namespace tsrl::tls_record {

// The TLS 1.2 record header the record ciphers are given: an 8-byte sequence number, the type,
// the version and the 2-byte record length, big-endian.
inline constexpr size_t kAadLen = 13;
// GCM and CCM records: 4 fixed nonce bytes from the key block, 8 explicit bytes sent with each.
inline constexpr size_t kFixedIvLen = 4;
inline constexpr size_t kExplicitIvLen = 8;
// The GCM and ChaCha20-Poly1305 tag, and the MD5 record MAC.
inline constexpr size_t kTagLen = 16;

// Copies the header to `saved` and replaces its length there by the payload's: the explicit
// nonce is taken off, and when opening also the tag. False when the length is too short for
// them; `saved` then holds the header as given. The caller's header is not changed.
[[nodiscard]] bool take_aad(unsigned char saved[kAadLen], const unsigned char* aad,
                            size_t explicit_len, size_t tag_len, bool enc, size_t* payload_len);

enum class Status { kOk, kFailed, kTooManyRecords };

// ---- GCM

// How a face drives its GCM state.
struct GcmOps {
  void* ctx;
  bool (*setiv)(void* ctx, const unsigned char* iv, size_t ivlen);
  // AAD, payload and tag in one call: writes the tag when sealing, checks it when opening.
  bool (*one_shot)(void* ctx, unsigned char* aad, size_t aad_len, const unsigned char* in,
                   size_t len, unsigned char* out, unsigned char* tag);
};

// The IV of a key whose fixed part is set (`iv_gen`): its last 8 bytes count the records.
struct GcmIv {
  unsigned char* iv;
  size_t ivlen;
  bool iv_gen;
};

// Whether a fixed part of `len` bytes fits an IV of `ivlen`: at least 4 fixed bytes and 8 left
// for the invocation field.
[[nodiscard]] bool gcm_fixed_iv_fits(size_t ivlen, size_t len);

// Sets the IV as it stands, copies its last `olen` bytes (0 or above the IV length: all of it)
// to `out`, then adds one to the invocation field. Each IV is used once.
[[nodiscard]] bool gcm_next_iv(const GcmOps& ops, const GcmIv& iv, unsigned char* out, size_t olen);

// One record in place: explicit nonce, payload, tag. Sealing counts the record in
// `enc_records` (when given: a count that wraps refuses the record) and writes the explicit
// nonce; opening takes it from the record. `out_len` is the whole record when sealing, the
// payload when opening; a payload that fails its tag is wiped.
[[nodiscard]] Status gcm_record(const GcmOps& ops, const GcmIv& iv, uint64_t* enc_records, bool enc,
                                unsigned char* aad, size_t aad_len, unsigned char* rec, size_t len,
                                size_t* out_len);

// ---- CCM

struct CcmOps {
  void* ctx;
  bool (*setiv)(void* ctx, const unsigned char* nonce, size_t nonce_len, size_t msg_len);
  bool (*setaad)(void* ctx, const unsigned char* aad, size_t aad_len);
  bool (*seal)(void* ctx, const unsigned char* in, unsigned char* out, size_t len,
               unsigned char* tag, size_t tag_len);
  bool (*open)(void* ctx, const unsigned char* in, unsigned char* out, size_t len,
               const unsigned char* tag, size_t tag_len);
};

// One record in place: explicit nonce, payload, tag of `tag_len` bytes. The nonce is the 4
// fixed bytes at the start of `nonce` and the explicit 8 after them; sealing sends the header's
// sequence number as the explicit part. `out_len` as for GCM; a payload that fails is wiped.
[[nodiscard]] Status ccm_record(const CcmOps& ops, unsigned char (&nonce)[16], size_t nonce_len,
                                size_t tag_len, bool enc, const unsigned char* aad, size_t aad_len,
                                unsigned char* rec, size_t len, size_t* out_len);

// ---- ChaCha20-Poly1305

// The header zero-padded to one Poly1305 block; its length is the payload's when opening.
[[nodiscard]] bool chacha_take_aad(unsigned char saved[16], const unsigned char* aad,
                                   size_t aad_len, bool enc, size_t* payload_len);

// RFC 7905 section 2: the record's sequence number (the header's first 8 bytes) XORed into the
// last 8 bytes of the key block's nonce, as counter words 1 to 3.
void chacha_record_nonce(uint32_t counter[4], const uint32_t nonce[3],
                         const unsigned char aad[kAadLen]);

// RFC 8439 section 2.8: zeros up to the next 16-byte boundary of a part `len` bytes long, and
// the block of the two lengths, little-endian.
void poly1305_pad16(POLY1305* poly, uint64_t len);
void poly1305_lengths(POLY1305* poly, uint64_t aad_len, uint64_t text_len);

// One record: `plen` bytes of text then the 16-byte tag, in and out of `plen` + 16 bytes (they
// may be one buffer). The one-time key from block 0 of `counter`, the text from block 1;
// `tag` receives the tag computed when sealing. Opening with a wrong tag wipes the text.
[[nodiscard]] bool chacha_poly_record(const uint32_t key[8], uint32_t counter[4], POLY1305* poly,
                                      const unsigned char aad[16], bool enc, unsigned char* out,
                                      const unsigned char* in, size_t plen,
                                      unsigned char tag[kTagLen]);

// ---- RC4-HMAC-MD5

inline constexpr size_t kNoRecord = SIZE_MAX;

struct Rc4HmacMd5 {
  RC4_KEY ks;
  MD5_CTX inner;       // after the inner pad
  MD5_CTX outer;       // after the outer pad
  MD5_CTX mac;         // the inner hash of the current record
  size_t payload_len;  // of the announced record, or kNoRecord
};

// The RC4 key, with an empty MAC key.
void rc4_hmac_md5_set_key(Rc4HmacMd5* s, const unsigned char* key, int len);
// The HMAC key (RFC 2104): one longer than the MD5 block is hashed first.
void rc4_hmac_md5_set_mac_key(Rc4HmacMd5* s, const unsigned char* key, size_t len);
// Announces a record: the MAC starts over the header with the payload length.
[[nodiscard]] bool rc4_hmac_md5_take_aad(Rc4HmacMd5* s, const unsigned char* aad, size_t aad_len,
                                         bool enc);
// Inside an announced record: `len` is the payload and the MAC; sealing appends the MAC and
// encrypts both, opening checks it in constant time and wipes the record when it differs.
// Outside one: plain RC4.
[[nodiscard]] bool rc4_hmac_md5_cipher(Rc4HmacMd5* s, bool enc, unsigned char* out,
                                       const unsigned char* in, size_t len);

}  // namespace tsrl::tls_record
