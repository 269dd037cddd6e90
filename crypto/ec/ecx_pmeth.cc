// The legacy operations of X25519, X448, Ed25519 and Ed448 on a public-key context: key
// generation, X25519 and X448 derivation (RFC 7748 section 6), and one-shot pure Ed25519 and
// Ed448 signing and verification (RFC 8032 sections 5.1 and 5.2). The contexts keep no data.
#include "internal/ecx.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/evp_pkey.h"
#include "tessrel/ec_reasons.h"
#include "tessrel/objects.h"

namespace {

// Context controls.
constexpr int kCtrlMd = 1;
// Accepted by the X25519 and X448 control function; the other two control numbers belong to the
// signing methods.
constexpr int kCtrlPeerKey = 2;
constexpr int kCtrlDigestInit = 7;

// The result is borrowed from the EVP_PKEY and must not be freed. It can be null, which the
// callers check.
const ECX_KEY* legacy_copy(EVP_PKEY* pk) {
  return static_cast<const ECX_KEY*>(evp_pkey_get_legacy(pk));
}

// Shared by the four methods: the id in the method table decides which kind of key is made.
// Generation uses a null library context and a null property query. Once the assignment succeeds,
// pkey owns the key.
int pkey_ecx_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  const int id = ctx->pmeth->pkey_id;
  ECX_KEY* key = tsrl_ecx_key_op(nullptr, nullptr, 0, id, KEY_OP_KEYGEN, nullptr, nullptr);
  if (key == nullptr) return 0;
  // A refused assignment would leave the new key with nobody.
  if (!EVP_PKEY_assign(pkey, id, key)) {
    tsrl_ecx_key_free(key);
    return 0;
  }
  return 1;
}

// Borrowed pointers into the two keys of the context; valid while those keys live, and not to be
// freed.
struct DeriveKeys {
  const unsigned char* priv;
  const unsigned char* peer_pub;
};

// Fills keys only when it returns true. Our side needs a private part, whereas for the peer the
// public bytes are enough. The cases have separate reasons, so a caller can tell an unset key from
// one without a private part.
[[nodiscard]] bool validate_ecx_derive(EVP_PKEY_CTX* ctx, DeriveKeys* keys) {
  if (ctx->pkey == nullptr || ctx->peerkey == nullptr)
    return TSRL_FAIL(false, ERR_LIB_EC, EC_R_KEYS_NOT_SET);
  const ECX_KEY* ecx = legacy_copy(ctx->pkey);
  const ECX_KEY* peer = legacy_copy(ctx->peerkey);
  if (ecx == nullptr || ecx->privkey == nullptr)
    return TSRL_FAIL(false, ERR_LIB_EC, EC_R_INVALID_PRIVATE_KEY);
  if (peer == nullptr) return TSRL_FAIL(false, ERR_LIB_EC, EC_R_INVALID_PEER_KEY);
  keys->priv = ecx->privkey;
  keys->peer_pub = peer->pubkey;
  return true;
}

// The shared secret has the key length; a shorter buffer is refused before anything is
// written into it.
template <size_t Len, int (*Fn)(uint8_t*, const uint8_t*, const uint8_t*)>
int pkey_ecx_derive(EVP_PKEY_CTX* ctx, unsigned char* key, size_t* keylen) {
  // A null output buffer still needs both keys set, because validation comes before the size
  // query. With a buffer, *keylen is its capacity on entry and the secret's length on success;
  // X25519 with a capacity of 31 fails, with 64 it succeeds and leaves 32.
  DeriveKeys keys;
  if (!validate_ecx_derive(ctx, &keys)) return 0;
  if (key != nullptr) {
    if (*keylen < Len) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_BUFFER_TOO_SMALL);
    // An all-zero secret (a peer value of small order) fails without an error entry.
    if (Fn(key, keys.priv, keys.peer_pub) == 0) return 0;
  }
  *keylen = Len;
  return 1;
}

// The peer key control needs no work here, since derivation reads the peer from the context. The
// -2 marks a control that is not supported, as distinct from the 0 of a failure.
int pkey_ecx_ctrl(EVP_PKEY_CTX*, int type, int, void*) { return type == kCtrlPeerKey ? 1 : -2; }

// Answers the controls of the signing methods. Starting a digest operation is accepted with
// nothing to prepare, and naming a digest is accepted only when it amounts to none: a null pointer
// or one of type NID_undef.
int pkey_ecd_ctrl(EVP_PKEY_CTX*, int type, int, void* p2) {
  switch (type) {
    case kCtrlMd: {
      // Only "no digest": these signatures hash the message themselves.
      const auto* md = static_cast<const EVP_MD*>(p2);
      if (md != nullptr && EVP_MD_get_type(md) != NID_undef)
        return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_DIGEST_TYPE);
      return 1;
    }
    case kCtrlDigestInit:
      return 1;
    default:
      return -2;
  }
}

// Follows the digest context to its key context and then to the key. Each missing link gives null,
// so the four callers need a single check, which they report as an invalid key.
const ECX_KEY* signing_key(EVP_MD_CTX* ctx) {
  const EVP_PKEY_CTX* pctx = EVP_MD_CTX_get_pkey_ctx(ctx);
  return pctx != nullptr && pctx->pkey != nullptr ? legacy_copy(pctx->pkey) : nullptr;
}

// Signs the whole message in one call. A null sig asks for the size; otherwise *siglen is the
// capacity on entry and the written length on success. It is not updated when signing fails.
int pkey_ecd_digestsign25519(EVP_MD_CTX* ctx, unsigned char* sig, size_t* siglen,
                             const unsigned char* tbs, size_t tbslen) {
  const ECX_KEY* edkey = signing_key(ctx);
  if (edkey == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_KEY);
  if (sig == nullptr) {
    *siglen = ED25519_SIGSIZE;
    return 1;
  }
  if (*siglen < ED25519_SIGSIZE) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_BUFFER_TOO_SMALL);
  if (tsrl_ed25519_sign(sig, tbs, tbslen, edkey->pubkey, edkey->privkey, 0, 0, 0, nullptr, 0,
                        nullptr, nullptr) == 0)
    return 0;
  *siglen = ED25519_SIGSIZE;
  return 1;
}

// Keeps the same size protocol as the Ed25519 function, but passes the key's own library context
// and property query to the signing routine.
int pkey_ecd_digestsign448(EVP_MD_CTX* ctx, unsigned char* sig, size_t* siglen,
                           const unsigned char* tbs, size_t tbslen) {
  const ECX_KEY* edkey = signing_key(ctx);
  if (edkey == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_KEY);
  if (sig == nullptr) {
    *siglen = ED448_SIGSIZE;
    return 1;
  }
  if (*siglen < ED448_SIGSIZE) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_BUFFER_TOO_SMALL);
  if (tsrl_ed448_sign(edkey->libctx, sig, tbs, tbslen, edkey->pubkey, edkey->privkey, nullptr, 0, 0,
                      edkey->propq) == 0)
    return 0;
  *siglen = ED448_SIGSIZE;
  return 1;
}

int pkey_ecd_digestverify25519(EVP_MD_CTX* ctx, const unsigned char* sig, size_t siglen,
                               const unsigned char* tbs, size_t tbslen) {
  const ECX_KEY* edkey = signing_key(ctx);
  if (edkey == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_KEY);
  // The verify routine is not given the signature length, so this test is what guarantees that it
  // has a full signature to read. A wrong length is an ordinary failed verification, with no error
  // entry.
  if (siglen != ED25519_SIGSIZE) return 0;
  return tsrl_ed25519_verify(tbs, tbslen, sig, edkey->pubkey, 0, 0, 0, nullptr, 0, edkey->libctx,
                             edkey->propq);
}

int pkey_ecd_digestverify448(EVP_MD_CTX* ctx, const unsigned char* sig, size_t siglen,
                             const unsigned char* tbs, size_t tbslen) {
  const ECX_KEY* edkey = signing_key(ctx);
  if (edkey == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_KEY);
  // As for Ed25519, the length is settled here because the call below does not carry it.
  if (siglen != ED448_SIGSIZE) return 0;
  return tsrl_ed448_verify(edkey->libctx, tbs, tbslen, sig, edkey->pubkey, nullptr, 0, 0,
                           edkey->propq);
}

// Builds the table at compile time. Value initialization leaves the operations that are not named
// null, so these methods offer no signing.
constexpr EVP_PKEY_METHOD x_method(int id, int (*derive)(EVP_PKEY_CTX*, unsigned char*, size_t*)) {
  EVP_PKEY_METHOD m{};
  m.pkey_id = id;
  m.keygen = pkey_ecx_keygen;
  m.derive = derive;
  m.ctrl = pkey_ecx_ctrl;
  return m;
}

// The counterpart for signatures: derive stays null. The two function types are taken from the
// fields themselves, so a changed signature in the table shows up as a compile error.
constexpr EVP_PKEY_METHOD ed_method(int id, decltype(EVP_PKEY_METHOD::digestsign) sign,
                                    decltype(EVP_PKEY_METHOD::digestverify) verify) {
  EVP_PKEY_METHOD m{};
  m.pkey_id = id;
  m.flags = EVP_PKEY_FLAG_SIGCTX_CUSTOM;
  m.keygen = pkey_ecx_keygen;
  m.ctrl = pkey_ecd_ctrl;
  m.digestsign = sign;
  m.digestverify = verify;
  return m;
}

// The key length and the primitive are template arguments, so each pair has to match; the
// instantiation then has the plain signature that the table needs.
constexpr EVP_PKEY_METHOD kX25519 =
    x_method(EVP_PKEY_X25519, pkey_ecx_derive<X25519_KEYLEN, tsrl_x25519>);
constexpr EVP_PKEY_METHOD kX448 = x_method(EVP_PKEY_X448, pkey_ecx_derive<X448_KEYLEN, tsrl_x448>);
constexpr EVP_PKEY_METHOD kEd25519 =
    ed_method(EVP_PKEY_ED25519, pkey_ecd_digestsign25519, pkey_ecd_digestverify25519);
constexpr EVP_PKEY_METHOD kEd448 =
    ed_method(EVP_PKEY_ED448, pkey_ecd_digestsign448, pkey_ecd_digestverify448);

}  // namespace

// The accessors return pointers to constants with static lifetime, which a caller must not free or
// change.
const EVP_PKEY_METHOD* tsrl_ecx25519_pkey_method() { return &kX25519; }
const EVP_PKEY_METHOD* tsrl_ecx448_pkey_method() { return &kX448; }
const EVP_PKEY_METHOD* tsrl_ed25519_pkey_method() { return &kEd25519; }
const EVP_PKEY_METHOD* tsrl_ed448_pkey_method() { return &kEd448; }
