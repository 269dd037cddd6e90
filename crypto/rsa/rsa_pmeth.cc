// The legacy key-operation methods of RSA and RSA-PSS keys: the per-context settings record,
// key generation, signing, verification and verify-recover, encryption and decryption, and the
// numeric and text controls that change the settings.
#include <cstdlib>
#include <cstring>

#include "internal/bridge.h"
#include "internal/constant_time.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/object_ids.h"
#include "internal/rsa.h"
#include "tessrel/crypto.h"
#include "tessrel/o_str.h"
#include "tessrel/objects.h"
#include "tessrel/rsa.h"

namespace {

// Carries out the legacy RSA operations behind two constant method tables, one for RSA and one for
// RSA-PSS, which share most callbacks. Init hangs an RsaPkeyCtx on ctx->data, the numeric and text
// controls change it, and the key operations read it. Padding mode and digest are checked against
// each other whichever is set first, so the order of the controls matters. For a restricted PSS
// key, pkey_pss_init has to run before the signing controls, because it loads the limits they
// enforce. Paddings applied or checked here pass through one work buffer in the record.
constexpr int kOpSigVer = EVP_PKEY_OP_SIGN | EVP_PKEY_OP_VERIFY;
constexpr int kOpCrypt = EVP_PKEY_OP_ENCRYPT | EVP_PKEY_OP_DECRYPT;
constexpr int kDefaultBits = 2048;
constexpr int kMinBits = 512;
constexpr int kDefaultPrimes = 2;
// Marks min_saltlen as unset. It has to be negative, because a minimum of 0 is still a
// restriction.
constexpr int kUnrestricted = -1;

// Control commands.
enum : int {
  kCtrlMd = 1,
  kCtrlPeerKey = 2,
  kCtrlPkcs7Encrypt = 3,
  kCtrlPkcs7Decrypt = 4,
  kCtrlPkcs7Sign = 5,
  kCtrlDigestInit = 7,
  kCtrlCmsEncrypt = 9,
  kCtrlCmsDecrypt = 10,
  kCtrlCmsSign = 11,
  kCtrlGetMd = 13,
  kCtrlPadding = 0x1001,
  kCtrlPssSaltlen = 0x1002,
  kCtrlKeygenBits = 0x1003,
  kCtrlKeygenPubexp = 0x1004,
  kCtrlMgf1Md = 0x1005,
  kCtrlGetPadding = 0x1006,
  kCtrlGetPssSaltlen = 0x1007,
  kCtrlGetMgf1Md = 0x1008,
  kCtrlOaepMd = 0x1009,
  kCtrlOaepLabel = 0x100A,
  kCtrlGetOaepMd = 0x100B,
  kCtrlGetOaepLabel = 0x100C,
  kCtrlKeygenPrimes = 0x100D,
  kCtrlImplicitRejection = 0x100E,
};

// Settings of one context, living from pkey_rsa_init to pkey_rsa_cleanup. The zeroing allocation
// starts the pointers as null, and set_defaults fills the fields whose default is not zero. A new
// owned pointer needs handling in both pkey_rsa_copy and pkey_rsa_cleanup.
struct RsaPkeyCtx {
  int nbits;
  // Owned. Null until a control supplies an exponent or key generation falls back to RSA_F4
  // (65537).
  BIGNUM* pub_exp;
  int primes;
  // Backs ctx->keygen_info, so the progress numbers live exactly as long as this record.
  int gentmp[2];
  int pad_mode;
  // Not owned. Doubles as signature digest and OAEP digest; when null, signing hands its input
  // straight to the padding.
  const EVP_MD* md;
  const EVP_MD* mgf1md;
  // Either a byte count or one of the negative RSA_PSS_SALTLEN markers.
  int saltlen;
  // kUnrestricted, or the minimum that pkey_pss_init took from the key. Any other value than
  // kUnrestricted also pins the digest and the MGF1 digest.
  int min_saltlen;
  unsigned char* tbuf;
  size_t tbuf_len;
  // Owned copy; a null label goes with length 0.
  unsigned char* oaep_label;
  size_t oaep_labellen;
  // Read only by PKCS#1 v1.5 decryption, where zero selects the mode without implicit rejection.
  int implicit_rejection;
};

RsaPkeyCtx* rctx_of(const EVP_PKEY_CTX* ctx) { return static_cast<RsaPkeyCtx*>(ctx->data); }
RSA* rsa_of(const EVP_PKEY_CTX* ctx) { return static_cast<RSA*>(ctx->pkey->legacy_key); }
// Judged by the method table and not by the key, so it also works during key generation, when
// there is no key yet.
bool is_pss(const EVP_PKEY_CTX* ctx) { return ctx->pmeth->pkey_id == EVP_PKEY_RSA_PSS; }
bool restricted(const RsaPkeyCtx* r) { return r->min_saltlen != kUnrestricted; }

// The work buffer, RSA_size bytes, made on first need and kept.
bool setup_tbuf(RsaPkeyCtx* r, const RSA* rsa) {
  // The buffer keeps the size of the key it was first made for, so a context has to stay with one
  // key size once this has run.
  if (r->tbuf != nullptr) return true;
  const size_t n = static_cast<size_t>(RSA_size(rsa));
  if ((r->tbuf = static_cast<unsigned char*>(TSRL_malloc(n))) == nullptr) return false;
  r->tbuf_len = n;
  return true;
}

// The digests a signature or OAEP padding takes: MD2, MD5, SHA-1, MDC2, MD5+SHA-1, RIPEMD-160,
// MD4, SHA-224, SHA-256, SHA-384, SHA-512, SHA-512/224, SHA-512/256 and the four SHA-3 digests.
constexpr int kPaddingDigests[] = {3,   4,   64,   95,   114,  117,  257,  672, 673,
                                   674, 675, 1094, 1095, 1096, 1097, 1098, 1099};

// A null digest passes, which lets the padding be chosen before the digest. With a digest set, raw
// padding is refused outright, X9.31 needs a digest that has a hash identifier, and the other
// modes use the table above.
bool check_padding_md(const EVP_MD* md, int padding) {
  if (md == nullptr) return true;
  const int nid = EVP_MD_get_type(md);
  if (padding == RSA_NO_PADDING) return TSRL_FAIL(false, ERR_LIB_RSA, RSA_R_INVALID_PADDING_MODE);
  if (padding == RSA_X931_PADDING) {
    if (RSA_X931_hash_id(nid) == -1)
      return TSRL_FAIL(false, ERR_LIB_RSA, RSA_R_INVALID_X931_DIGEST);
    return true;
  }
  for (int allowed : kPaddingDigests)
    if (allowed == nid) return true;
  return TSRL_FAIL(false, ERR_LIB_RSA, RSA_R_INVALID_DIGEST);
}

// An RSA-PSS context starts in PSS padding because ctrl_padding accepts no other mode for it.
void set_defaults(RsaPkeyCtx* r, bool pss) {
  r->nbits = kDefaultBits;
  r->primes = kDefaultPrimes;
  r->pad_mode = pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING;
  r->saltlen = RSA_PSS_SALTLEN_AUTO;
  r->min_saltlen = kUnrestricted;
  r->implicit_rejection = 1;
}

// The defaults depend on ctx->pmeth, so the method must be set on the context before this runs. If
// the allocation fails, ctx->data is left untouched.
int pkey_rsa_init(EVP_PKEY_CTX* ctx) {
  auto* r = static_cast<RsaPkeyCtx*>(TSRL_zalloc(sizeof(RsaPkeyCtx)));
  if (r == nullptr) return 0;
  set_defaults(r, is_pss(ctx));
  ctx->data = r;
  // Points into this record, so a duplicated context needs its own pointer; pkey_rsa_copy gets one
  // by calling this function.
  ctx->keygen_info = r->gentmp;
  ctx->keygen_info_count = 2;
  return 1;
}

// Every setting is copied, the PSS restrictions and the prime count included, so that a
// duplicated context keeps what the source allowed.
int pkey_rsa_copy(EVP_PKEY_CTX* dst, const EVP_PKEY_CTX* src) {
  // Init goes first so that dst has its own zeroed record. If a later duplication fails, the
  // pointers not yet filled are still null and pkey_rsa_cleanup can release the record as it
  // stands. The work buffer is not copied; dst makes its own on first need.
  if (!pkey_rsa_init(dst)) return 0;
  const RsaPkeyCtx* s = rctx_of(src);
  RsaPkeyCtx* d = rctx_of(dst);
  d->nbits = s->nbits;
  if (s->pub_exp != nullptr && (d->pub_exp = BN_dup(s->pub_exp)) == nullptr) return 0;
  d->primes = s->primes;
  d->pad_mode = s->pad_mode;
  d->md = s->md;
  d->mgf1md = s->mgf1md;
  d->saltlen = s->saltlen;
  d->min_saltlen = s->min_saltlen;
  d->implicit_rejection = s->implicit_rejection;
  if (s->oaep_label != nullptr) {
    if ((d->oaep_label =
             static_cast<unsigned char*>(TSRL_memdup(s->oaep_label, s->oaep_labellen))) == nullptr)
      return 0;
    d->oaep_labellen = s->oaep_labellen;
  }
  return 1;
}

// The work buffer can hold decrypted or padded data, so it is wiped before release, as is the
// label. Resetting ctx->data makes a second call return early.
void pkey_rsa_cleanup(EVP_PKEY_CTX* ctx) {
  RsaPkeyCtx* r = rctx_of(ctx);
  if (r == nullptr) return;
  BN_free(r->pub_exp);
  TSRL_clear_free(r->tbuf, r->tbuf_len);
  TSRL_clear_free(r->oaep_label, r->oaep_labellen);
  TSRL_free(r);
  ctx->data = nullptr;
}

// Progress of the number generation, handed on to the context's callback.
int keygen_progress(int a, int b, BN_GENCB* gcb) {
  auto* ctx = static_cast<EVP_PKEY_CTX*>(BN_GENCB_get_arg(gcb));
  // Stored before the call because the callback receives only ctx and finds the progress in
  // keygen_info.
  ctx->keygen_info[0] = a;
  ctx->keygen_info[1] = b;
  return tsrl::bridge::call(ctx->pkey_gencb, ctx);
}

// Generates the key, attaches PSS restrictions if some were configured, and hands the RSA object
// to pkey last. Until EVP_PKEY_assign succeeds the object belongs to this function, so each
// failure path after RSA_new frees it.
int pkey_rsa_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  RsaPkeyCtx* r = rctx_of(ctx);
  // The fallback exponent is stored in the record, so a later generation with the same context
  // finds it already set.
  if (r->pub_exp == nullptr) {
    if ((r->pub_exp = BN_new()) == nullptr || !BN_set_word(r->pub_exp, RSA_F4)) return 0;
  }
  RSA* rsa = RSA_new();
  if (rsa == nullptr) return 0;
  BN_GENCB* pcb = nullptr;
  if (ctx->pkey_gencb != nullptr) {
    if ((pcb = BN_GENCB_new()) == nullptr) {
      RSA_free(rsa);
      return 0;
    }
    BN_GENCB_set(pcb, keygen_progress, ctx);
  }
  const int ret = RSA_generate_multi_prime_key(rsa, r->nbits, r->primes, r->pub_exp, pcb);
  BN_GENCB_free(pcb);
  // With no digest, MGF1 digest or salt length chosen, the key stays unrestricted. Choosing any
  // one of them creates a full parameter set, in which a salt length still at AUTO becomes a
  // minimum of 0: setting only SHA-256 gives a key bound to SHA-256 with minimum salt 0.
  if (ret > 0 && is_pss(ctx) &&
      (r->md != nullptr || r->mgf1md != nullptr || r->saltlen != RSA_PSS_SALTLEN_AUTO)) {
    RSA_PSS_PARAMS* pss = tsrl_rsa_pss_params_create(
        r->md, r->mgf1md, r->saltlen == RSA_PSS_SALTLEN_AUTO ? 0 : r->saltlen);
    if (pss == nullptr || !tsrl_rsa_set0_pss_params(rsa, pss)) {
      // By the set0 convention rsa owns pss only after success, so here it is released separately.
      RSA_PSS_PARAMS_free(pss);
      RSA_free(rsa);
      return 0;
    }
  }
  // A key that could not be attached is no success.
  if (ret <= 0 || !EVP_PKEY_assign(pkey, ctx->pmeth->pkey_id, rsa)) {
    RSA_free(rsa);
    return 0;
  }
  return ret;
}

// Serves as both sign_init and verify_init of the RSA-PSS method. A key without parameters leaves
// the record unrestricted; otherwise its digest, MGF1 digest and minimum salt length replace the
// settings in the record.
int pkey_pss_init(EVP_PKEY_CTX* ctx) {
  if (!is_pss(ctx)) return 0;
  RSA* rsa = rsa_of(ctx);
  if (rsa->pss == nullptr) return 1;
  const EVP_MD* md = nullptr;
  const EVP_MD* mgf1md = nullptr;
  int min_saltlen = 0;
  if (!tsrl_rsa_pss_get_param(rsa->pss, &md, &mgf1md, &min_saltlen)) return 0;
  const int mdsize = EVP_MD_get_size(md);
  if (mdsize <= 0) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_INVALID_DIGEST_LENGTH);
  // For a 2048-bit key and SHA-256 the bound is 256 - 32 = 224. The PSS block is one bit shorter
  // than the modulus, so a 2049-bit key of 257 bytes has only 256 bytes for it, and the decrement
  // brings 225 back to 224.
  int max_saltlen = RSA_size(rsa) - mdsize;
  if ((RSA_bits(rsa) & 0x7) == 1) max_saltlen--;
  if (min_saltlen > max_saltlen) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_INVALID_SALT_LENGTH);
  RsaPkeyCtx* r = rctx_of(ctx);
  // The key's minimum also becomes the salt length in use, replacing AUTO; ctrl_saltlen refuses
  // explicit lengths below it afterwards.
  r->min_saltlen = r->saltlen = min_saltlen;
  r->md = md;
  r->mgf1md = mgf1md;
  return 1;
}

// Picks the scheme by digest first and padding mode second. With a digest set, tbs must be exactly
// one digest long. Each branch leaves the signature length in ret, those that report it through
// sltmp by copying it over, so that *siglen is written in one place.
int pkey_rsa_sign(EVP_PKEY_CTX* ctx, unsigned char* sig, size_t* siglen, const unsigned char* tbs,
                  size_t tbslen) {
  RsaPkeyCtx* r = rctx_of(ctx);
  RSA* rsa = rsa_of(ctx);
  const int itbslen = static_cast<int>(tbslen);
  int ret = 0;
  if (r->md == nullptr) {
    ret = RSA_private_encrypt(itbslen, tbs, sig, rsa, r->pad_mode);
  } else {
    if (tbslen != static_cast<size_t>(EVP_MD_get_size(r->md)))
      return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_INVALID_DIGEST_LENGTH);
    const int nid = EVP_MD_get_type(r->md);
    unsigned int sltmp = 0;
    // MDC2 is signed as an ASN.1 OCTET STRING under PKCS#1 padding only. The test has to precede
    // the padding branches, or RSA_sign would take the digest instead.
    if (nid == NID_MDC2) {
      if (r->pad_mode != RSA_PKCS1_PADDING) return -1;
      ret = RSA_sign_ASN1_OCTET_STRING(0, tbs, static_cast<unsigned>(tbslen), sig, &sltmp, rsa);
      if (ret <= 0) return ret;
      ret = static_cast<int>(sltmp);
    } else if (r->pad_mode == RSA_X931_PADDING) {
      // The block is the digest plus one identifier byte, so a 32-byte digest needs a modulus of
      // at least 33 bytes. This check also keeps the copy below inside the work buffer.
      if (static_cast<size_t>(RSA_size(rsa)) < tbslen + 1)
        return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_KEY_SIZE_TOO_SMALL);
      if (!setup_tbuf(r, rsa)) return TSRL_FAIL(-1, ERR_LIB_RSA, ERR_R_RSA_LIB);
      std::memcpy(r->tbuf, tbs, tbslen);
      r->tbuf[tbslen] = static_cast<unsigned char>(RSA_X931_hash_id(nid));
      ret = RSA_private_encrypt(itbslen + 1, r->tbuf, sig, rsa, r->pad_mode);
    } else if (r->pad_mode == RSA_PKCS1_PADDING) {
      ret = RSA_sign(nid, tbs, static_cast<unsigned>(tbslen), sig, &sltmp, rsa);
      if (ret <= 0) return ret;
      ret = static_cast<int>(sltmp);
    } else if (r->pad_mode == RSA_PKCS1_PSS_PADDING) {
      if (!setup_tbuf(r, rsa)) return -1;
      if (!RSA_padding_add_PKCS1_PSS_mgf1(rsa, r->tbuf, tbs, r->md, r->mgf1md, r->saltlen))
        return -1;
      // The PSS block already fills the modulus length, so the private operation must add no
      // padding of its own.
      ret = RSA_private_encrypt(RSA_size(rsa), r->tbuf, sig, rsa, RSA_NO_PADDING);
    } else {
      return -1;
    }
  }
  if (ret < 0) return ret;
  *siglen = static_cast<size_t>(ret);
  return 1;
}

// Gives back the digest held in a signature. PSS ends in the -1 branch, since a digest cannot be
// recovered from a PSS signature. For X9.31, rout may be null: pkey_rsa_verify relies on that and
// reads the digest from the work buffer afterwards.
int pkey_rsa_verifyrecover(EVP_PKEY_CTX* ctx, unsigned char* rout, size_t* routlen,
                           const unsigned char* sig, size_t siglen) {
  RsaPkeyCtx* r = rctx_of(ctx);
  RSA* rsa = rsa_of(ctx);
  const int isiglen = static_cast<int>(siglen);
  int ret = 0;
  if (r->md == nullptr) {
    ret = RSA_public_decrypt(isiglen, sig, rout, rsa, r->pad_mode);
  } else if (r->pad_mode == RSA_X931_PADDING) {
    if (!setup_tbuf(r, rsa)) return -1;
    ret = RSA_public_decrypt(isiglen, sig, r->tbuf, rsa, RSA_X931_PADDING);
    if (ret <= 0) return 0;
    // The last byte is the hash identifier that pkey_rsa_sign appended. For a 32-byte digest ret
    // drops from 33 to 32, and tbuf[32] is the identifier to compare.
    ret--;
    if (r->tbuf[ret] != RSA_X931_hash_id(EVP_MD_get_type(r->md)))
      return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_ALGORITHM_MISMATCH);
    if (ret != EVP_MD_get_size(r->md))
      return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_INVALID_DIGEST_LENGTH);
    if (rout != nullptr) std::memcpy(rout, r->tbuf, static_cast<size_t>(ret));
  } else if (r->pad_mode == RSA_PKCS1_PADDING) {
    size_t sltmp = 0;
    // No expected digest is passed; the recovered one goes to rout and its length to sltmp.
    if (tsrl_rsa_verify(EVP_MD_get_type(r->md), nullptr, 0, rout, &sltmp, sig, siglen, rsa) <= 0)
      return 0;
    ret = static_cast<int>(sltmp);
  } else {
    return -1;
  }
  if (ret < 0) return ret;
  *routlen = static_cast<size_t>(ret);
  return 1;
}

// With a digest set, PKCS#1 and PSS return the library's verdict directly. X9.31 and the case
// without a digest leave the recovered bytes in the work buffer and their count in rslen, then
// meet at the comparison at the end. A signature that cannot be opened there gives 0, while a
// wrong digest length or an unsupported mode gives -1.
int pkey_rsa_verify(EVP_PKEY_CTX* ctx, const unsigned char* sig, size_t siglen,
                    const unsigned char* tbs, size_t tbslen) {
  RsaPkeyCtx* r = rctx_of(ctx);
  RSA* rsa = rsa_of(ctx);
  size_t rslen = 0;
  if (r->md != nullptr) {
    if (r->pad_mode == RSA_PKCS1_PADDING)
      return RSA_verify(EVP_MD_get_type(r->md), tbs, static_cast<unsigned>(tbslen), sig,
                        static_cast<unsigned>(siglen), rsa);
    if (tbslen != static_cast<size_t>(EVP_MD_get_size(r->md)))
      return TSRL_FAIL(-1, ERR_LIB_RSA, RSA_R_INVALID_DIGEST_LENGTH);
    if (r->pad_mode == RSA_X931_PADDING) {
      if (pkey_rsa_verifyrecover(ctx, nullptr, &rslen, sig, siglen) <= 0) return 0;
    } else if (r->pad_mode == RSA_PKCS1_PSS_PADDING) {
      if (!setup_tbuf(r, rsa)) return -1;
      const int ret =
          RSA_public_decrypt(static_cast<int>(siglen), sig, r->tbuf, rsa, RSA_NO_PADDING);
      if (ret <= 0) return 0;
      return RSA_verify_PKCS1_PSS_mgf1(rsa, tbs, r->md, r->mgf1md, r->tbuf, r->saltlen) > 0 ? 1 : 0;
    } else {
      return -1;
    }
  } else {
    if (!setup_tbuf(r, rsa)) return -1;
    const int ret = RSA_public_decrypt(static_cast<int>(siglen), sig, r->tbuf, rsa, r->pad_mode);
    if (ret <= 0) return 0;
    rslen = static_cast<size_t>(ret);
  }
  // The lengths are compared first, so the byte comparison cannot read past the end of tbs.
  return rslen == tbslen && CRYPTO_memcmp(tbs, r->tbuf, rslen) == 0 ? 1 : 0;
}

// OAEP is padded here because its label and two digests have to be passed explicitly; the
// resulting block spans the whole modulus and is encrypted raw. Other modes leave the padding to
// RSA_public_encrypt.
int pkey_rsa_encrypt(EVP_PKEY_CTX* ctx, unsigned char* out, size_t* outlen, const unsigned char* in,
                     size_t inlen) {
  RsaPkeyCtx* r = rctx_of(ctx);
  RSA* rsa = rsa_of(ctx);
  int ret = 0;
  if (r->pad_mode == RSA_PKCS1_OAEP_PADDING) {
    const int klen = RSA_size(rsa);
    if (!setup_tbuf(r, rsa)) return -1;
    if (!RSA_padding_add_PKCS1_OAEP_mgf1(r->tbuf, klen, in, static_cast<int>(inlen), r->oaep_label,
                                         static_cast<int>(r->oaep_labellen), r->md, r->mgf1md))
      return -1;
    ret = RSA_public_encrypt(klen, r->tbuf, out, rsa, RSA_NO_PADDING);
  } else {
    ret = RSA_public_encrypt(static_cast<int>(inlen), in, out, rsa, r->pad_mode);
  }
  if (ret < 0) return ret;
  *outlen = static_cast<size_t>(ret);
  return 1;
}

// OAEP is undone in two steps, a raw decryption into the work buffer and then the padding check
// that writes to out. Other modes do both in one RSA_private_decrypt call.
int pkey_rsa_decrypt(EVP_PKEY_CTX* ctx, unsigned char* out, size_t* outlen, const unsigned char* in,
                     size_t inlen) {
  RsaPkeyCtx* r = rctx_of(ctx);
  RSA* rsa = rsa_of(ctx);
  int ret = 0;
  if (r->pad_mode == RSA_PKCS1_OAEP_PADDING) {
    if (!setup_tbuf(r, rsa)) return -1;
    ret = RSA_private_decrypt(static_cast<int>(inlen), in, r->tbuf, rsa, RSA_NO_PADDING);
    if (ret <= 0) return ret;
    // A raw decryption yields the full modulus length, so ret serves as output limit, block length
    // and modulus length at once.
    ret = RSA_padding_check_PKCS1_OAEP_mgf1(out, ret, r->tbuf, ret, ret, r->oaep_label,
                                            static_cast<int>(r->oaep_labellen), r->md, r->mgf1md);
  } else {
    // The record keeps plain PKCS#1 as its mode, so the padding getter still reports that; the
    // variant is chosen for this call alone.
    const int mode = r->pad_mode == RSA_PKCS1_PADDING && r->implicit_rejection == 0
                         ? RSA_PKCS1_NO_IMPLICIT_REJECT_PADDING
                         : r->pad_mode;
    ret = RSA_private_decrypt(static_cast<int>(inlen), in, out, rsa, mode);
  }
  // The length and the result are chosen with masks: whether the padding held is secret.
  const size_t neg = tsrl::ct::int_neg_mask(ret) != 0u ? ~size_t{0} : 0;
  *outlen = tsrl::ct::select<size_t>(neg, *outlen, static_cast<size_t>(ret));
  // A ret of 40 stores length 40 and returns 1, while -1 leaves *outlen as it was and returns -1.
  // Zero counts as success, because an empty message is a valid plaintext.
  return static_cast<int>(
      tsrl::ct::select<unsigned>(tsrl::ct::int_neg_mask(ret), static_cast<unsigned>(ret), 1u));
}

// Null maps to NID_undef, so two unset digests compare as equal.
int md_nid(const EVP_MD* md) { return md != nullptr ? EVP_MD_get_type(md) : NID_undef; }

// For a restricted key with minimum 32 and a 32-byte digest, an explicit 20 is refused with 0,
// while 32 and the DIGEST marker are stored.
int ctrl_saltlen(EVP_PKEY_CTX* ctx, RsaPkeyCtx* r, int p1) {
  // RSA_PSS_SALTLEN_MAX is the lowest marker accepted; anything below it is no known setting.
  if (p1 < RSA_PSS_SALTLEN_MAX) return -2;
  if (restricted(r)) {
    // AUTO in verification takes the salt length from the signature itself, which would bypass the
    // key's minimum.
    if (p1 == RSA_PSS_SALTLEN_AUTO && (ctx->operation & EVP_PKEY_OP_VERIFY) != 0)
      return TSRL_FAIL(-2, ERR_LIB_RSA, RSA_R_INVALID_PSS_SALTLEN);
    const int mdsize = r->md != nullptr ? EVP_MD_get_size(r->md) : 0;
    if (mdsize <= 0) return TSRL_FAIL(-2, ERR_LIB_RSA, RSA_R_INVALID_DIGEST_LENGTH);
    if ((p1 == RSA_PSS_SALTLEN_DIGEST && mdsize < r->min_saltlen) ||
        (p1 >= 0 && p1 < r->min_saltlen))
      return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_PSS_SALTLEN_TOO_SMALL);
  }
  r->saltlen = p1;
  return 1;
}

// PSS needs a sign or verify context, OAEP an encrypt or decrypt one, and an RSA-PSS key takes
// nothing but PSS. The record changes only after all checks have passed.
int ctrl_padding(EVP_PKEY_CTX* ctx, RsaPkeyCtx* r, int p1) {
  if (p1 >= RSA_PKCS1_PADDING && p1 <= RSA_PKCS1_PSS_PADDING) {
    if (!check_padding_md(r->md, p1)) return 0;
    bool ok = true;
    if (p1 == RSA_PKCS1_PSS_PADDING)
      ok = (ctx->operation & kOpSigVer) != 0;
    else if (is_pss(ctx))
      ok = false;
    if (ok && p1 == RSA_PKCS1_OAEP_PADDING) ok = (ctx->operation & kOpCrypt) != 0;
    if (ok) {
      // Both modes need a digest, so SHA-1 fills in if none is set. It stays in the record
      // afterwards: a later switch to RSA_NO_PADDING is then refused by check_padding_md until the
      // digest is cleared.
      if ((p1 == RSA_PKCS1_PSS_PADDING || p1 == RSA_PKCS1_OAEP_PADDING) && r->md == nullptr)
        r->md = EVP_sha1();
      r->pad_mode = p1;
      return 1;
    }
  }
  return TSRL_FAIL(-2, ERR_LIB_RSA, RSA_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE);
}

// Several commands depend on the current padding mode and fail with -2 unless the matching mode
// was set first. Success is 1, except that reading the OAEP label returns its length.
int pkey_rsa_ctrl(EVP_PKEY_CTX* ctx, int type, int p1, void* p2) {
  RsaPkeyCtx* r = rctx_of(ctx);
  switch (type) {
    case kCtrlPadding:
      return ctrl_padding(ctx, r, p1);
    case kCtrlGetPadding:
      *static_cast<int*>(p2) = r->pad_mode;
      return 1;
    case kCtrlPssSaltlen:
    case kCtrlGetPssSaltlen:
      if (r->pad_mode != RSA_PKCS1_PSS_PADDING)
        return TSRL_FAIL(-2, ERR_LIB_RSA, RSA_R_INVALID_PSS_SALTLEN);
      if (type == kCtrlGetPssSaltlen) {
        *static_cast<int*>(p2) = r->saltlen;
        return 1;
      }
      return ctrl_saltlen(ctx, r, p1);
    case kCtrlKeygenBits:
      if (p1 < kMinBits) return TSRL_FAIL(-2, ERR_LIB_RSA, RSA_R_KEY_SIZE_TOO_SMALL);
      r->nbits = p1;
      return 1;
    case kCtrlKeygenPubexp: {
      auto* e = static_cast<BIGNUM*>(p2);
      // An even exponent has no inverse modulo the even p - 1, and an exponent of 1 would leave
      // the message unchanged.
      if (e == nullptr || !BN_is_odd(e) || BN_is_one(e))
        return TSRL_FAIL(-2, ERR_LIB_RSA, RSA_R_BAD_E_VALUE);
      // From here the record owns e, and pkey_rsa_cleanup frees it.
      BN_free(r->pub_exp);
      r->pub_exp = e;
      return 1;
    }
    case kCtrlKeygenPrimes:
      if (p1 < kDefaultPrimes || p1 > RSA_MAX_PRIME_NUM)
        return TSRL_FAIL(-2, ERR_LIB_RSA, RSA_R_KEY_PRIME_NUM_INVALID);
      r->primes = p1;
      return 1;
    case kCtrlOaepMd:
    case kCtrlGetOaepMd:
      if (r->pad_mode != RSA_PKCS1_OAEP_PADDING)
        return TSRL_FAIL(-2, ERR_LIB_RSA, RSA_R_INVALID_PADDING_MODE);
      if (type == kCtrlGetOaepMd)
        *static_cast<const EVP_MD**>(p2) = r->md;
      else
        r->md = static_cast<const EVP_MD*>(p2);
      return 1;
    case kCtrlMgf1Md:
    case kCtrlGetMgf1Md:
      if (r->pad_mode != RSA_PKCS1_PSS_PADDING && r->pad_mode != RSA_PKCS1_OAEP_PADDING)
        return TSRL_FAIL(-2, ERR_LIB_RSA, RSA_R_INVALID_MGF1_MD);
      // With no separate MGF1 digest the main digest is reported, which is the one that then
      // applies.
      if (type == kCtrlGetMgf1Md) {
        *static_cast<const EVP_MD**>(p2) = r->mgf1md != nullptr ? r->mgf1md : r->md;
        return 1;
      }
      if (restricted(r) && md_nid(r->mgf1md) != md_nid(static_cast<const EVP_MD*>(p2)))
        return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_MGF1_DIGEST_NOT_ALLOWED);
      r->mgf1md = static_cast<const EVP_MD*>(p2);
      return 1;
    case kCtrlOaepLabel:
      if (r->pad_mode != RSA_PKCS1_OAEP_PADDING)
        return TSRL_FAIL(-2, ERR_LIB_RSA, RSA_R_INVALID_PADDING_MODE);
      {
        // The context keeps a copy: the label reaches this command from the parameter
        // translation too, whose buffer does not outlive the call.
        unsigned char* copy = nullptr;
        if (p2 != nullptr && p1 > 0 &&
            (copy = static_cast<unsigned char*>(TSRL_memdup(p2, static_cast<size_t>(p1)))) ==
                nullptr)
          return 0;
        // The old label goes only after the copy exists, so a failed allocation leaves the setting
        // intact. A null pointer or a length of 0 clears the label.
        TSRL_clear_free(r->oaep_label, r->oaep_labellen);
        r->oaep_label = copy;
        r->oaep_labellen = copy != nullptr ? static_cast<size_t>(p1) : 0;
        return 1;
      }
    case kCtrlGetOaepLabel:
      if (r->pad_mode != RSA_PKCS1_OAEP_PADDING)
        return TSRL_FAIL(-2, ERR_LIB_RSA, RSA_R_INVALID_PADDING_MODE);
      // The caller receives the context's own buffer, not a copy; it is valid until the label is
      // replaced or the context is cleaned up.
      if (p2 == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
      *static_cast<unsigned char**>(p2) = r->oaep_label;
      return static_cast<int>(r->oaep_labellen);
    case kCtrlImplicitRejection:
      if (r->pad_mode != RSA_PKCS1_PADDING)
        return TSRL_FAIL(-2, ERR_LIB_RSA, RSA_R_INVALID_PADDING_MODE);
      r->implicit_rejection = p1;
      return 1;
    case kCtrlMd: {
      const auto* md = static_cast<const EVP_MD*>(p2);
      if (!check_padding_md(md, r->pad_mode)) return 0;
      // A restricted key accepts only the digest it already has, and the record stays unchanged.
      // Comparing NIDs lets another EVP_MD object for the same digest pass.
      if (restricted(r)) {
        if (md_nid(r->md) != md_nid(md)) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_DIGEST_NOT_ALLOWED);
        return 1;
      }
      r->md = md;
      return 1;
    }
    case kCtrlGetMd:
      *static_cast<const EVP_MD**>(p2) = r->md;
      return 1;
    case kCtrlPeerKey:
      return TSRL_FAIL(-2, ERR_LIB_RSA, RSA_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    case kCtrlPkcs7Encrypt:
    case kCtrlPkcs7Decrypt:
    case kCtrlCmsEncrypt:
    case kCtrlCmsDecrypt:
      if (!is_pss(ctx)) return 1;
      return TSRL_FAIL(-2, ERR_LIB_RSA, RSA_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    case kCtrlPkcs7Sign:
    case kCtrlDigestInit:
    case kCtrlCmsSign:
      return 1;
    default:
      // By EVP convention -2 means that the command is not supported.
      return -2;
  }
}

struct PaddingName {
  const char* name;
  int mode;
};
// Both "oeap" and "oaep" select OAEP; dropping either spelling would break callers that use it.
constexpr PaddingName kPaddingNames[] = {
    {"pkcs1", RSA_PKCS1_PADDING},     {"none", RSA_NO_PADDING},   {"oeap", RSA_PKCS1_OAEP_PADDING},
    {"oaep", RSA_PKCS1_OAEP_PADDING}, {"x931", RSA_X931_PADDING}, {"pss", RSA_PKCS1_PSS_PADDING},
};

// The three words become negative markers and other text goes through atoi, so "32" gives 32.
int saltlen_of(const char* value) {
  if (std::strcmp(value, "digest") == 0) return RSA_PSS_SALTLEN_DIGEST;
  if (std::strcmp(value, "max") == 0) return RSA_PSS_SALTLEN_MAX;
  if (std::strcmp(value, "auto") == 0) return RSA_PSS_SALTLEN_AUTO;
  return atoi(value);
}

// Parses each value and passes it to an EVP_PKEY_CTX call instead of writing the record itself. A
// name that matches nothing gives -2, a missing value 0.
int pkey_rsa_ctrl_str(EVP_PKEY_CTX* ctx, const char* type, const char* value) {
  if (value == nullptr) return TSRL_FAIL(0, ERR_LIB_RSA, RSA_R_VALUE_MISSING);
  auto is = [type](const char* name) { return std::strcmp(type, name) == 0; };
  if (is("rsa_padding_mode")) {
    for (const PaddingName& p : kPaddingNames)
      if (std::strcmp(value, p.name) == 0) return EVP_PKEY_CTX_set_rsa_padding(ctx, p.mode);
    return TSRL_FAIL(-2, ERR_LIB_RSA, RSA_R_UNKNOWN_PADDING_TYPE);
  }
  if (is("rsa_pss_saltlen")) return EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, saltlen_of(value));
  if (is("rsa_keygen_bits")) return EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, atoi(value));
  if (is("rsa_keygen_pubexp")) {
    BIGNUM* e = nullptr;
    if (!BN_asc2bn(&e, value)) return 0;
    const int ret = EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e);
    // The set1 call leaves e with this function, so it is freed whatever the result.
    BN_free(e);
    return ret;
  }
  if (is("rsa_keygen_primes")) return EVP_PKEY_CTX_set_rsa_keygen_primes(ctx, atoi(value));
  if (is("rsa_mgf1_md"))
    return EVP_PKEY_CTX_md(ctx, EVP_PKEY_OP_CLASS_SIG | EVP_PKEY_OP_CLASS_CRYPT, kCtrlMgf1Md,
                           value);
  // These names exist for RSA-PSS only; on an RSA context they fall through to -2.
  if (is_pss(ctx)) {
    if (is("rsa_pss_keygen_mgf1_md"))
      return EVP_PKEY_CTX_md(ctx, EVP_PKEY_OP_KEYGEN, kCtrlMgf1Md, value);
    if (is("rsa_pss_keygen_md")) return EVP_PKEY_CTX_md(ctx, EVP_PKEY_OP_KEYGEN, kCtrlMd, value);
    if (is("rsa_pss_keygen_saltlen"))
      return EVP_PKEY_CTX_set_rsa_pss_keygen_saltlen(ctx, atoi(value));
  }
  if (is("rsa_oaep_md")) return EVP_PKEY_CTX_md(ctx, kOpCrypt, kCtrlOaepMd, value);
  if (is("rsa_oaep_label")) {
    long lablen = 0;
    unsigned char* lab = TESSREL_hexstr2buf(value, &lablen);
    if (lab == nullptr) return 0;
    const int ret = EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, lab, static_cast<int>(lablen));
    if (ret <= 0) TSRL_free(lab);
    return ret;
  }
  return -2;
}

// Callbacks not assigned stay null from the value initialisation. RSA-PSS thereby has no
// encryption, decryption or verify-recover, and gains the init hooks that load the key's
// restrictions.
constexpr EVP_PKEY_METHOD make_method(int id) {
  EVP_PKEY_METHOD m{};
  m.pkey_id = id;
  // With this flag the EVP layer handles output size queries and short buffers, so the callbacks
  // do not check the incoming length.
  m.flags = EVP_PKEY_FLAG_AUTOARGLEN;
  m.init = pkey_rsa_init;
  m.copy = pkey_rsa_copy;
  m.cleanup = pkey_rsa_cleanup;
  m.keygen = pkey_rsa_keygen;
  if (id == EVP_PKEY_RSA_PSS) {
    m.sign_init = pkey_pss_init;
    m.verify_init = pkey_pss_init;
  } else {
    m.verify_recover = pkey_rsa_verifyrecover;
    m.encrypt = pkey_rsa_encrypt;
    m.decrypt = pkey_rsa_decrypt;
  }
  m.sign = pkey_rsa_sign;
  m.verify = pkey_rsa_verify;
  m.ctrl = pkey_rsa_ctrl;
  m.ctrl_str = pkey_rsa_ctrl_str;
  return m;
}

constexpr EVP_PKEY_METHOD kRsaMethod = make_method(EVP_PKEY_RSA);
constexpr EVP_PKEY_METHOD kRsaPssMethod = make_method(EVP_PKEY_RSA_PSS);

}  // namespace

const EVP_PKEY_METHOD* tsrl_rsa_pkey_method() { return &kRsaMethod; }
const EVP_PKEY_METHOD* tsrl_rsa_pss_pkey_method() { return &kRsaPssMethod; }
