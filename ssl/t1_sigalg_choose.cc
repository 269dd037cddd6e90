// The handshake's signature scheme: the slot that can sign with a scheme, the TLS 1.3 search,
// the defaults when the peer names none, a server's per-slot validity words, the choice of
// scheme and slot, and the check of the scheme the peer signed with.
#include <algorithm>

#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_groups.h"
#include "ssl/ssl_sigalgs.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"
#include "tessrel/ssl.h"
#include "tessrel/x509.h"

namespace {

// Alert numbers handed to ssl_handshake_fatal: 40 when no scheme can be agreed on, 47 when the
// peer's key or scheme breaks the rules, 80 for failures on this side.
constexpr int kAlertHandshakeFailure = 40;
constexpr int kAlertIllegalParameter = 47;
constexpr int kAlertInternalError = 80;
// Validity bits of a certificate slot.
constexpr uint32_t kCertPkeyValid = 0x1;
// The two sign bits are the ones set here: kCertPkeySign for a default or shared scheme,
// kCertPkeyExplicitSign added only when the scheme came from the shared list.
constexpr uint32_t kCertPkeySign = 0x2;
constexpr uint32_t kCertPkeyExplicitSign = 0x100;
// Stands in for kCertPkeyValid when a raw public key was negotiated and the slot holds a private
// key but no certificate.
constexpr uint32_t kCertPkeyRpk = 0x1000;
// Slots of the GOST keys.
constexpr size_t kSlotGost01 = 4;
constexpr size_t kSlotGost12_256 = 5;
constexpr size_t kSlotGost12_512 = 6;
// Certificate flags: strict checking or a Suite B mode.
constexpr uint32_t kCertFlagStrict = 0x1;
// The raw public key value among TLS certificate types, compared with the bytes of the type lists
// and with the negotiated type.
constexpr uint32_t kCertTypeRpk = 2;
// Authentication bits that need a certificate, and the GOST ones.
constexpr uint32_t kAuthWithCert = SSL_aRSA | SSL_aDSS | SSL_aECDSA | SSL_aGOST01 | SSL_aGOST12;
constexpr uint32_t kAuthGost = SSL_aGOST01 | SSL_aGOST12;
// The point conversion form of an uncompressed EC key.
constexpr int kPointUncompressed = 4;

SSL_CTX* ctx_of(SSL_CONNECTION* s) { return s->ssl.ctx; }
bool uses_sigalgs(const SSL_CONNECTION* s) {
  return (s->ssl.method->ssl3_enc->enc_flags & kSslEncFlagSigalgs) != 0;
}
bool has_type(const unsigned char* list, size_t n, unsigned char type) {
  return list != nullptr && std::find(list, list + n, type) != list + n;
}

// This side may use a raw public key: its role's list of certificate types offers one.
bool rpk_enabled(const SSL_CONNECTION* s) {
  return s->server ? has_type(s->server_cert_type, s->server_cert_type_len, kCertTypeRpk)
                   : has_type(s->client_cert_type, s->client_cert_type_len, kCertTypeRpk);
}
// Reads the outcome of the negotiation, where rpk_enabled reads only what this side is willing to
// use.
bool rpk_negotiated(const SSL_CONNECTION* s) {
  return (s->server ? s->ext_server_cert_type : s->ext_client_cert_type) == kCertTypeRpk;
}

// Schemes such as Ed25519 have no separate hash, so a null digest name is passed for them. Only a
// positive answer counts; an error is taken as a no.
bool key_signs_with(SSL_CONNECTION* s, EVP_PKEY* pkey, const TLS_SIGALG_ENTRY* lu) {
  const char* mdname = lu->hash != NID_undef ? OBJ_nid2sn(lu->hash) : nullptr;
  return EVP_PKEY_digestsign_supports_digest(pkey, ctx_of(s)->libctx, mdname, ctx_of(s)->propq) > 0;
}

// The certificate's own signature is one the peer's signature_algorithms_cert allows.
bool cert_sig_allowed(SSL_CONNECTION* s, X509* x) {
  int mdnid = NID_undef, pknid = NID_undef;
  if (x == nullptr || !X509_get_signature_info(x, &mdnid, &pknid, nullptr, nullptr)) return false;
  for (size_t i = 0; i < s->s3.peer_cert_sigalgslen; ++i) {
    const TLS_SIGALG_ENTRY* lu = tls1_lookup_sigalg(ctx_of(s), s->s3.peer_cert_sigalgs[i]);
    // Hash and signature type must match the same entry; a hash from one entry and a type from
    // another don't add up to a match.
    if (lu != nullptr && lu->hash == mdnid && lu->sig == pknid) return true;
  }
  return false;
}

// An RSA-PSS signature needs a key of at least twice the digest plus two bytes
// (RFC 8017 section 9.1.1 with a salt as long as the digest).
bool pss_fits(SSL_CONNECTION* s, const TLS_SIGALG_ENTRY* lu, const EVP_PKEY* pkey) {
  const EVP_MD* md = nullptr;
  if (pkey == nullptr || lu->hash == NID_undef || !tls1_sigalg_digest(ctx_of(s), lu, &md) ||
      md == nullptr)
    return false;
  // SHA-512 gives 64 bytes, so the key needs 2 * 64 + 2 = 130 bytes: a 1024-bit RSA key (128
  // bytes) fails, though it passes for SHA-256, which needs 66.
  const int mdsize = EVP_MD_get_size(md);
  return mdsize > 0 && EVP_PKEY_get_size(pkey) >= 2 * mdsize + 2;
}

bool in_codes(uint16_t code, const uint16_t* list, size_t n) {
  return std::find(list, list + n, code) != list + n;
}

bool hash_weak_for_tls13(const TLS_SIGALG_ENTRY* lu) {
  return lu->hash == NID_SHA1 || lu->hash == NID_SHA224;
}

// With the fatal flag a failed choice ends the handshake; without it nothing is chosen.
int choice_failed(SSL_CONNECTION* s, int fatalerrs, int alert, int reason) {
  // A return of 1 therefore doesn't prove that a scheme was chosen; callers that pass no fatal
  // flag have to look at s3.sigalg, which stays null.
  if (!fatalerrs) return 1;
  ssl_handshake_fatal(s, alert, reason);
  return 0;
}

// The highest of the given GOST slots with a private key, else the first one named.
size_t gost_slot(SSL_CONNECTION* s, std::initializer_list<size_t> slots, size_t fallback) {
  // The order of the list is the priority, so callers name the slots from the highest down.
  for (size_t i : slots)
    if (s->cert->pkeys[i].privatekey != nullptr) return i;
  return fallback;
}

}  // namespace

// An idx of -1 means the scheme's own slot. The slot needs a private key, and a certificate too
// unless raw public keys are enabled; the key must support the scheme's digest, and the
// certificate's signature must suit the peer's certificate list if one was sent.
int tls_slot_usable(SSL_CONNECTION* s, const TLS_SIGALG_ENTRY* lu, int idx) {
  if (idx == -1) idx = lu->sig_idx;
  if (idx < 0 || static_cast<size_t>(idx) >= s->ssl_pkey_num) return 0;
  const CERT_PKEY* cpk = &s->cert->pkeys[idx];
  if (cpk->privatekey == nullptr || (!rpk_enabled(s) && cpk->x509 == nullptr)) return 0;
  if (!key_signs_with(s, cpk->privatekey, lu)) return 0;
  if (s->s3.peer_cert_sigalgs != nullptr && !cert_sig_allowed(s, cpk->x509)) return 0;
  return 1;
}

// With a pkey, the search tests that key and its certificate x; with a null pkey, x is ignored and
// the connection's own slots are tried. The first fit in shared_sigalgs wins, so the order of that
// list is the preference. Nothing is stored, and null means no fit.
const TLS_SIGALG_ENTRY* tls13_find_sigalg(SSL_CONNECTION* s, X509* x, EVP_PKEY* pkey) {
  int curve = -1;
  for (size_t i = 0; i < s->shared_sigalgslen; ++i) {
    const TLS_SIGALG_ENTRY* lu = s->shared_sigalgs[i];
    // TLS 1.3 signs with neither SHA-1, SHA-224, DSA nor PKCS#1 (RFC 8446 section 4.2.3).
    if (hash_weak_for_tls13(lu) || lu->sig == NID_DSA || lu->sig == NID_rsaEncryption) continue;
    // Passes over a scheme whose digest can't be obtained from the context.
    if (!tls1_sigalg_digest(ctx_of(s), lu, nullptr)) continue;
    EVP_PKEY* key = pkey;
    if (pkey != nullptr) {
      size_t idx = 0;
      // The key's type has to lead to the very slot the scheme names, so a key of another type is
      // passed over before its digest support is asked.
      if (ssl_cert_type_by_key(pkey, &idx, ctx_of(s)) == nullptr ||
          idx != static_cast<size_t>(lu->sig_idx) || !key_signs_with(s, pkey, lu))
        continue;
      if (s->s3.peer_cert_sigalgs != nullptr && !cert_sig_allowed(s, x)) continue;
    } else {
      if (!tls_slot_usable(s, lu, lu->sig_idx)) continue;
      key = s->cert->pkeys[lu->sig_idx].privatekey;
    }
    if (lu->sig == NID_id_ecPublicKey) {
      // A scheme that names no curve fits at once; otherwise the key's curve must match. A P-384
      // key skips ecdsa_secp256r1_sha256 and takes ecdsa_secp384r1_sha384 if that is shared.
      if (lu->curve == NID_undef) return lu;
      if (curve == -1) curve = ssl_key_curve_nid(key);
      if (lu->curve == curve) return lu;
      continue;
    }
    if (lu->sig == NID_RSASSA_PSS) {
      if (pss_fits(s, lu, key)) return lu;
      continue;
    }
    return lu;
  }
  return nullptr;
}

// An idx of -1 lets the connection decide: a server goes by the suite's authentication bits, a
// client by its current key. The result can be null, also when the security level refuses the
// default, so callers must test it.
const TLS_SIGALG_ENTRY* tls1_default_sigalg(SSL_CONNECTION* s, int idx) {
  if (idx == -1) {
    if (s->server) {
      const uint32_t auth = s->s3.new_cipher->algorithm_auth;
      // The scan stops at the lowest slot that shares an authentication bit with the suite. If
      // that is slot 4 and the suite allows more than SSL_aGOST01, slots 6, 5 and 4 are tried for
      // a private key; if it is slot 5, slots 6 and 5. With no key found, the slot stays as it
      // was.
      size_t i = 0;
      for (; i < s->ssl_pkey_num; ++i) {
        const SSL_CERT_LOOKUP* clu = ssl_cert_type_by_index(i, ctx_of(s));
        if (clu != nullptr && (clu->amask & auth) != 0) break;
      }
      if (i == s->ssl_pkey_num) return nullptr;
      // A GOST suite may sign with the newest GOST key there is.
      if (i == kSlotGost01 && auth != SSL_aGOST01)
        i = gost_slot(s, {kSlotGost12_512, kSlotGost12_256, kSlotGost01}, kSlotGost01);
      else if (i == kSlotGost12_256)
        i = gost_slot(s, {kSlotGost12_512, kSlotGost12_256}, kSlotGost12_256);
      idx = static_cast<int>(i);
    } else {
      idx = static_cast<int>(ssl_cert_slot_index(s->cert, s->cert->key));
    }
  }
  // Only built-in slots have a default scheme; a provider's slot ends here with null.
  if (idx < 0 || static_cast<size_t>(idx) >= kSslPkeyBuiltinSlots) return nullptr;
  // Slot 0 holds RSA. Only there, and only in versions without signature algorithms, does the
  // legacy RSA scheme apply; the other slots use the default table in those versions too.
  if (uses_sigalgs(s) || idx != 0) {
    const TLS_SIGALG_ENTRY* lu =
        tls1_lookup_sigalg(ctx_of(s), tls1_slot_default_sigalg_code(static_cast<size_t>(idx)));
    if (lu == nullptr || !tls1_sigalg_digest(ctx_of(s), lu, nullptr) ||
        !tls12_sigalg_permitted(s, kSslSecopSigalgSupported, lu))
      return nullptr;
    return lu;
  }
  const TLS_SIGALG_ENTRY* legacy = tls1_legacy_rsa_sigalg();
  return tls12_sigalg_permitted(s, kSslSecopSigalgSupported, legacy) ? legacy : nullptr;
}

// Records the scheme implied by the type of the peer's key. A failure returns 0 and raises no
// alert here.
int tls1_set_peer_default_sigalg(SSL_CONNECTION* s, const EVP_PKEY* pkey) {
  size_t idx = 0;
  if (ssl_cert_type_by_key(pkey, &idx, ctx_of(s)) == nullptr) return 0;
  const TLS_SIGALG_ENTRY* lu = tls1_default_sigalg(s, static_cast<int>(idx));
  if (lu == nullptr) return 0;
  s->s3.peer_sigalg = lu;
  return 1;
}

namespace {

// The validity words of the slots, made when absent; all cleared.
bool clear_valid_flags(SSL_CONNECTION* s) {
  if (s->s3.valid_flags == nullptr) {
    s->s3.valid_flags =
        static_cast<uint32_t*>(TSRL_zalloc(s->ssl_pkey_num * sizeof(*s->s3.valid_flags)));
    // Fresh memory comes zeroed, so only a block kept from an earlier call needs the fill below.
    return s->s3.valid_flags != nullptr;
  }
  std::fill(s->s3.valid_flags, s->s3.valid_flags + s->ssl_pkey_num, 0u);
  return true;
}

}  // namespace

int tls1_process_peer_sigalgs(SSL_CONNECTION* s) {
  // The shared list has to be built first, since the loop below derives the slot flags from it.
  if (!tls1_compute_shared_sigalgs(s) || !clear_valid_flags(s)) return 0;
  const bool tls13 = tsrl_ssl_connection_is_tls13(s);
  for (size_t i = 0; i < s->shared_sigalgslen; ++i) {
    const TLS_SIGALG_ENTRY* lu = s->shared_sigalgs[i];
    // TLS 1.3 doesn't sign handshakes with PKCS#1, so such a shared scheme must not mark the RSA
    // slot as able to sign.
    if (tls13 && lu->sig == NID_rsaEncryption) continue;
    const auto idx = static_cast<size_t>(lu->sig_idx);
    // Several schemes can share a slot; the first one marks it and the later ones find the word
    // already set.
    if (idx < s->ssl_pkey_num && s->s3.valid_flags[idx] == 0 &&
        !ssl_cert_is_disabled(ctx_of(s), idx))
      s->s3.valid_flags[idx] = kCertPkeySign | kCertPkeyExplicitSign;
  }
  return 1;
}

// Must run before the validity bits that tls_choose_sigalg tests are set, because it clears every
// slot's word. Returns 0 only on failure, and once the peer has sent a list, an empty intersection
// is a fatal failure too.
int tls1_set_server_sigalgs(SSL_CONNECTION* s) {
  TSRL_free(s->shared_sigalgs);
  s->shared_sigalgs = nullptr;
  s->shared_sigalgslen = 0;
  if (!clear_valid_flags(s)) return 0;
  if (s->s3.peer_sigalgs == nullptr && s->s3.peer_cert_sigalgs == nullptr) {
    // Without the peer's list each slot may sign with its default, when this side sends it.
    const uint16_t* sent = nullptr;
    // The argument 1 asks for the list this side sends. On a server that is client_sigalgs when
    // set, else conf_sigalgs, else the context's list, with Suite B overriding them all.
    const size_t nsent = tls12_sent_sigalgs(s, 1, &sent);
    for (size_t i = 0; i < s->ssl_pkey_num; ++i) {
      const TLS_SIGALG_ENTRY* lu = tls1_default_sigalg(s, static_cast<int>(i));
      if (lu != nullptr && in_codes(lu->sigalg, sent, nsent)) s->s3.valid_flags[i] = kCertPkeySign;
    }
    return 1;
  }
  if (!tls1_process_peer_sigalgs(s)) {
    ssl_handshake_fatal(s, kAlertInternalError, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  // tls1_compute_shared_sigalgs succeeds with a null list when nothing is in common, so the
  // pointer, not its return value, tells the two cases apart.
  if (s->shared_sigalgs != nullptr) return 1;
  ssl_handshake_fatal(s, kAlertHandshakeFailure, SSL_R_NO_SHARED_SIGNATURE_ALGORITHMS);
  return 0;
}

int tls_choose_sigalg(SSL_CONNECTION* s, int fatalerrs) {
  // Cleared first so that every early return, successful or not, leaves no choice from an earlier
  // handshake behind.
  s->s3.cert = nullptr;
  s->s3.sigalg = nullptr;
  const TLS_SIGALG_ENTRY* lu = nullptr;
  int sig_idx = -1;
  if (tsrl_ssl_connection_is_tls13(s)) {
    lu = tls13_find_sigalg(s, nullptr, nullptr);
    if (lu == nullptr)
      return choice_failed(s, fatalerrs, kAlertHandshakeFailure,
                           SSL_R_NO_SUITABLE_SIGNATURE_ALGORITHM);
  } else {
    const uint32_t auth = s->s3.new_cipher->algorithm_auth;
    // Anonymous and plain PSK suites sign with no certificate, so success without a choice is
    // right here.
    if ((auth & kAuthWithCert) == 0) return 1;
    if (!s->server) {
      const CERT_PKEY* cur = s->cert->key;
      // A client without a usable current key also succeeds with nothing chosen. The index is
      // tested first, so a pointer outside the slots is never dereferenced.
      if (ssl_cert_slot_index(s->cert, cur) >= s->ssl_pkey_num || cur->privatekey == nullptr ||
          (!rpk_enabled(s) && cur->x509 == nullptr))
        return 1;
    }
    if (!uses_sigalgs(s)) {
      lu = tls1_default_sigalg(s, -1);
      if (lu == nullptr)
        return choice_failed(s, fatalerrs, kAlertInternalError,
                             SSL_R_NO_SUITABLE_SIGNATURE_ALGORITHM);
    } else if (s->s3.peer_sigalgs != nullptr) {
      // Suite B ties the scheme to the curve of the ECDSA key.
      int curve = -1;
      // A curve of -1 means no restriction; under Suite B with a P-256 key, only schemes bound to
      // P-256 get through.
      if (tls1_suiteb(s)) curve = ssl_key_curve_nid(s->cert->pkeys[3].privatekey);
      const size_t current = ssl_cert_slot_index(s->cert, s->cert->key);
      // The loop ends at the first scheme that passes every test, so the order of shared_sigalgs
      // decides. A server may pick any slot the suite allows; a client is held to its current one.
      for (size_t i = 0; i < s->shared_sigalgslen && lu == nullptr; ++i) {
        const TLS_SIGALG_ENTRY* cand = s->shared_sigalgs[i];
        const auto slot = static_cast<size_t>(cand->sig_idx);
        if (s->server) {
          const SSL_CERT_LOOKUP* clu = ssl_cert_type_by_index(slot, ctx_of(s));
          if (clu == nullptr || (clu->amask & auth) == 0) continue;
          // An RSA-PSS key cannot decrypt the RSA key exchange.
          if (clu->nid == NID_RSASSA_PSS && (s->s3.new_cipher->algorithm_mkey & SSL_kRSA)) continue;
          const CERT_PKEY* cpk = &s->cert->pkeys[slot];
          const uint32_t need =
              rpk_negotiated(s) && cpk->privatekey != nullptr && cpk->x509 == nullptr
                  ? kCertPkeyRpk
                  : kCertPkeyValid;
          if ((s->s3.valid_flags[slot] & need) == 0) continue;
        } else if (slot != current) {
          continue;
        }
        // The flags tell about the slot as a whole; this asks whether its key and certificate suit
        // this particular scheme.
        if (!tls_slot_usable(s, cand, static_cast<int>(slot))) continue;
        if (cand->sig == NID_RSASSA_PSS && !pss_fits(s, cand, s->cert->pkeys[slot].privatekey))
          continue;
        if (curve == -1 || cand->curve == curve) {
          lu = cand;
          sig_idx = static_cast<int>(slot);
        }
      }
      if (lu == nullptr) {
        // With a GOST suite the default GOST scheme is used even though no shared scheme fitted,
        // but only if the shared list isn't empty.
        if ((auth & kAuthGost) == 0 || s->shared_sigalgslen == 0)
          return choice_failed(s, fatalerrs, kAlertHandshakeFailure,
                               SSL_R_NO_SUITABLE_SIGNATURE_ALGORITHM);
        lu = tls1_default_sigalg(s, -1);
        if (lu == nullptr)
          return choice_failed(s, fatalerrs, kAlertHandshakeFailure,
                               SSL_R_NO_SUITABLE_SIGNATURE_ALGORITHM);
        sig_idx = lu->sig_idx;
      }
    } else {
      lu = tls1_default_sigalg(s, -1);
      if (lu == nullptr)
        return choice_failed(s, fatalerrs, kAlertHandshakeFailure,
                             SSL_R_NO_SUITABLE_SIGNATURE_ALGORITHM);
      const uint16_t* sent = nullptr;
      const size_t nsent = tls12_sent_sigalgs(s, 1, &sent);
      // The peer named no schemes, so the default must at least be one this side lists itself, and
      // its slot must be able to sign with it.
      if (nsent == 0 || !in_codes(lu->sigalg, sent, nsent) || !tls_slot_usable(s, lu, lu->sig_idx))
        return choice_failed(s, fatalerrs, kAlertHandshakeFailure, SSL_R_WRONG_SIGNATURE_TYPE);
    }
  }
  // Still -1 wherever the scheme came from the TLS 1.3 search or from a default outside the GOST
  // case; the scheme's own slot is then the right one.
  if (sig_idx == -1) sig_idx = lu->sig_idx;
  s->s3.sigalg = lu;
  // Points into the slot array and owns nothing. The current key moves to the same slot, which is
  // what a client's later tls1_default_sigalg call with -1 starts from.
  s->s3.cert = &s->cert->pkeys[sig_idx];
  s->cert->key = s->s3.cert;
  return 1;
}

// Returns 1 and records the scheme, 0 after raising a fatal alert, or -1 when the key's type can't
// be determined, with no alert raised here.
int tls12_check_peer_sigalg(SSL_CONNECTION* s, uint16_t sig, EVP_PKEY* pkey) {
  const bool tls13 = tsrl_ssl_connection_is_tls13(s);
  int pkeyid = EVP_PKEY_get_id(pkey);
  if (tls13) {
    if (pkeyid == NID_DSA) {
      ssl_handshake_fatal(s, kAlertIllegalParameter, SSL_R_WRONG_SIGNATURE_TYPE);
      return 0;
    }
    // TLS 1.3 signs with RSA keys only through PSS.
    if (pkeyid == NID_rsaEncryption) pkeyid = NID_RSASSA_PSS;
  }
  const TLS_SIGALG_ENTRY* lu = tls1_lookup_sigalg(ctx_of(s), sig);
  // Keys that exist only in a provider report -1 as their id; the signature type of the scheme
  // then stands in for it.
  if (pkeyid == -1) {
    if (lu == nullptr) return -1;
    pkeyid = lu->sig;
    if (pkeyid == -1) return -1;
  }
  auto wrong = [&](int alert, int reason) {
    ssl_handshake_fatal(s, alert, reason);
    return 0;
  };
  // A plain RSA key may sign with PSS before TLS 1.3 as well, hence the exception. In TLS 1.3 its
  // id was already turned into PSS above, so a PKCS#1 scheme no longer matches.
  if (lu == nullptr || (tls13 && hash_weak_for_tls13(lu)) ||
      (pkeyid != lu->sig && !(lu->sig == NID_RSASSA_PSS && pkeyid == NID_rsaEncryption)))
    return wrong(kAlertIllegalParameter, SSL_R_WRONG_SIGNATURE_TYPE);
  size_t idx = 0;
  // The original id is read again because a TLS 1.3 RSA key now carries the PSS id. Looking up its
  // real type keeps plain RSA keys and PSS-only keys in their own slots.
  const int own_type = EVP_PKEY_get_id(pkey);
  if (!ssl_cert_type_by_nid(pkeyid == NID_RSASSA_PSS ? own_type : pkeyid, &idx, ctx_of(s)) ||
      idx != static_cast<size_t>(lu->sig_idx))
    return wrong(kAlertIllegalParameter, SSL_R_WRONG_SIGNATURE_TYPE);

  if (pkeyid == NID_id_ecPublicKey) {
    if (EVP_PKEY_is_a(pkey, "EC")) {
      const int form = EVP_PKEY_get_ec_point_conv_form(pkey);
      if (form == 0) return wrong(kAlertIllegalParameter, SSL_R_ILLEGAL_POINT_COMPRESSION);
      bool check = true;
      unsigned char format = kTlsPointFormatUncompressed;
      // A compressed key on a prime curve such as P-256 needs the compressed-prime format in the
      // peer's list. In TLS 1.3 a compressed form skips this test, and without a list from the
      // peer no format is refused.
      if (form != kPointUncompressed) {
        if (tls13) {
          check = false;
        } else {
          const int field = EVP_PKEY_get_field_type(pkey);
          if (field == NID_prime_field)
            format = kTlsPointFormatCompressedPrime;
          else if (field == NID_characteristic_two_field)
            format = kTlsPointFormatCompressedChar2;
          else
            return wrong(kAlertIllegalParameter, SSL_R_ILLEGAL_POINT_COMPRESSION);
        }
      }
      if (check && s->ext.peer_ecpointformats != nullptr &&
          !has_type(s->ext.peer_ecpointformats, s->ext.peer_ecpointformats_len, format))
        return wrong(kAlertIllegalParameter, SSL_R_ILLEGAL_POINT_COMPRESSION);
    }
    // Before TLS 1.3 an ECDSA code point fixes the hash but not the curve, so outside Suite B the
    // curve is judged by the group check below instead.
    if ((tls13 || tls1_suiteb(s)) && lu->curve != NID_undef && lu->curve != ssl_key_curve_nid(pkey))
      return wrong(kAlertIllegalParameter, SSL_R_WRONG_CURVE);
    if (!tls13) {
      if (!tls1_group_acceptable(s, tls1_get_group_id(pkey), 1))
        return wrong(kAlertIllegalParameter, SSL_R_WRONG_CURVE);
      if (tls1_suiteb(s) && sig != kTlsSigalgEcdsaP256Sha256 && sig != kTlsSigalgEcdsaP384Sha384)
        return wrong(kAlertHandshakeFailure, SSL_R_WRONG_SIGNATURE_TYPE);
    }
  } else if (tls1_suiteb(s)) {
    // Suite B admits ECDSA alone, so any other key type ends here.
    return wrong(kAlertHandshakeFailure, SSL_R_WRONG_SIGNATURE_TYPE);
  }

  // A scheme this side did not offer passes only as SHA-1 outside strict and Suite B modes.
  const uint16_t* sent = nullptr;
  const size_t nsent = tls12_sent_sigalgs(s, 1, &sent);
  // kCertFlagSuiteB128Los serves as a mask that covers the bits of every Suite B mode, so any of
  // them turns the SHA-1 exception off.
  if (!in_codes(sig, sent, nsent) &&
      (lu->hash != NID_SHA1 || (s->cert->cert_flags & (kCertFlagStrict | kCertFlagSuiteB128Los))))
    return wrong(kAlertHandshakeFailure, SSL_R_WRONG_SIGNATURE_TYPE);
  const EVP_MD* md = nullptr;
  if (!tls1_sigalg_digest(ctx_of(s), lu, &md))
    return wrong(kAlertHandshakeFailure, SSL_R_UNKNOWN_DIGEST);
  const int secbits = tls1_sigalg_secbits(ctx_of(s), lu);
  // The code point in wire order: 0x0403 becomes the bytes 04 and 03.
  unsigned char code[2] = {static_cast<unsigned char>(sig >> 8), static_cast<unsigned char>(sig)};
  // A strength of zero or less is refused before the security callback is asked.
  if (secbits <= 0 || !ssl_security_check(s, kSslSecopSigalgCheck, secbits,
                                          md != nullptr ? EVP_MD_get_type(md) : 0, code))
    return wrong(kAlertHandshakeFailure, SSL_R_WRONG_SIGNATURE_TYPE);
  // Written only after all checks have passed, so a refused scheme never replaces the recorded
  // one.
  s->s3.peer_sigalg = lu;
  return 1;
}
