// DHKEM over P-256, P-384 and P-521 (RFC 9180 section 4.1), base and authenticated modes: the
// sender makes an ephemeral key (from "ikme" when given), the shared secret comes from the
// ECDH outputs and the encoded public keys.
#include <cstring>
#include <memory>

#include "internal/ec_backend.h"
#include "internal/err_raise.h"
#include "internal/hpke_util.h"
#include "internal/mem.h"
#include "internal/prov_kem.h"
#include "internal/provider_ctx.h"
#include "internal/rand.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "providers/implementations/kem/dhkem_engine.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/ec.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"
#include "tessrel/rand.h"

namespace {

// Connects NIST-curve EC keys to the shared DHKEM engine: the static members of Ec check and bind
// keys, make the ephemeral key, run each ECDH and encode public points, and the Dhkem template
// turns them into the dispatch table. Keys enter through set_keys, which selects the suite record
// ctx.info. The later steps take their lengths from that record, so binding has to succeed first.
// Secret lengths are compared with its Nsk and point lengths with its Npk.
constexpr size_t kMaxEncodedPub = 133;
// A P-521 field element takes (521 + 7) / 8 = 66 bytes, so an uncompressed point, one tag byte and
// two coordinates, takes 1 + 2 * 66 = 133.
constexpr size_t kMaxPriv = 66;

// The public point must be present; a private scalar, when there is one, must not be 0 mod n.
int eckey_check(const EC_KEY* key, bool requires_privatekey) {
  const EC_POINT* pub = EC_KEY_get0_public_key(key);
  if (pub == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NOT_A_PUBLIC_KEY);
  const BIGNUM* priv = EC_KEY_get0_private_key(key);
  // A public-only key passes unless its scalar will be used: the recipient's when decapsulating,
  // the authenticating sender's when encapsulating.
  if (priv == nullptr) return requires_privatekey ? 0 : 1;
  BN_CTX* bnctx = BN_CTX_new_ex(tsrl_ec_key_get_libctx(key));
  BIGNUM* rem = BN_new();
  // Registered before the null test, so if only one of the two allocations succeeds it is still
  // released. The remainder is derived from the private scalar and is therefore cleared.
  auto release = tsrl::scope_exit([&] {
    BN_clear_free(rem);
    BN_CTX_free(bnctx);
  });
  if (bnctx == nullptr || rem == nullptr) return 0;
  const BIGNUM* order = EC_GROUP_get0_order(EC_KEY_get0_group(key));
  // With order n, a scalar of n or 2n reduces to 0 and is refused although it is not itself zero;
  // n + 1 reduces to 1 and passes.
  if (!BN_nnmod(rem, priv, order, bnctx)) return 0;
  return BN_is_zero(rem) ? 0 : 1;
}

int tsrl_ec_match_params(const EC_KEY* a, const EC_KEY* b) {
  BN_CTX* bnctx = BN_CTX_new_ex(tsrl_ec_key_get_libctx(a));
  if (bnctx == nullptr) return 0;
  // EC_GROUP_cmp gives 0 for equal groups, 1 for different ones and -1 on error; an error counts
  // as a mismatch here.
  const int cmp = EC_GROUP_cmp(EC_KEY_get0_group(a), EC_KEY_get0_group(b), bnctx);
  BN_CTX_free(bnctx);
  if (cmp != 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISMATCHING_DOMAIN_PARAMETERS);
  return 1;
}

// The uncompressed point of the key into out (at most maxlen bytes); its length, 0 on failure.
size_t ecpubkey_todata(const EC_KEY* key, unsigned char* out, size_t maxlen) {
  const EC_POINT* pub = EC_KEY_get0_public_key(key);
  if (pub == nullptr) return 0;
  // A buffer that is too small makes the encoder return 0, the same value as a missing point, so
  // callers need only compare the result with the expected length. P-256 gives 1 + 2 * 32 = 65.
  return EC_POINT_point2oct(EC_KEY_get0_group(key), pub, POINT_CONVERSION_UNCOMPRESSED, out, maxlen,
                            nullptr);
}

// ECDH of sender's private key and the peer's public key into out, Nsk bytes.
int generate_ecdhkm(const EC_KEY* sender, const EC_KEY* peer, unsigned char* out, size_t maxout,
                    size_t expected) {
  const EC_GROUP* group = EC_KEY_get0_group(sender);
  // Rounded up to whole bytes: degree 256 gives 32, and 521 gives 66, where plain division would
  // give 65 and lose the top bit.
  const size_t secretsz = (static_cast<size_t>(EC_GROUP_get_degree(group)) + 7) / 8;
  if (secretsz != expected || secretsz > maxout)
    return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_BAD_LENGTH, "secretsz invalid");
  BN_CTX* bnctx = BN_CTX_new_ex(tsrl_ec_key_get_libctx(sender));
  if (bnctx == nullptr) return 0;
  // The peer's point is validated before the private scalar is applied to it. The context is freed
  // before the result is tested, so both outcomes release it.
  const int ok = tsrl_ec_key_public_check(peer, bnctx);
  BN_CTX_free(bnctx);
  if (!ok) return 0;
  // With no KDF callback the output is the raw shared x coordinate; the engine's key derivation
  // comes later.
  return ECDH_compute_key(out, secretsz, EC_KEY_get0_public_key(peer), sender, nullptr) > 0;
}

struct Ec {
  using Key = EC_KEY;
  using KeyRef = tsrl::CountedRef<EC_KEY, EC_KEY_up_ref, EC_KEY_free>;
  using KeyPtr = std::unique_ptr<EC_KEY, decltype(&EC_KEY_free)>;
  using Ctx = tsrl::dhkem::KemCtx<Ec>;
  static constexpr size_t kMaxPub = kMaxEncodedPub;
  // Authenticated mode joins two ECDH outputs, so P-521 needs 2 * 66 = 132 bytes.
  static constexpr size_t kMaxDh = 2 * kMaxPriv;
  // The sender's public key is encoded (and checked) before the second ECDH.
  static constexpr bool kAuthPubFirst = true;

  // The key is checked first; a curve without a DHKEM suite gives -2.
  static int set_keys(Ctx& ctx, unsigned int operation, EC_KEY* ec, EC_KEY* auth) {
    if (!eckey_check(ec, operation == EVP_PKEY_OP_DECAPSULATE)) return 0;
    // The curve's NIST name picks the suite. Any result but 1 is passed on unchanged, which keeps
    // "unsupported" (-2) distinct from plain failure (0).
    const int bound =
        ctx.bind_recipient(EC_curve_nid2nist(EC_GROUP_get_curve_name(EC_KEY_get0_group(ec))), ec);
    if (bound != 1) return bound;
    ctx.op = operation;
    if (auth == nullptr) return 1;
    // Both keys must lie on one curve, since each takes part in an ECDH whose output must be Nsk
    // bytes long.
    if (!tsrl_ec_match_params(auth, ec)) return 0;
    if (!eckey_check(auth, operation == EVP_PKEY_OP_ENCAPSULATE)) return 0;
    return ctx.sender_authkey.take(auth) ? 1 : 0;
  }

  static bool dh(const Ctx& ctx, EC_KEY* priv, EC_KEY* peer, unsigned char* out, size_t maxout,
                 size_t* outlen) {
    // maxout is the room left at out, and outlen is written only on success.
    if (!generate_ecdhkm(priv, peer, out, maxout, ctx.info->Nsk)) return false;
    *outlen = ctx.info->Nsk;
    return true;
  }

  static bool auth_pub(const Ctx& ctx, unsigned char* out) {
    // A failed encoding returns 0 and so fails this comparison too. The buffer must hold kMaxPub
    // bytes whatever the curve.
    if (ecpubkey_todata(ctx.sender_authkey.get(), out, kMaxPub) != ctx.info->Npk)
      return TSRL_FAIL_DATA(false, ERR_LIB_PROV, PROV_R_INVALID_KEY,
                            "Invalid sender auth public key");
    return true;
  }

  // The ephemeral key of the recipient's group, from "ikme" or from Nsk private random bytes.
  static KeyPtr ephemeral(Ctx& ctx) {
    KeyPtr key(EC_KEY_new_ex(ctx.libctx, ctx.propq), EC_KEY_free);
    if (key == nullptr || !EC_KEY_set_group(key.get(), EC_KEY_get0_group(ctx.recipient_key.get())))
      return KeyPtr(nullptr, EC_KEY_free);
    unsigned char tmp[kMaxPriv];
    // Set up before tmp is filled, so every later return wipes the random seed.
    auto wipe = tsrl::scope_exit([&] { TESSREL_cleanse(tmp, sizeof tmp); });
    const unsigned char* seed = tmp;
    size_t seedlen = ctx.info->Nsk;
    // Caller-supplied material is used in place, without a copy, and no random bytes are drawn.
    // Otherwise tmp supplies Nsk bytes, 66 for P-521, which just fit.
    if (ctx.ikm.size() > 0) {
      seed = ctx.ikm.data();
      seedlen = ctx.ikm.size();
    } else if (seedlen > sizeof tmp || RAND_priv_bytes_ex(ctx.libctx, tmp, seedlen, 0) <= 0) {
      return KeyPtr(nullptr, EC_KEY_free);
    }
    if (!tsrl_ec_generate_key_dhkem(key.get(), seed, seedlen)) return KeyPtr(nullptr, EC_KEY_free);
    return key;
  }

  static bool encap_pubs(const Ctx& ctx, EC_KEY* ephem, unsigned char* sender,
                         unsigned char* recipient) {
    // Accepts the null that ephemeral() returns on failure, so its result can be passed straight
    // in.
    if (ephem == nullptr) return false;
    const size_t sender_publen = ecpubkey_todata(ephem, sender, kMaxPub);
    const size_t recipient_publen = ecpubkey_todata(ctx.recipient_key.get(), recipient, kMaxPub);
    // Comparing the second length with the first ties both encodings to Npk.
    if (sender_publen != ctx.info->Npk || recipient_publen != sender_publen)
      return TSRL_FAIL_DATA(false, ERR_LIB_PROV, PROV_R_INVALID_KEY, "Invalid public key");
    return true;
  }

  static KeyPtr sender_of(const Ctx& ctx, const unsigned char* enc, size_t enclen) {
    const EC_KEY* recipient = ctx.recipient_key.get();
    // The encoded point names no curve, so the group comes from the recipient's key. The point is
    // validated again when dh() receives this key as the peer.
    KeyPtr spub(EC_KEY_new_ex(tsrl_ec_key_get_libctx(recipient), tsrl_ec_key_get0_propq(recipient)),
                EC_KEY_free);
    if (spub == nullptr || !EC_KEY_set_group(spub.get(), EC_KEY_get0_group(recipient)) ||
        !EC_KEY_oct2key(spub.get(), enc, enclen, nullptr))
      return KeyPtr(nullptr, EC_KEY_free);
    return spub;
  }

  static bool recipient_pub(const Ctx& ctx, unsigned char* out) {
    if (ecpubkey_todata(ctx.recipient_key.get(), out, kMaxPub) != ctx.info->Npk)
      return TSRL_FAIL_DATA(false, ERR_LIB_PROV, PROV_R_INVALID_KEY,
                            "Invalid recipient public key");
    return true;
  }
};

using E = tsrl::dhkem::Dhkem<Ec>;

}  // namespace

const TSRL_DISPATCH tsrl_ec_asym_kem_functions[] = TSRL_DHKEM_TABLE(E);
