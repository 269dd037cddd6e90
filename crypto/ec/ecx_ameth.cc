// The ASN.1 key methods of X25519, X448, Ed25519 and Ed448: the RFC 8410 public and private key
// forms, text output, sizes, raw key access, the encoded public key, the exchange with provider
// key management, and the certificate signature hooks of the two signature types.
#include <cstring>

#include "internal/asn1.h"
#include "internal/asn1_ameth.h"
#include "internal/ecx.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/provider.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/bio.h"
#include "tessrel/ec_reasons.h"
#include "tessrel/o_str.h"
#include "tessrel/objects.h"
#include "tessrel/param_build.h"

namespace {

// Fills one method table per key type with the callbacks through which generic key code handles
// these keys. The four types share most callbacks, which read the type from the method table and
// derive the key length from it; the Ed types replace the size and control hooks and add those for
// signatures. Decoding, raw setting and import build a new ECX_KEY and pass it to assign, which
// hands it to the EVP_PKEY or frees it. Callbacks that read a key find it in legacy_key, which may
// be null, and privkey is null when there is just a public part.
constexpr int kMaxIndent = 128;

// Key controls.
constexpr int kCtrlDefaultMdNid = 3;
constexpr int kCtrlSetEncodedPublicKey = 9;
constexpr int kCtrlGetEncodedPublicKey = 10;

// The type comes from the method table and not from pk->type, so asn1_method must be set before
// these helpers are used.
int key_id(const EVP_PKEY* pk) { return pk->asn1_method->pkey_id; }
size_t keylen(const EVP_PKEY* pk) { return tsrl_ecx_keylen_of(key_id(pk)); }
const ECX_KEY* legacy(const EVP_PKEY* pk) { return static_cast<const ECX_KEY*>(pk->legacy_key); }

// Built keys are handed over only when the assignment takes them; a refused one is freed.
[[nodiscard]] int assign(EVP_PKEY* pk, int id, ECX_KEY* ecx) {
  // A null key means that its builder failed. Testing it here lets callers pass the builder's
  // result straight in, and pk stays as it was.
  if (ecx == nullptr) return 0;
  if (!EVP_PKEY_assign(pk, id, ecx)) {
    tsrl_ecx_key_free(ecx);
    return 0;
  }
  return 1;
}

int ecx_pub_encode(X509_PUBKEY* pk, const EVP_PKEY* pkey) {
  const ECX_KEY* ecx = legacy(pkey);
  if (ecx == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_KEY);
  const size_t n = keylen(pkey);
  // On success the X509_PUBKEY owns the buffer it is given, so it gets a copy of the key; a
  // refused copy is freed here.
  auto* penc = static_cast<unsigned char*>(TESSREL_memdup(ecx->pubkey, n));
  if (penc == nullptr) return 0;
  if (!X509_PUBKEY_set0_param(pk, OBJ_nid2obj(key_id(pkey)), V_ASN1_UNDEF, nullptr, penc,
                              static_cast<int>(n))) {
    TSRL_free(penc);
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_X509_LIB);
  }
  return 1;
}

int ecx_pub_decode(EVP_PKEY* pkey, const X509_PUBKEY* pubkey) {
  const unsigned char* p;
  int pklen;
  X509_ALGOR* palg;
  if (!X509_PUBKEY_get0_param(nullptr, &p, &pklen, &palg, pubkey)) return 0;
  const int id = key_id(pkey);
  // p and palg are borrowed from pubkey, so there is nothing to free here.
  return assign(pkey, id, tsrl_ecx_key_op(palg, p, pklen, id, KEY_OP_PUBLIC, nullptr, nullptr));
}

int ecx_pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  const ECX_KEY* akey = legacy(a);
  const ECX_KEY* bkey = legacy(b);
  // -2 marks a missing key, apart from 0 for different and 1 for equal keys. The length is taken
  // from a, so both keys must be of the same type.
  if (akey == nullptr || bkey == nullptr) return -2;
  return CRYPTO_memcmp(akey->pubkey, bkey->pubkey, keylen(a)) == 0;
}

int ecx_priv_decode_ex(EVP_PKEY* pkey, const PKCS8_PRIV_KEY_INFO* p8, TSRL_LIB_CTX* libctx,
                       const char* propq) {
  return assign(pkey, key_id(pkey), tsrl_ecx_key_from_pkcs8(p8, libctx, propq));
}

int ecx_priv_encode(PKCS8_PRIV_KEY_INFO* p8, const EVP_PKEY* pkey) {
  const ECX_KEY* ecx = legacy(pkey);
  if (ecx == nullptr || ecx->privkey == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_PRIVATE_KEY);
  const size_t n = keylen(pkey);
  // RFC 8410 wraps the private key in an OCTET STRING of its own inside the PKCS #8 field. A
  // 32-byte key becomes 34 bytes: 04, 20 (hex) and the key. oct just borrows privkey and must not
  // be freed.
  ASN1_OCTET_STRING oct{};
  oct.length = static_cast<int>(n);
  oct.data = ecx->privkey;
  oct.type = V_ASN1_OCTET_STRING;
  unsigned char* penc = nullptr;
  // With penc null the encoder allocates the buffer, which this function owns until
  // PKCS8_pkey_set0 accepts it.
  const int penclen = i2d_ASN1_OCTET_STRING(&oct, &penc);
  if (penclen < 0) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_ASN1_LIB);
  if (!PKCS8_pkey_set0(p8, OBJ_nid2obj(key_id(pkey)), 0, V_ASN1_UNDEF, nullptr, penc, penclen)) {
    // The buffer holds the private key, so it is wiped before it is released.
    TSRL_clear_free(penc, static_cast<size_t>(penclen));
    return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_ASN1_LIB);
  }
  return 1;
}

// For X25519 and X448 this is also the length of the shared secret. ed_method replaces the hook.
int ecx_size(const EVP_PKEY* pkey) { return static_cast<int>(keylen(pkey)); }
// For the signature types the size is that of a signature, not of the key: 64 bytes against 32 for
// Ed25519, and 114 against 57 for Ed448.
int ecd_size25519(const EVP_PKEY*) { return static_cast<int>(ED25519_SIGSIZE); }
int ecd_size448(const EVP_PKEY*) { return static_cast<int>(ED448_SIGSIZE); }

bool is_25519(int id) { return id == EVP_PKEY_X25519 || id == EVP_PKEY_ED25519; }

int ecx_bits(const EVP_PKEY* pkey) {
  const int id = key_id(pkey);
  if (is_25519(id)) return 253;
  // X448 keys have 56 bytes, 56 * 8 = 448, and Ed448 keys have 57, 57 * 8 = 456.
  return id == EVP_PKEY_X448 ? 448 : 456;
}

int ecx_security_bits(const EVP_PKEY* pkey) { return is_25519(key_id(pkey)) ? 128 : 224; }

// These types have no domain parameters: any two compare equal.
int ecx_cmp_parameters(const EVP_PKEY*, const EVP_PKEY*) { return 1; }

void ecx_free(EVP_PKEY* pkey) { tsrl_ecx_key_free(static_cast<ECX_KEY*>(pkey->legacy_key)); }

enum class Selector { kPrivate, kPublic };

int ecx_key_print(BIO* bp, const EVP_PKEY* pkey, int indent, Selector sel) {
  const ECX_KEY* ecx = legacy(pkey);
  const char* name = OBJ_nid2ln(key_id(pkey));
  // Clamps the indent of the text lines to 0 .. 128: -4 becomes 0 and 200 becomes 128.
  const int n = indent > 0 ? (indent < kMaxIndent ? indent : kMaxIndent) : 0;
  if (sel == Selector::kPrivate) {
    // A missing key is written out as text and is no failure: the result is 1 if the line could be
    // written.
    if (ecx == nullptr || ecx->privkey == nullptr)
      return BIO_printf(bp, "%*s<INVALID PRIVATE KEY>\n", n, "") > 0;
    if (BIO_printf(bp, "%*s%s Private-Key:\n", n, "", name) <= 0) return 0;
    if (BIO_printf(bp, "%*spriv:\n", n, "") <= 0) return 0;
    if (!ASN1_buf_print(bp, ecx->privkey, keylen(pkey), indent + 4)) return 0;
  } else {
    if (ecx == nullptr) return BIO_printf(bp, "%*s<INVALID PUBLIC KEY>\n", n, "") > 0;
    if (BIO_printf(bp, "%*s%s Public-Key:\n", n, "", name) <= 0) return 0;
  }
  // Both selectors come through here, so a private key is printed together with its public part.
  if (BIO_printf(bp, "%*spub:\n", n, "") <= 0) return 0;
  return ASN1_buf_print(bp, ecx->pubkey, keylen(pkey), indent + 4);
}

int ecx_priv_print(BIO* bp, const EVP_PKEY* pkey, int indent, ASN1_PCTX*) {
  return ecx_key_print(bp, pkey, indent, Selector::kPrivate);
}

int ecx_pub_print(BIO* bp, const EVP_PKEY* pkey, int indent, ASN1_PCTX*) {
  return ecx_key_print(bp, pkey, indent, Selector::kPublic);
}

// The encoded public key (controls 9 and 10) is the raw key itself.
int ecx_ctrl(EVP_PKEY* pkey, int op, long arg1, void* arg2) {
  const int id = key_id(pkey);
  switch (op) {
    case kCtrlSetEncodedPublicKey:
      // arg2 points to the raw key and arg1 is its length in bytes. The key built from them goes
      // to pkey through assign.
      return assign(pkey, id,
                    tsrl_ecx_key_op(nullptr, static_cast<const unsigned char*>(arg2),
                                    static_cast<int>(arg1), id, KEY_OP_PUBLIC, nullptr, nullptr));
    case kCtrlGetEncodedPublicKey: {
      const ECX_KEY* ecx = legacy(pkey);
      if (ecx == nullptr) return 0;
      const size_t n = keylen(pkey);
      // The caller receives its own copy through arg2 and has to free it. The result is the
      // length, or 0 with a null pointer stored if the copy fails.
      auto* copy = static_cast<unsigned char*>(TESSREL_memdup(ecx->pubkey, n));
      *static_cast<unsigned char**>(arg2) = copy;
      return copy != nullptr ? static_cast<int>(n) : 0;
    }
    default:
      // -2 is the answer for a control that is not supported, as distinct from 0 for one that
      // failed.
      return -2;
  }
}

// Ed25519 and Ed448 sign the message itself: no default digest.
int ecd_ctrl(EVP_PKEY*, int op, long, void* arg2) {
  if (op != kCtrlDefaultMdNid) return -2;
  *static_cast<int*>(arg2) = NID_undef;
  // 2 instead of 1 says that the digest is mandatory and not a mere suggestion; together with
  // NID_undef it means that none may be chosen.
  return 2;
}

TSRL_LIB_CTX* keymgmt_libctx(const EVP_PKEY* pkey) {
  // A key without a key manager yields null, which stands for the default library context.
  return pkey->keymgmt != nullptr ? tsrl_provider_libctx(EVP_KEYMGMT_get0_provider(pkey->keymgmt))
                                  : nullptr;
}

int set_raw(EVP_PKEY* pkey, const unsigned char* p, size_t len, ecx_key_op_t op) {
  const int id = key_id(pkey);
  return assign(
      pkey, id,
      tsrl_ecx_key_op(nullptr, p, static_cast<int>(len), id, op, keymgmt_libctx(pkey), nullptr));
}

int ecx_set_priv_key(EVP_PKEY* pkey, const unsigned char* priv, size_t len) {
  return set_raw(pkey, priv, len, KEY_OP_PRIVATE);
}

int ecx_set_pub_key(EVP_PKEY* pkey, const unsigned char* pub, size_t len) {
  return set_raw(pkey, pub, len, KEY_OP_PUBLIC);
}

int get_raw(const EVP_PKEY* pkey, const unsigned char* src, unsigned char* out, size_t* len) {
  const size_t n = keylen(pkey);
  // A null buffer asks for the length alone, and that succeeds even when there is no key to read.
  if (out == nullptr) {
    *len = n;
    return 1;
  }
  // A null src is how the two getters report a missing key or a missing private part. A buffer
  // that is too short fails with *len unchanged.
  if (src == nullptr || *len < n) return 0;
  std::memcpy(out, src, n);
  *len = n;
  return 1;
}

int ecx_get_priv_key(const EVP_PKEY* pkey, unsigned char* priv, size_t* len) {
  const ECX_KEY* ecx = legacy(pkey);
  return get_raw(pkey, ecx != nullptr ? ecx->privkey : nullptr, priv, len);
}

int ecx_get_pub_key(const EVP_PKEY* pkey, unsigned char* pub, size_t* len) {
  const ECX_KEY* ecx = legacy(pkey);
  return get_raw(pkey, ecx != nullptr ? ecx->pubkey : nullptr, pub, len);
}

// A constant will do because the callbacks here replace a key as a whole and do not edit one in
// place.
size_t ecx_pkey_dirty_cnt(const EVP_PKEY*) { return 1; }

int ecx_pkey_export_to(const EVP_PKEY* from, void* to_keydata,
                       TSRL_FUNC_keymgmt_import_fn* importer, TSRL_LIB_CTX*, const char*) {
  const ECX_KEY* key = legacy(from);
  TSRL_PARAM_BLD* tmpl = TSRL_PARAM_BLD_new();
  if (tmpl == nullptr) return 0;
  TSRL_PARAM* params = nullptr;
  // The guard captures params by reference, so it also frees the array built further down. It runs
  // on each return from here on, after the importer has finished reading the array.
  auto release = tsrl::scope_exit([&] {
    TSRL_PARAM_BLD_free(tmpl);
    TSRL_PARAM_free(params);
  });
  const size_t n = keylen(from);
  // selection has to name exactly the parts that were pushed, so the private bit is added together
  // with the private key.
  int selection = EVP_SEL_PUBLIC;
  if (!TSRL_PARAM_BLD_push_octet_string(tmpl, "pub", key->pubkey, n)) return 0;
  if (key->privkey != nullptr) {
    if (!TSRL_PARAM_BLD_push_octet_string(tmpl, "priv", key->privkey, n)) return 0;
    selection |= EVP_SEL_PRIVATE;
  }
  if ((params = TSRL_PARAM_BLD_to_param(tmpl)) == nullptr) return 0;
  return importer(to_keydata, selection, params);
}

int ecx_generic_import_from(const TSRL_PARAM params[], void* vpctx, int id) {
  auto* pctx = static_cast<EVP_PKEY_CTX*>(vpctx);
  EVP_PKEY* pkey = EVP_PKEY_CTX_get0_pkey(pctx);
  // The type comes from the wrapper's id, while the library context and property query come from
  // the import context.
  ECX_KEY* ecx = tsrl_ecx_key_new(pctx->libctx, tsrl_ecx_type_of(id), 0, pctx->propquery);
  if (ecx == nullptr) return TSRL_FAIL(0, ERR_LIB_EC, ERR_R_EC_LIB);
  if (!tsrl_ecx_key_fromdata(ecx, params, 1)) {
    // Until assign is called the new key belongs to this function, so a failed import must free it
    // here.
    tsrl_ecx_key_free(ecx);
    return 0;
  }
  return assign(pkey, id, ecx);
}

// The import hook has no argument for the key type, so each type needs a wrapper that supplies its
// id.
int x25519_import_from(const TSRL_PARAM params[], void* vpctx) {
  return ecx_generic_import_from(params, vpctx, EVP_PKEY_X25519);
}
int x448_import_from(const TSRL_PARAM params[], void* vpctx) {
  return ecx_generic_import_from(params, vpctx, EVP_PKEY_X448);
}
int ed25519_import_from(const TSRL_PARAM params[], void* vpctx) {
  return ecx_generic_import_from(params, vpctx, EVP_PKEY_ED25519);
}
int ed448_import_from(const TSRL_PARAM params[], void* vpctx) {
  return ecx_generic_import_from(params, vpctx, EVP_PKEY_ED448);
}

int ecx_pkey_copy(EVP_PKEY* to, EVP_PKEY* from) {
  ECX_KEY* dupkey = nullptr;
  // A source without a key is passed on as null. Otherwise the key is duplicated, so that both
  // objects can free their own.
  if (from->legacy_key != nullptr) {
    dupkey = tsrl_ecx_key_dup(legacy(from), EVP_SEL_ALL);
    if (dupkey == nullptr) return 0;
  }
  if (!EVP_PKEY_assign(to, from->type, dupkey)) {
    tsrl_ecx_key_free(dupkey);
    return 0;
  }
  return 1;
}

int ecd_item_verify(EVP_MD_CTX* ctx, const ASN1_ITEM*, const void*, const X509_ALGOR* sigalg,
                    const ASN1_BIT_STRING*, EVP_PKEY* pkey) {
  const ASN1_OBJECT* obj;
  int ptype;
  // obj is lent by sigalg and must not be freed.
  X509_ALGOR_get0(&obj, &ptype, nullptr, sigalg);
  const int nid = OBJ_obj2nid(obj);
  // The algorithm identifier of these signatures carries no parameter (RFC 8410 section 3).
  if ((nid != EVP_PKEY_ED25519 && nid != EVP_PKEY_ED448) || ptype != V_ASN1_UNDEF)
    return TSRL_FAIL(0, ERR_LIB_EC, EC_R_INVALID_ENCODING);
  // No digest is named, in keeping with the mandatory NID_undef that ecd_ctrl reports.
  if (!EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey)) return 0;
  // 2 and not 1: the context has been prepared, but no signature has been checked yet, and the
  // caller must carry on with that.
  return 2;
}

int item_sign(X509_ALGOR* alg1, X509_ALGOR* alg2, int nid) {
  X509_ALGOR_set0(alg1, OBJ_nid2obj(nid), V_ASN1_UNDEF, nullptr);
  // A certificate names its signature algorithm in two places, and both must agree; alg2 is null
  // where there is just one to fill.
  if (alg2 != nullptr) X509_ALGOR_set0(alg2, OBJ_nid2obj(nid), V_ASN1_UNDEF, nullptr);
  // The caller signs the encoding itself.
  return 3;
}

int ecd_item_sign25519(EVP_MD_CTX*, const ASN1_ITEM*, const void*, X509_ALGOR* alg1,
                       X509_ALGOR* alg2, ASN1_BIT_STRING*) {
  return item_sign(alg1, alg2, EVP_PKEY_ED25519);
}

int ecd_item_sign448(EVP_MD_CTX*, const ASN1_ITEM*, const void*, X509_ALGOR* alg1, X509_ALGOR* alg2,
                     ASN1_BIT_STRING*) {
  return item_sign(alg1, alg2, EVP_PKEY_ED448);
}

// EdDSA signs the message itself: no digest, the curve's security level, and usable in TLS.
int sig_info_set(X509_SIG_INFO* siginf, int nid, int secbits) {
  X509_SIG_INFO_set(siginf, NID_undef, nid, secbits, X509_SIG_INFO_TLS);
  return 1;
}

int ecd_sig_info_set25519(X509_SIG_INFO* siginf, const X509_ALGOR*, const ASN1_STRING*) {
  return sig_info_set(siginf, EVP_PKEY_ED25519, 128);
}

int ecd_sig_info_set448(X509_SIG_INFO* siginf, const X509_ALGOR*, const ASN1_STRING*) {
  return sig_info_set(siginf, EVP_PKEY_ED448, 224);
}

constexpr EVP_PKEY_ASN1_METHOD ecx_method(int id, const char* pem, const char* info) {
  // Value initialisation leaves each hook that is not assigned below as null.
  EVP_PKEY_ASN1_METHOD m{};
  m.pkey_id = id;
  m.pkey_base_id = id;
  // The table's fields are plain char pointers, but these point to string literals and must not be
  // written through.
  m.pem_str = const_cast<char*>(pem);
  m.info = const_cast<char*>(info);
  m.pub_decode = ecx_pub_decode;
  m.pub_encode = ecx_pub_encode;
  m.pub_cmp = ecx_pub_cmp;
  m.pub_print = ecx_pub_print;
  m.priv_encode = ecx_priv_encode;
  m.priv_print = ecx_priv_print;
  m.pkey_size = ecx_size;
  m.pkey_bits = ecx_bits;
  m.pkey_security_bits = ecx_security_bits;
  m.param_cmp = ecx_cmp_parameters;
  m.pkey_free = ecx_free;
  m.pkey_ctrl = ecx_ctrl;
  m.set_priv_key = ecx_set_priv_key;
  m.set_pub_key = ecx_set_pub_key;
  m.get_priv_key = ecx_get_priv_key;
  m.get_pub_key = ecx_get_pub_key;
  m.dirty_cnt = ecx_pkey_dirty_cnt;
  m.export_to = ecx_pkey_export_to;
  m.copy = ecx_pkey_copy;
  m.priv_decode_ex = ecx_priv_decode_ex;
  return m;
}

constexpr EVP_PKEY_ASN1_METHOD x_method(int id, const char* pem, const char* info,
                                        int (*import_from)(const TSRL_PARAM[], void*)) {
  EVP_PKEY_ASN1_METHOD m = ecx_method(id, pem, info);
  m.import_from = import_from;
  return m;
}

constexpr EVP_PKEY_ASN1_METHOD ed_method(int id, const char* pem, const char* info,
                                         int (*import_from)(const TSRL_PARAM[], void*),
                                         int (*size)(const EVP_PKEY*),
                                         decltype(EVP_PKEY_ASN1_METHOD::item_sign) sign,
                                         decltype(EVP_PKEY_ASN1_METHOD::siginf_set) siginf) {
  EVP_PKEY_ASN1_METHOD m = x_method(id, pem, info, import_from);
  // The replacements have to follow the shared fill, which has already set pkey_size and pkey_ctrl
  // to the versions for key exchange.
  m.pkey_size = size;
  m.pkey_ctrl = ecd_ctrl;
  m.item_verify = ecd_item_verify;
  m.item_sign = sign;
  m.siginf_set = siginf;
  return m;
}

}  // namespace

// A constexpr object at namespace scope has internal linkage unless an earlier declaration makes
// it extern, so use from other source files depends on such a declaration in an included header.
constexpr EVP_PKEY_ASN1_METHOD tsrl_ecx25519_asn1_meth =
    x_method(EVP_PKEY_X25519, "X25519", "Tessrel X25519 algorithm", x25519_import_from);
constexpr EVP_PKEY_ASN1_METHOD tsrl_ecx448_asn1_meth =
    x_method(EVP_PKEY_X448, "X448", "Tessrel X448 algorithm", x448_import_from);
// The size, sign and signature-info hooks ignore the key they are given and have their curve built
// in, so they must match the id in the same call.
constexpr EVP_PKEY_ASN1_METHOD tsrl_ed25519_asn1_meth =
    ed_method(EVP_PKEY_ED25519, "ED25519", "Tessrel ED25519 algorithm", ed25519_import_from,
              ecd_size25519, ecd_item_sign25519, ecd_sig_info_set25519);
constexpr EVP_PKEY_ASN1_METHOD tsrl_ed448_asn1_meth =
    ed_method(EVP_PKEY_ED448, "ED448", "Tessrel ED448 algorithm", ed448_import_from, ecd_size448,
              ecd_item_sign448, ecd_sig_info_set448);
