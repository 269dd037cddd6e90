// The legacy operations of EC keys on a public-key context: parameter and key generation, ECDSA
// over a digest, and ECDH with an optional ANSI X9.63 key derivation.
#include <cstdlib>
#include <cstring>

#include "ec_local.h"
#include "internal/ec_backend.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/object_ids.h"
#include "internal/scope_exit.h"
#include "tessrel/o_str.h"
#include "tessrel/objects.h"

namespace {

// Context controls.
constexpr int kCtrlMd = 1;
constexpr int kCtrlPeerKey = 2;
constexpr int kCtrlPkcs7Sign = 5;
constexpr int kCtrlDigestInit = 7;
constexpr int kCtrlCmsSign = 11;
constexpr int kCtrlGetMd = 13;
constexpr int kCtrlParamgenCurveNid = 4097;
constexpr int kCtrlParamEnc = 4098;
constexpr int kCtrlEcdhCofactor = 4099;
constexpr int kCtrlKdfType = 4100;
constexpr int kCtrlKdfMd = 4101;
constexpr int kCtrlGetKdfMd = 4102;
constexpr int kCtrlKdfOutlen = 4103;
constexpr int kCtrlGetKdfOutlen = 4104;
constexpr int kCtrlKdfUkm = 4105;
constexpr int kCtrlGetKdfUkm = 4106;

// The derivation types start at 1, so the zeroed context is not yet valid and pkey_ec_init has to
// store kKdfNone itself.
constexpr int kKdfNone = 1;
constexpr int kKdfX963 = 2;

// The digests ECDSA signs with here.
constexpr int kSignDigests[] = {64, 416, 675, 672, 673, 674, 1096, 1097, 1098, 1099, 1143};

// State hung on the public-key context. The group, the cofactor key and the ukm buffer are owned
// and released in pkey_ec_cleanup; the two digest pointers are borrowed and not freed there.
struct EcPkeyCtx {
  EC_GROUP* paramgen_group;
  const EVP_MD* sign_md;
  // A private duplicate of the context's key with the cofactor flag forced on or off. While it is
  // null, derivation uses the context's own key.
  EC_KEY* cofactor_key;
  // -1 follows the key's own flag, 0 forces plain ECDH and 1 forces cofactor ECDH.
  signed char cofactor_mode;
  signed char kdf_type;
  const EVP_MD* kdf_md;
  unsigned char* kdf_ukm;
  uint32_t kdf_ukm_len;
  // Zero until kCtrlKdfOutlen sets it; derivation through the KDF demands a buffer of exactly this
  // length.
  uint32_t kdf_outlen;
};

EcPkeyCtx* data_of(const EVP_PKEY_CTX* ctx) { return static_cast<EcPkeyCtx*>(ctx->data); }
// The key's EC_KEY: its own, or for a provider key its legacy copy.
EC_KEY* key_of(EVP_PKEY* pk) {
  return pk != nullptr ? static_cast<EC_KEY*>(evp_pkey_get_legacy(pk)) : nullptr;
}
// Signing and verifying fall back to SHA-1 when no digest has been set.
int md_nid(const EVP_MD* md) { return md != nullptr ? EVP_MD_get_type(md) : NID_SHA1; }

int pkey_ec_init(EVP_PKEY_CTX* ctx) {
  auto* dctx = static_cast<EcPkeyCtx*>(TSRL_zalloc(sizeof(EcPkeyCtx)));
  if (dctx == nullptr) return 0;
  dctx->cofactor_mode = -1;
  dctx->kdf_type = kKdfNone;
  ctx->data = dctx;
  return 1;
}

// Owned objects are duplicated because each context frees its own in cleanup, while the digest
// pointers are shared. A failure part way leaves what was already copied attached to dst, where
// pkey_ec_cleanup can release it.
int pkey_ec_copy(EVP_PKEY_CTX* dst, const EVP_PKEY_CTX* src) {
  if (!pkey_ec_init(dst)) return 0;
  const EcPkeyCtx* sctx = data_of(src);
  EcPkeyCtx* dctx = data_of(dst);
  if (sctx->paramgen_group != nullptr &&
      (dctx->paramgen_group = EC_GROUP_dup(sctx->paramgen_group)) == nullptr)
    return 0;
  dctx->sign_md = sctx->sign_md;
  if (sctx->cofactor_key != nullptr &&
      (dctx->cofactor_key = EC_KEY_dup(sctx->cofactor_key)) == nullptr)
    return 0;
  dctx->kdf_type = sctx->kdf_type;
  dctx->kdf_md = sctx->kdf_md;
  dctx->kdf_outlen = sctx->kdf_outlen;
  if (sctx->kdf_ukm != nullptr) {
    dctx->kdf_ukm = static_cast<unsigned char*>(TESSREL_memdup(sctx->kdf_ukm, sctx->kdf_ukm_len));
    if (dctx->kdf_ukm == nullptr) return 0;
  }
  dctx->kdf_ukm_len = sctx->kdf_ukm_len;
  return 1;
}

void pkey_ec_cleanup(EVP_PKEY_CTX* ctx) {
  EcPkeyCtx* dctx = data_of(ctx);
  if (dctx == nullptr) return;
  EC_GROUP_free(dctx->paramgen_group);
  EC_KEY_free(dctx->cofactor_key);
  TSRL_free(dctx->kdf_ukm);
  TSRL_free(dctx);
  // Clearing the pointer makes a second cleanup return at the null test.
  ctx->data = nullptr;
}

int pkey_ec_sign(EVP_PKEY_CTX* ctx, unsigned char* sig, size_t* siglen, const unsigned char* tbs,
                 size_t tbslen) {
  EC_KEY* ec = key_of(ctx->pkey);
  const int sig_sz = ECDSA_size(ec);
  if (sig_sz <= 0) return 0;
  // A size query reports the maximum. The DER signature may come out shorter, and a real call
  // stores the actual length.
  if (sig == nullptr) {
    *siglen = static_cast<size_t>(sig_sz);
    return 1;
  }
  // The buffer must hold the maximum even if this signature would be shorter: on a 256-bit order
  // that is 72 bytes.
  if (*siglen < static_cast<size_t>(sig_sz)) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_BUFFER_TOO_SMALL);
  unsigned int sltmp;
  const int ret =
      ECDSA_sign(md_nid(data_of(ctx)->sign_md), tbs, static_cast<int>(tbslen), sig, &sltmp, ec);
  if (ret <= 0) return ret;
  *siglen = sltmp;
  return 1;
}

// Returns -1 when there is no key; otherwise the result of ECDSA_verify passes through, where 1 is
// a valid signature, 0 an invalid one and a negative value an error.
int pkey_ec_verify(EVP_PKEY_CTX* ctx, const unsigned char* sig, size_t siglen,
                   const unsigned char* tbs, size_t tbslen) {
  EC_KEY* ec = key_of(ctx->pkey);
  if (ec == nullptr) return -1;
  return ECDSA_verify(md_nid(data_of(ctx)->sign_md), tbs, static_cast<int>(tbslen), sig,
                      static_cast<int>(siglen), ec);
}

int pkey_ec_derive(EVP_PKEY_CTX* ctx, unsigned char* key, size_t* keylen) {
  const EC_KEY* peer = key_of(ctx->peerkey);
  if (ctx->pkey == nullptr || peer == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_KEYS_NOT_SET);
  const EcPkeyCtx* dctx = data_of(ctx);
  // The duplicate made by the cofactor control takes precedence, so its flag decides how the
  // secret is computed.
  const EC_KEY* eckey = dctx->cofactor_key != nullptr ? dctx->cofactor_key : key_of(ctx->pkey);
  if (key == nullptr) {
    const EC_GROUP* group = eckey != nullptr ? EC_KEY_get0_group(eckey) : nullptr;
    if (group == nullptr) return 0;
    *keylen = static_cast<size_t>(EC_GROUP_get_degree(group) + 7) / 8;
    return 1;
  }
  // A shorter buffer takes the leading bytes of the secret.
  const int ret = ECDH_compute_key(key, *keylen, EC_KEY_get0_public_key(peer), eckey, nullptr);
  if (ret <= 0) return 0;
  *keylen = static_cast<size_t>(ret);
  return 1;
}

// Installed as the derive operation in place of pkey_ec_derive, which it calls directly when no
// KDF is chosen. With one, it computes the raw shared secret into a temporary buffer and expands
// it to kdf_outlen bytes.
int pkey_ec_kdf_derive(EVP_PKEY_CTX* ctx, unsigned char* key, size_t* keylen) {
  const EcPkeyCtx* dctx = data_of(ctx);
  if (dctx->kdf_type == kKdfNone) return pkey_ec_derive(ctx, key, keylen);
  if (key == nullptr) {
    *keylen = dctx->kdf_outlen;
    return 1;
  }
  // The requested length has to equal the configured one; neither a longer nor a shorter buffer is
  // accepted.
  if (*keylen != dctx->kdf_outlen) return 0;
  size_t ktmplen;
  // The size query gives room for the whole secret, since pkey_ec_derive would cut it to fit a
  // smaller buffer and the KDF would then yield a different key.
  if (!pkey_ec_derive(ctx, nullptr, &ktmplen)) return 0;
  auto* ktmp = static_cast<unsigned char*>(TSRL_malloc(ktmplen));
  if (ktmp == nullptr) return 0;
  // The raw secret is wiped on each path out from here, including a failed derivation.
  auto wipe = tsrl::scope_exit([&] { TSRL_clear_free(ktmp, ktmplen); });
  if (!pkey_ec_derive(ctx, ktmp, &ktmplen)) return 0;
  return tsrl_ecdh_kdf_X9_63(key, *keylen, ktmp, ktmplen, dctx->kdf_ukm, dctx->kdf_ukm_len,
                             dctx->kdf_md, ctx->libctx, ctx->propquery);
}

// Sets the mode, or reports it when p1 is -2. A report returns the forced mode if there is one,
// and otherwise 1 or 0 from the key's own flag. A return of -2 means an unusable value or a key
// without a group.
int ecdh_cofactor_ctrl(EVP_PKEY_CTX* ctx, EcPkeyCtx* dctx, int p1) {
  EC_KEY* ec = key_of(ctx->pkey);
  if (p1 == -2) {
    if (dctx->cofactor_mode != -1) return dctx->cofactor_mode;
    return ec != nullptr && (EC_KEY_get_flags(ec) & EC_FLAG_COFACTOR_ECDH) != 0 ? 1 : 0;
  }
  if (p1 < -1 || p1 > 1) return -2;
  dctx->cofactor_mode = static_cast<signed char>(p1);
  // Back to the key's own setting: with the duplicate gone, pkey_ec_derive uses the context's key
  // again.
  if (p1 == -1) {
    EC_KEY_free(dctx->cofactor_key);
    dctx->cofactor_key = nullptr;
    return 1;
  }
  // Forcing a mode works on a duplicate of the legacy EC_KEY, so a key that is not held in that
  // form is refused.
  if (ctx->pkey == nullptr || !evp_pkey_is_legacy(ctx->pkey))
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_UNSUPPORTED);
  const EC_GROUP* group = ec != nullptr ? EC_KEY_get0_group(ec) : nullptr;
  if (group == nullptr) return -2;
  const BIGNUM* cofactor = EC_GROUP_get0_cofactor(group);
  // Cofactor multiplication changes nothing on a curve of cofactor 1.
  if (cofactor != nullptr && BN_is_one(cofactor)) return 1;
  // The flag goes on a duplicate because the original belongs to the context's key, which others
  // may share. A later call reuses the duplicate and only changes its flag.
  if (dctx->cofactor_key == nullptr && (dctx->cofactor_key = EC_KEY_dup(ec)) == nullptr) return 0;
  if (p1 == 1)
    EC_KEY_set_flags(dctx->cofactor_key, EC_FLAG_COFACTOR_ECDH);
  else
    EC_KEY_clear_flags(dctx->cofactor_key, EC_FLAG_COFACTOR_ECDH);
  return 1;
}

bool sign_digest_allowed(const EVP_MD* md) {
  // A null digest maps to 0, which is not in the list, so the control cannot reset the signing
  // digest to null.
  const int nid = md != nullptr ? EVP_MD_get_type(md) : 0;
  for (int allowed : kSignDigests)
    if (nid == allowed) return true;
  return false;
}

// Returns -2 for an unknown control or an unacceptable value, and 0 for a failure that raises an
// error. The get controls write through p2, which must point to a variable of the matching type.
int pkey_ec_ctrl(EVP_PKEY_CTX* ctx, int type, int p1, void* p2) {
  EcPkeyCtx* dctx = data_of(ctx);
  switch (type) {
    case kCtrlParamgenCurveNid: {
      // The new group is built before the old one is freed, so an unknown curve leaves the earlier
      // choice in place.
      EC_GROUP* group = EC_GROUP_new_by_curve_name(p1);
      if (group == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_CURVE);
      EC_GROUP_free(dctx->paramgen_group);
      dctx->paramgen_group = group;
      return 1;
    }
    case kCtrlParamEnc:
      // The encoding is stored in the group itself, so the curve has to be chosen first. Choosing
      // a curve again replaces the group and drops an encoding set earlier.
      if (dctx->paramgen_group == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_NO_PARAMETERS_SET);
      EC_GROUP_set_asn1_flag(dctx->paramgen_group, p1);
      return 1;
    case kCtrlEcdhCofactor:
      return ecdh_cofactor_ctrl(ctx, dctx, p1);
    case kCtrlKdfType:
      if (p1 == -2) return dctx->kdf_type;
      if (p1 != kKdfNone && p1 != kKdfX963) return -2;
      dctx->kdf_type = static_cast<signed char>(p1);
      return 1;
    case kCtrlKdfMd:
      dctx->kdf_md = static_cast<const EVP_MD*>(p2);
      return 1;
    case kCtrlGetKdfMd:
      *static_cast<const EVP_MD**>(p2) = dctx->kdf_md;
      return 1;
    case kCtrlKdfOutlen:
      if (p1 <= 0) return -2;
      dctx->kdf_outlen = static_cast<uint32_t>(p1);
      return 1;
    case kCtrlGetKdfOutlen:
      *static_cast<int*>(p2) = static_cast<int>(dctx->kdf_outlen);
      return 1;
    case kCtrlKdfUkm:
      // The context takes ownership of p2 and frees the buffer it held before, so the caller must
      // not free or reuse it. A null p2 clears the value and forces the length to 0.
      TSRL_free(dctx->kdf_ukm);
      dctx->kdf_ukm = static_cast<unsigned char*>(p2);
      dctx->kdf_ukm_len = p2 != nullptr ? static_cast<uint32_t>(p1) : 0;
      return 1;
    // Lends the buffer, which stays the context's own, and returns its length instead of 1.
    case kCtrlGetKdfUkm:
      *static_cast<unsigned char**>(p2) = dctx->kdf_ukm;
      return static_cast<int>(dctx->kdf_ukm_len);
    case kCtrlMd: {
      const auto* md = static_cast<const EVP_MD*>(p2);
      if (!sign_digest_allowed(md)) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_DIGEST_TYPE);
      dctx->sign_md = md;
      return 1;
    }
    case kCtrlGetMd:
      *static_cast<const EVP_MD**>(p2) = dctx->sign_md;
      return 1;
    // Accepted so that the generic layer can go on; nothing is recorded here.
    case kCtrlPeerKey:
    case kCtrlDigestInit:
    case kCtrlPkcs7Sign:
    case kCtrlCmsSign:
      return 1;
    default:
      return -2;
  }
}

// Tries the NIST name first, such as "P-256", then the object table's short name, such as
// "prime256v1", then its long name.
int curve_nid(const char* name) {
  int nid = EC_curve_nist2nid(name);
  if (nid == NID_undef) nid = OBJ_sn2nid(name);
  if (nid == NID_undef) nid = OBJ_ln2nid(name);
  return nid;
}

// Turns textual options into the typed setters, so values are checked and stored the same way for
// both. An unknown option name gives -2.
int pkey_ec_ctrl_str(EVP_PKEY_CTX* ctx, const char* type, const char* value) {
  if (std::strcmp(type, "ec_paramgen_curve") == 0) {
    const int nid = curve_nid(value);
    if (nid == NID_undef) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_CURVE);
    return EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, nid);
  }
  if (std::strcmp(type, "ec_param_enc") == 0) {
    int param_enc;
    if (std::strcmp(value, "explicit") == 0)
      param_enc = 0;
    else if (std::strcmp(value, "named_curve") == 0)
      param_enc = TSRL_EC_NAMED_CURVE;
    else
      return -2;
    return EVP_PKEY_CTX_set_ec_param_enc(ctx, param_enc);
  }
  if (std::strcmp(type, "ecdh_kdf_md") == 0) {
    const EVP_MD* md = EVP_get_digestbyname(value);
    if (md == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_DIGEST);
    return EVP_PKEY_CTX_set_ecdh_kdf_md(ctx, md);
  }
  // The value is the mode as a decimal number: -1, 0 or 1.
  if (std::strcmp(type, "ecdh_cofactor_mode") == 0)
    return EVP_PKEY_CTX_set_ecdh_cofactor_mode(ctx, std::atoi(value));
  return -2;
}

// Yields a key that holds only the group, with no private or public part.
int pkey_ec_paramgen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  const EcPkeyCtx* dctx = data_of(ctx);
  if (dctx->paramgen_group == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_NO_PARAMETERS_SET);
  EC_KEY* ec = EC_KEY_new();
  if (ec == nullptr) return 0;
  if (!EC_KEY_set_group(ec, dctx->paramgen_group) || !EVP_PKEY_assign(pkey, EVP_PKEY_EC, ec)) {
    // The key is still owned here, whichever of the two calls failed, because a successful
    // assignment is the last step.
    EC_KEY_free(ec);
    return 0;
  }
  return 1;
}

// Parameters come from the context's key if it has one, and only otherwise from the group chosen
// by the curve control.
int pkey_ec_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  const EcPkeyCtx* dctx = data_of(ctx);
  if (ctx->pkey == nullptr && dctx->paramgen_group == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_NO_PARAMETERS_SET);
  EC_KEY* ec = EC_KEY_new();
  if (ec == nullptr) return 0;
  // Assigned before it has parameters because EVP_PKEY_copy_parameters works on pkey, which must
  // already hold an EC key. The local pointer stays usable for generating into the same object.
  if (!EVP_PKEY_assign(pkey, EVP_PKEY_EC, ec)) {
    EC_KEY_free(ec);
    return 0;
  }
  // From here the new key belongs to pkey, which the caller frees on failure.
  const int ok = ctx->pkey != nullptr ? EVP_PKEY_copy_parameters(pkey, ctx->pkey)
                                      : EC_KEY_set_group(ec, dctx->paramgen_group);
  return ok ? EC_KEY_generate_key(ec) : 0;
}

// Built at compile time; the value initialisation leaves operations not named here null.
constexpr EVP_PKEY_METHOD ec_method() {
  EVP_PKEY_METHOD m{};
  m.pkey_id = EVP_PKEY_EC;
  m.init = pkey_ec_init;
  m.copy = pkey_ec_copy;
  m.cleanup = pkey_ec_cleanup;
  m.paramgen = pkey_ec_paramgen;
  m.keygen = pkey_ec_keygen;
  m.sign = pkey_ec_sign;
  m.verify = pkey_ec_verify;
  m.derive = pkey_ec_kdf_derive;
  m.ctrl = pkey_ec_ctrl;
  m.ctrl_str = pkey_ec_ctrl_str;
  return m;
}

constexpr EVP_PKEY_METHOD kEcPkeyMeth = ec_method();

}  // namespace

// The table is a static constant shared by its users, so it must not be freed.
const EVP_PKEY_METHOD* tsrl_ec_pkey_method() { return &kEcPkeyMeth; }
