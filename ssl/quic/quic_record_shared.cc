// Packet-protection keys of QUIC (RFC 9001 section 5): the suites, the per-level key material
// derived from traffic secrets, 1-RTT key updates and the Initial secrets.
#include "ssl/quic/quic_record_shared.h"

#include <cstring>
#include <memory>

#include "internal/err_raise.h"
#include "internal/wiped.h"
#include "ssl/ssl_enc.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/params.h"

namespace {

// One row per cipher suite, picked by position through suite(), so the order of the rows must
// match the suite ids. Lengths are in bytes. max_pkt bounds the packets protected under one key,
// and max_forged_pkt the failed decryptions tolerated.
struct QuicSuite {
  const char* cipher_name;
  const char* md_name;
  uint32_t secret_len;
  uint32_t cipher_key_len;
  uint32_t cipher_iv_len;
  uint32_t cipher_tag_len;
  uint32_t hdr_prot_key_len;
  uint32_t hdr_prot_cipher_id;
  uint64_t max_pkt;
  uint64_t max_forged_pkt;
};

// RFC 9001 sections 5.3, 5.4.3, 5.4.4 and 6.6.
constexpr QuicSuite kSuites[] = {
    {"AES-128-GCM", "SHA256", 32, 16, 12, 16, 16, kQuicHdrProtCipherAes128, uint64_t{1} << 23,
     uint64_t{1} << 52},
    {"AES-256-GCM", "SHA384", 48, 32, 12, 16, 32, kQuicHdrProtCipherAes256, uint64_t{1} << 23,
     uint64_t{1} << 52},
    {"ChaCha20-Poly1305", "SHA256", 32, 32, 12, 16, 32, kQuicHdrProtCipherChacha, ~uint64_t{0} - 1,
     uint64_t{1} << 36},
};

// Suite ids count from 1: id 1 yields kSuites[0] and id 3 kSuites[2], while 0 and 4 yield null.
// Testing the lower bound first keeps id - 1 from wrapping round for id 0.
constexpr const QuicSuite* suite(uint32_t id) {
  return id >= 1 && id <= std::size(kSuites) ? &kSuites[id - 1] : nullptr;
}

// One column of the table, or `none` for an unknown suite.
template <typename T>
constexpr T suite_field(uint32_t id, T QuicSuite::*field, T none) {
  const QuicSuite* s = suite(id);
  return s != nullptr ? s->*field : none;
}

// The QUIC version 1 Initial salt (RFC 9001 section 5.2).
constexpr unsigned char kInitialSalt[] = {0x38, 0x76, 0x2c, 0xf7, 0xf5, 0x59, 0x34,
                                          0xb3, 0x4d, 0x17, 0x9a, 0xe6, 0xa4, 0xc8,
                                          0x0c, 0xad, 0xcc, 0xbb, 0x7f, 0x0a};

// The labels, which the expansion prefixes with "tls13 ".
constexpr char kQuicKey[] = "quic key";
constexpr char kQuicIv[] = "quic iv";
constexpr char kQuicHp[] = "quic hp";
constexpr char kQuicKu[] = "quic ku";
constexpr char kClientIn[] = "client in";
constexpr char kServerIn[] = "server in";

// These deleters let the functions below return early at any failure without leaking the fetched
// algorithm or context.
struct CipherFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MdFree {
  void operator()(EVP_MD* m) const { EVP_MD_free(m); }
};
struct KdfFree {
  void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};
using MdPtr = std::unique_ptr<EVP_MD, MdFree>;

// Records the error and gives 0, so that a failing function can end with a single return
// statement.
int fail(int reason) { return TSRL_FAIL(0, ERR_LIB_SSL, reason); }

// HKDF-Expand-Label with an empty context; records its own error.
template <size_t N>
int expand(TSRL_LIB_CTX* libctx, const char* propq, const EVP_MD* md, const unsigned char* secret,
           const char (&label)[N], unsigned char* out, size_t out_len) {
  // N counts the literal's terminating NUL, which must not enter the label: "quic key" arrives
  // with N = 9 and is passed with length 8.
  return tls13_hkdf_expand_ex(libctx, propq, md, secret,
                              reinterpret_cast<const unsigned char*>(label), N - 1, nullptr, 0, out,
                              out_len, 1);
}
// The same over a level's digest.
template <size_t N>
int expand(const TSRL_QRL_ENC_LEVEL* el, const unsigned char* secret, const char (&label)[N],
           unsigned char* out, size_t out_len) {
  return expand(el->libctx, el->propq, el->md, secret, label, out, out_len);
}

// A range test: it relies on the provisioned states having consecutive values, with normal the
// lowest and cooldown the highest.
bool is_prov(unsigned char state) {
  return state >= kQrlElStateProvNormal && state <= kQrlElStateProvCooldown;
}

// Which key slots may hold a key in a state.
bool slot_allowed(uint32_t enc_level, unsigned char state, uint64_t key_epoch, size_t slot) {
  // Below 1-RTT only slot 0 is used. At 1-RTT two epochs can be held side by side, except in
  // cooldown, when the old key is gone and the next one not yet made: at epoch 3 only slot 3 & 1 =
  // 1 is then allowed.
  switch (state) {
    case kQrlElStateProvNormal:
    case kQrlElStateProvUpdating:
      return slot == 0 || (slot == 1 && enc_level == kQuicEncLevel1Rtt);
    case kQrlElStateProvCooldown:
      return slot == (key_epoch & 1);
    default:
      return false;
  }
}

// Nulling the pointer makes a second call on the same slot harmless, since freeing a null context
// does nothing.
void free_slot(TSRL_QRL_ENC_LEVEL* el, size_t slot) {
  EVP_CIPHER_CTX_free(el->cctx[slot]);
  el->cctx[slot] = nullptr;
  TESSREL_cleanse(el->iv[slot], sizeof(el->iv[slot]));
}

// The AEAD context and IV of one key epoch from its secret. Nothing is left in `iv` on failure.
int make_key(const TSRL_QRL_ENC_LEVEL* el, const unsigned char* secret, size_t secret_len,
             unsigned char* iv, std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>* out) {
  const QuicSuite* s = suite(el->suite_id);
  if (s == nullptr || s->cipher_name == nullptr) return fail(ERR_R_INTERNAL_ERROR);
  // The secret must have exactly the suite's length, because the expansion reads as many bytes as
  // the digest is long, whatever length the caller had in mind.
  if (secret_len != s->secret_len || secret_len > kQrlSecretStorageLen)
    return fail(ERR_R_INTERNAL_ERROR);
  tsrl::Wiped<unsigned char, kQrlSecretStorageLen> key;
  // Wipes the caller's IV buffer on every return until keep is set, so a half-made key leaves no
  // IV behind. The key itself sits in a Wiped buffer and is erased on success too.
  struct IvGuard {
    unsigned char* iv;
    bool keep = false;
    ~IvGuard() {
      if (!keep) TESSREL_cleanse(iv, kQrlIvStorageLen);
    }
  } iv_guard{iv};
  if (!expand(el, secret, kQuicIv, iv, s->cipher_iv_len) ||
      !expand(el, secret, kQuicKey, key, s->cipher_key_len))
    return 0;
  std::unique_ptr<EVP_CIPHER, CipherFree> cipher(
      EVP_CIPHER_fetch(el->libctx, s->cipher_name, el->propq));
  if (cipher == nullptr) return fail(ERR_R_EVP_LIB);
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> cctx(EVP_CIPHER_CTX_new());
  if (cctx == nullptr) return fail(ERR_R_EVP_LIB);
  // The fetched implementation must agree with the table: the init call below reads as many key
  // and IV bytes as the cipher itself asks for, and only the table's lengths were derived.
  if (EVP_CIPHER_get_iv_length(cipher.get()) != static_cast<int>(s->cipher_iv_len) ||
      EVP_CIPHER_get_key_length(cipher.get()) != static_cast<int>(s->cipher_key_len))
    return fail(ERR_R_INTERNAL_ERROR);
  if (!EVP_CipherInit_ex(cctx.get(), cipher.get(), nullptr, key, iv, 0)) return fail(ERR_R_EVP_LIB);
  iv_guard.keep = true;
  *out = std::move(cctx);
  return 1;
}

// Makes the key for one slot from secret. The slot must be empty, since its context pointer is
// overwritten without being freed. The caller passes the state it is heading for, as el->state
// changes only once all the keys are in place.
int el_setup_keyslot(TSRL_QRL_ENC_LEVEL_SET* els, uint32_t enc_level, unsigned char target_state,
                     size_t slot, const unsigned char* secret, size_t secret_len) {
  if (enc_level >= kQuicEncLevelNum || slot > 1) return fail(ERR_R_PASSED_INVALID_ARGUMENT);
  TSRL_QRL_ENC_LEVEL* el = &els->el[enc_level];
  if (!slot_allowed(enc_level, target_state, el->key_epoch, slot))
    return fail(ERR_R_PASSED_INVALID_ARGUMENT);
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> cctx;
  if (!make_key(el, secret, secret_len, el->iv[slot], &cctx)) return 0;
  el->cctx[slot] = cctx.release();
  return 1;
}

// Judges the slot by the level's present state and silently does nothing if that state does not
// allow it. Callers therefore tear down first and change the state afterwards.
void el_teardown_keyslot(TSRL_QRL_ENC_LEVEL_SET* els, uint32_t enc_level, size_t slot) {
  TSRL_QRL_ENC_LEVEL* el = &els->el[enc_level];
  if (slot_allowed(enc_level, el->state, el->key_epoch, slot)) free_slot(el, slot);
}

// Key updates exist only at 1-RTT. For another level this records the error itself, so callers
// just return 0.
TSRL_QRL_ENC_LEVEL* get_1rtt(TSRL_QRL_ENC_LEVEL_SET* els, uint32_t enc_level) {
  if (enc_level != kQuicEncLevel1Rtt) {
    ERR_raise(ERR_LIB_SSL, ERR_R_PASSED_INVALID_ARGUMENT);
    return nullptr;
  }
  return &els->el[enc_level];
}

}  // namespace

// This getter and those below answer for an unknown suite id without recording an error: null for
// names, 0 for lengths and the header protection cipher, kQrlSuiteNoLimit for the two packet
// limits.
const char* tsrl_qrl_get_suite_cipher_name(uint32_t suite_id) {
  return suite_field(suite_id, &QuicSuite::cipher_name, static_cast<const char*>(nullptr));
}
const char* tsrl_qrl_get_suite_md_name(uint32_t suite_id) {
  return suite_field(suite_id, &QuicSuite::md_name, static_cast<const char*>(nullptr));
}
uint32_t tsrl_qrl_get_suite_secret_len(uint32_t suite_id) {
  return suite_field(suite_id, &QuicSuite::secret_len, uint32_t{0});
}
uint32_t tsrl_qrl_get_suite_cipher_key_len(uint32_t suite_id) {
  return suite_field(suite_id, &QuicSuite::cipher_key_len, uint32_t{0});
}
uint32_t tsrl_qrl_get_suite_cipher_iv_len(uint32_t suite_id) {
  return suite_field(suite_id, &QuicSuite::cipher_iv_len, uint32_t{0});
}
uint32_t tsrl_qrl_get_suite_cipher_tag_len(uint32_t suite_id) {
  return suite_field(suite_id, &QuicSuite::cipher_tag_len, uint32_t{0});
}
uint32_t tsrl_qrl_get_suite_hdr_prot_key_len(uint32_t suite_id) {
  return suite_field(suite_id, &QuicSuite::hdr_prot_key_len, uint32_t{0});
}
uint32_t tsrl_qrl_get_suite_hdr_prot_cipher_id(uint32_t suite_id) {
  return suite_field(suite_id, &QuicSuite::hdr_prot_cipher_id, uint32_t{0});
}
uint64_t tsrl_qrl_get_suite_max_pkt(uint32_t suite_id) {
  return suite_field(suite_id, &QuicSuite::max_pkt, uint64_t{kQrlSuiteNoLimit});
}
uint64_t tsrl_qrl_get_suite_max_forged_pkt(uint32_t suite_id) {
  return suite_field(suite_id, &QuicSuite::max_forged_pkt, uint64_t{kQrlSuiteNoLimit});
}

// Gives null for a level out of range and, with require_prov set, also for one without usable
// keys, whether not yet provided or already discarded. No error is recorded.
TSRL_QRL_ENC_LEVEL* tsrl_qrl_enc_level_set_get(TSRL_QRL_ENC_LEVEL_SET* els, uint32_t enc_level,
                                               int require_prov) {
  if (enc_level >= kQuicEncLevelNum) return nullptr;
  TSRL_QRL_ENC_LEVEL* el = &els->el[enc_level];
  if (require_prov && !is_prov(el->state)) return nullptr;
  return el;
}

// Three answers: 1 with keys, 0 before any were provided or for a level out of range, -1 once
// discarded. As -1 is also true in a condition, callers must compare with 1 to ask for usable
// keys.
int tsrl_qrl_enc_level_set_have_el(TSRL_QRL_ENC_LEVEL_SET* els, uint32_t enc_level) {
  const TSRL_QRL_ENC_LEVEL* el = tsrl_qrl_enc_level_set_get(els, enc_level, 0);
  if (el == nullptr || el->state == kQrlElStateUnprov) return 0;
  return el->state == kQrlElStateDiscarded ? -1 : 1;
}

// Takes a level from unprovisioned to normal. On success the level owns md, which the discard
// frees; on failure a digest passed in still belongs to the caller. The level keeps the propq
// pointer for later key updates, so the string must outlive it.
int tsrl_qrl_enc_level_set_provide_secret(TSRL_QRL_ENC_LEVEL_SET* els, TSRL_LIB_CTX* libctx,
                                          const char* propq, uint32_t enc_level, uint32_t suite_id,
                                          EVP_MD* md, const unsigned char* secret,
                                          size_t secret_len, unsigned char init_key_phase_bit,
                                          int is_tx) {
  TSRL_QRL_ENC_LEVEL* el = tsrl_qrl_enc_level_set_get(els, enc_level, 0);
  const char* md_name = tsrl_qrl_get_suite_md_name(suite_id);
  if (el == nullptr || md_name == nullptr || init_key_phase_bit > 1 || (is_tx != 0 && is_tx != 1) ||
      (init_key_phase_bit == 1 && enc_level != kQuicEncLevel1Rtt))
    return fail(ERR_R_PASSED_INVALID_ARGUMENT);
  // Initial keys may be replaced, as QUIC needs when a Retry changes the connection ID they derive
  // from. The old keys go at once, so a failure further down leaves the level without any. Other
  // levels accept a secret only once.
  if (enc_level == kQuicEncLevelInitial && el->state == kQrlElStateProvNormal) {
    tsrl_qrl_enc_level_set_discard(els, enc_level);
    el->state = kQrlElStateUnprov;
  }
  if (el->state != kQrlElStateUnprov) return fail(ERR_R_INTERNAL_ERROR);
  // A receiving level keeps epoch e in slot e & 1, so a first phase bit of 1 starts in slot 1. A
  // sending level uses slot 0 for every epoch.
  const size_t init_slot = is_tx ? 0 : init_key_phase_bit;
  const uint32_t hp_key_len = tsrl_qrl_get_suite_hdr_prot_key_len(suite_id);
  // The expansions read a whole digest's length of secret: a short one must not get that far.
  if (hp_key_len == 0 || hp_key_len > kQrlHdrProtKeyStorageLen ||
      secret_len != tsrl_qrl_get_suite_secret_len(suite_id))
    return fail(ERR_R_INTERNAL_ERROR);
  MdPtr own_md;
  if (md == nullptr) {
    own_md.reset(EVP_MD_fetch(libctx, md_name, propq));
    if (own_md == nullptr) return fail(ERR_R_EVP_LIB);
    md = own_md.get();
  }

  // These fields must be set before any derivation: expand() and make_key() read the context,
  // digest and suite from the level.
  el->libctx = libctx;
  el->propq = propq;
  el->md = md;
  el->suite_id = suite_id;
  el->tag_len = tsrl_qrl_get_suite_cipher_tag_len(suite_id);
  el->op_count = 0;
  el->key_epoch = init_key_phase_bit;
  el->is_tx = static_cast<unsigned char>(is_tx);

  tsrl::Wiped<unsigned char, kQrlHdrProtKeyStorageLen> hp_key;
  tsrl::Wiped<unsigned char, kQrlSecretStorageLen> ku1;
  bool slot_set[2] = {false, false};
  // Takes back what has been set up so far and returns 0. The state is still unprovisioned at this
  // point, so the caller may try again. Dropping el->md matters because the digest is not the
  // level's yet.
  auto undo = [&] {
    el->suite_id = 0;
    el->md = nullptr;
    TESSREL_cleanse(el->ku, sizeof(el->ku));
    for (size_t i = 0; i < 2; ++i)
      if (slot_set[i]) free_slot(el, i);
    return 0;
  };
  // The header protection key comes from the first secret alone; key updates leave it unchanged.
  if (!expand(el, secret, kQuicHp, hp_key, hp_key_len)) return undo();
  if (!el_setup_keyslot(els, enc_level, kQrlElStateProvNormal, init_slot, secret, secret_len))
    return undo();
  slot_set[init_slot] = true;
  if (enc_level == kQuicEncLevel1Rtt) {
    if (!expand(el, secret, kQuicKu, ku1, secret_len)) return undo();
    if (is_tx) {
      std::memcpy(el->ku, ku1, secret_len);
    } else {
      // The next epoch's key is ready before the peer's first update.
      if (!el_setup_keyslot(els, enc_level, kQrlElStateProvNormal, !init_slot, ku1, secret_len))
        return undo();
      slot_set[!init_slot] = true;
      // ku stays one step ahead of the slots. With phase bit 0, slot 0 holds epoch 0, slot 1 holds
      // epoch 1 made from ku1, and ku now holds the secret of epoch 2.
      if (!expand(el, ku1, kQuicKu, el->ku, secret_len)) return undo();
    }
  }
  // Set up last, so undo() has no header protector to clean up.
  if (!tsrl_quic_hdr_protector_init(&el->hpr, libctx, propq,
                                    tsrl_qrl_get_suite_hdr_prot_cipher_id(suite_id), hp_key,
                                    hp_key_len))
    return undo();
  el->state = kQrlElStateProvNormal;
  (void)own_md.release();
  return 1;
}

// Moves 1-RTT to the next epoch. Receiving only changes the bookkeeping, while sending replaces
// the key in slot 0 and stays in the normal state.
int tsrl_qrl_enc_level_set_key_update(TSRL_QRL_ENC_LEVEL_SET* els, uint32_t enc_level) {
  TSRL_QRL_ENC_LEVEL* el = get_1rtt(els, enc_level);
  if (el == nullptr) return 0;
  // During an update or cooldown the other slot does not hold the next epoch's key, so a second
  // receive update has to wait for tsrl_qrl_enc_level_set_key_cooldown_done().
  if (el->state != kQrlElStateProvNormal) return fail(ERR_R_INTERNAL_ERROR);
  if (!el->is_tx) {
    // The new epoch's key waits in the other slot already.
    ++el->key_epoch;
    // Both keys stay usable from here on, so late packets of the old epoch can still be decrypted.
    // Going from epoch 0 to 1, slot 1 becomes current and slot 0 keeps the old key.
    el->state = kQrlElStateProvUpdating;
    return 1;
  }
  const size_t secret_len = tsrl_qrl_get_suite_secret_len(el->suite_id);
  tsrl::Wiped<unsigned char, kQrlSecretStorageLen> after_next;
  // ku holds the secret of epoch n + 1 while n is in use. The secret of n + 2 is derived from it
  // now, but stored only after the last step that can fail.
  if (!expand(el, el->ku, kQuicKu, after_next, secret_len)) return 0;
  // The new key is made before the old one goes, so that a failure leaves the level as it was.
  tsrl::Wiped<unsigned char, kQrlIvStorageLen> iv;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> cctx;
  if (!make_key(el, el->ku, secret_len, iv, &cctx)) return 0;
  el_teardown_keyslot(els, enc_level, 0);
  el->cctx[0] = cctx.release();
  std::memcpy(el->iv[0], iv, sizeof(el->iv[0]));
  ++el->key_epoch;
  // The count belongs to one key, so it starts again with the new one.
  el->op_count = 0;
  std::memcpy(el->ku, after_next, secret_len);
  return 1;
}

int tsrl_qrl_enc_level_set_key_update_done(TSRL_QRL_ENC_LEVEL_SET* els, uint32_t enc_level) {
  TSRL_QRL_ENC_LEVEL* el = get_1rtt(els, enc_level);
  if (el == nullptr) return 0;
  // Only a running update has an old key to drop: in the normal state the other slot holds the
  // next epoch's key.
  if (el->state != kQrlElStateProvUpdating) return fail(ERR_R_INTERNAL_ERROR);
  // The old key is in the slot of opposite parity: at epoch 1 that is (1 & 1) ^ 1 = 0. This must
  // precede the state change, because cooldown allows only the current slot and the teardown would
  // then do nothing.
  el_teardown_keyslot(els, enc_level, (el->key_epoch & 1) ^ 1);
  el->state = kQrlElStateProvCooldown;
  return 1;
}

// Prepares the key for the peer's next update and returns to normal. At epoch 1 the empty slot 0
// receives epoch 2 from ku, and ku moves on to epoch 3.
int tsrl_qrl_enc_level_set_key_cooldown_done(TSRL_QRL_ENC_LEVEL_SET* els, uint32_t enc_level) {
  TSRL_QRL_ENC_LEVEL* el = get_1rtt(els, enc_level);
  if (el == nullptr) return 0;
  // A caller may skip the separate step that ends the update; the old key is then dropped here
  // first.
  if (el->state == kQrlElStateProvUpdating &&
      !tsrl_qrl_enc_level_set_key_update_done(els, enc_level))
    return fail(ERR_R_INTERNAL_ERROR);
  if (el->state != kQrlElStateProvCooldown) return fail(ERR_R_INTERNAL_ERROR);
  const size_t slot = (el->key_epoch & 1) ^ 1;
  const size_t secret_len = tsrl_qrl_get_suite_secret_len(el->suite_id);
  // The normal state is passed because the level is still in cooldown, which would refuse this
  // slot.
  if (!el_setup_keyslot(els, enc_level, kQrlElStateProvNormal, slot, el->ku, secret_len)) return 0;
  tsrl::Wiped<unsigned char, kQrlSecretStorageLen> next;
  if (!expand(el, el->ku, kQuicKu, next, secret_len)) {
    // Empties the slot again, so the level is back in plain cooldown with ku unchanged and the
    // call can be repeated.
    free_slot(el, slot);
    return 0;
  }
  std::memcpy(el->ku, next, secret_len);
  el->state = kQrlElStateProvNormal;
  return 1;
}

// Erases the level's keys for good; a repeated call does nothing. A level that never had keys is
// marked discarded as well, and then refuses any secret offered later.
void tsrl_qrl_enc_level_set_discard(TSRL_QRL_ENC_LEVEL_SET* els, uint32_t enc_level) {
  TSRL_QRL_ENC_LEVEL* el = tsrl_qrl_enc_level_set_get(els, enc_level, 0);
  if (el == nullptr || el->state == kQrlElStateDiscarded) return;
  if (is_prov(el->state)) {
    tsrl_quic_hdr_protector_cleanup(&el->hpr);
    TESSREL_cleanse(el->ku, sizeof(el->ku));
    // The state must still be a provisioned one here, or the teardown would skip both slots and
    // leave their keys in memory.
    el_teardown_keyslot(els, enc_level, 0);
    el_teardown_keyslot(els, enc_level, 1);
  }
  EVP_MD_free(el->md);
  el->md = nullptr;
  el->state = kQrlElStateDiscarded;
}

int tsrl_quic_hkdf_extract(TSRL_LIB_CTX* libctx, const char* propq, const EVP_MD* md,
                           const unsigned char* salt, size_t salt_len, const unsigned char* ikm,
                           size_t ikm_len, unsigned char* out, size_t out_len) {
  const char* md_name = EVP_MD_get0_name(md);
  if (md_name == nullptr) return fail(ERR_R_EVP_LIB);
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(libctx, "HKDF", propq));
  if (kdf == nullptr) return fail(ERR_R_EVP_LIB);
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> kctx(EVP_KDF_CTX_new(kdf.get()));
  if (kctx == nullptr) return fail(ERR_R_EVP_LIB);
  int mode = 1;  // extract only
  // Four parameters and the end marker; a further one needs a larger array. The casts only satisfy
  // the constructors' signatures, as the derivation reads these inputs.
  TSRL_PARAM params[5];
  TSRL_PARAM* p = params;
  *p++ = TSRL_PARAM_construct_int("mode", &mode);
  *p++ = TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>(md_name), 0);
  *p++ = TSRL_PARAM_construct_octet_string("salt", const_cast<unsigned char*>(salt), salt_len);
  *p++ = TSRL_PARAM_construct_octet_string("key", const_cast<unsigned char*>(ikm), ikm_len);
  *p = TSRL_PARAM_construct_end();
  if (EVP_KDF_derive(kctx.get(), out, out_len, params) <= 0) return fail(ERR_R_EVP_LIB);
  return 1;
}

// Extracts a common secret from the salt and the connection ID, then expands it once per
// direction. Either output may be null to skip that side. The digest must be kQuicInitialSecretLen
// bytes long, since the expansion reads a whole digest's length from initial.
int tsrl_quic_derive_initial_secrets(TSRL_LIB_CTX* libctx, const char* propq, const EVP_MD* md,
                                     const QUIC_CONN_ID* dst_conn_id, unsigned char* client,
                                     unsigned char* server) {
  // An empty connection ID is accepted; only a null pointer or an excessive length is refused.
  if (dst_conn_id == nullptr || dst_conn_id->id_len > kQuicMaxConnIdLen)
    return fail(ERR_R_PASSED_INVALID_ARGUMENT);
  tsrl::Wiped<unsigned char, kQuicInitialSecretLen> initial;
  if (!tsrl_quic_hkdf_extract(libctx, propq, md, kInitialSalt, sizeof(kInitialSalt),
                              dst_conn_id->id, dst_conn_id->id_len, initial, kQuicInitialSecretLen))
    return 0;
  return (client == nullptr ||
          expand(libctx, propq, md, initial, kClientIn, client, kQuicInitialSecretLen)) &&
         (server == nullptr ||
          expand(libctx, propq, md, initial, kServerIn, server, kQuicInitialSecretLen));
}
