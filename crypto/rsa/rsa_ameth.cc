// The legacy ASN.1 key methods of RSA (rsaEncryption) and RSASSA-PSS keys: SubjectPublicKeyInfo,
// PKCS#8 and RSAPrivateKey encodings, text output, comparison, size figures, the default
// digest, the key check, and the moves between the RSA object and provider keys. The
// signature side is in rsa_ameth_sig.cc.
#include "internal/asn1_ameth.h"
#include "internal/err_raise.h"
#include "internal/evp_pkey.h"
#include "internal/mem.h"
#include "internal/object_ids.h"
#include "internal/rsa.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/ameth.h"
#include "tessrel/objects.h"
#include "tessrel/param_build.h"

namespace {

// The one operation that pkey_ctrl answers.
constexpr int kCtrlDefaultMdNid = 3;

// Returns a borrowed pointer that may be null. pub_cmp, export_to and copy test for that;
// functions such as pkey_bits and pkey_ctrl dereference it and need a key attached.
RSA* rsa_of(const EVP_PKEY* pk) { return static_cast<RSA*>(pk->legacy_key); }
// The id comes from the method record, which lets the two records share the functions below and
// still encode and print their own kind.
int id_of(const EVP_PKEY* pk) { return pk->asn1_method->pkey_id; }
int type_flag(int id) {
  return id == EVP_PKEY_RSA_PSS ? RSA_FLAG_TYPE_RSASSAPSS : RSA_FLAG_TYPE_RSA;
}

// Attaches a built key under a key id; a failed assignment frees the key.
int assign(EVP_PKEY* pk, int id, RSA* rsa) {
  // On success pk owns rsa. Since failure frees it, callers must not use rsa after this call and
  // simply return the result.
  if (EVP_PKEY_assign(pk, id, rsa)) return 1;
  RSA_free(rsa);
  return 0;
}

// The algorithm parameter of an encoding: an RSA-PSS key's restrictions as a SEQUENCE, nothing
// for an RSA-PSS key without them, an explicit NULL for any other key.
bool encode_params(const RSA* rsa, ASN1_STRING** str, int* strtype) {
  *str = nullptr;
  // The type flag decides, not the presence of pss, so the flag must be right before a key is
  // encoded.
  if (RSA_test_flags(rsa, RSA_FLAG_TYPE_MASK) != RSA_FLAG_TYPE_RSASSAPSS) {
    *strtype = V_ASN1_NULL;
    return true;
  }
  if (rsa->pss == nullptr) {
    *strtype = V_ASN1_UNDEF;
    return true;
  }
  *str = ASN1_item_pack(rsa->pss, RSA_PSS_PARAMS_it(), nullptr);
  *strtype = V_ASN1_SEQUENCE;
  // When packing fails, *str is null and the caller has nothing to free.
  return *str != nullptr;
}

int pub_decode(EVP_PKEY* pk, const X509_PUBKEY* pub) {
  const unsigned char* p = nullptr;
  int pklen = 0;
  X509_ALGOR* alg = nullptr;
  // p and alg point into pub and are not freed here.
  if (!X509_PUBKEY_get0_param(nullptr, &p, &pklen, &alg, pub)) return 0;
  RSA* rsa = d2i_RSAPublicKey(nullptr, &p, pklen);
  if (rsa == nullptr) return 0;
  // pk does not own rsa yet, so a failure here has to free it.
  if (!tsrl_rsa_param_decode(rsa, alg)) {
    RSA_free(rsa);
    return 0;
  }
  // The kind follows the method doing the decoding and replaces any type flag already set;
  // encode_params depends on it later.
  RSA_clear_flags(rsa, RSA_FLAG_TYPE_MASK);
  RSA_set_flags(rsa, type_flag(id_of(pk)));
  return assign(pk, id_of(pk), rsa);
}

int pub_encode(X509_PUBKEY* pub, const EVP_PKEY* pk) {
  const RSA* rsa = rsa_of(pk);
  ASN1_STRING* str = nullptr;
  int strtype = V_ASN1_UNDEF;
  if (!encode_params(rsa, &str, &strtype)) return 0;
  unsigned char* penc = nullptr;
  // A null penc makes the encoder allocate the buffer, which is then ours to hand over or free.
  const int penclen = i2d_RSAPublicKey(rsa, &penc);
  if (penclen <= 0) {
    ASN1_STRING_free(str);
    return 0;
  }
  // On success pub takes over both str and penc. On failure they are still ours, hence the two
  // frees below.
  if (X509_PUBKEY_set0_param(pub, OBJ_nid2obj(id_of(pk)), strtype, str, penc, penclen)) return 1;
  TSRL_free(penc);
  ASN1_STRING_free(str);
  return 0;
}

// n and e are compared whatever the keys' methods say: every RSA key has them.
int pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  const RSA* x = rsa_of(a);
  const RSA* y = rsa_of(b);
  if (x == nullptr || y == nullptr || x->n == nullptr || y->n == nullptr || x->e == nullptr ||
      y->e == nullptr)
    return 0;
  // Gives 1 for equal and 0 for different; a key lacking n or e also gives 0, even when compared
  // with itself.
  return BN_cmp(x->n, y->n) == 0 && BN_cmp(x->e, y->e) == 0 ? 1 : 0;
}

int key_print(BIO* bp, const EVP_PKEY* pk, int indent, int priv) {
  return tsrl_rsa_print(bp, rsa_of(pk), id_of(pk) == EVP_PKEY_RSA_PSS, indent, priv);
}
int pub_print(BIO* bp, const EVP_PKEY* pk, int indent, ASN1_PCTX*) {
  return key_print(bp, pk, indent, 0);
}
int priv_print(BIO* bp, const EVP_PKEY* pk, int indent, ASN1_PCTX*) {
  return key_print(bp, pk, indent, 1);
}

int priv_decode(EVP_PKEY* pk, const PKCS8_PRIV_KEY_INFO* p8) {
  RSA* rsa = tsrl_rsa_key_from_pkcs8(p8, nullptr, nullptr);
  // The decoded key is attached under the id of pk's method, and assign frees it if that fails.
  return rsa != nullptr ? assign(pk, id_of(pk), rsa) : 0;
}

int priv_encode(PKCS8_PRIV_KEY_INFO* p8, const EVP_PKEY* pk) {
  const RSA* rsa = rsa_of(pk);
  ASN1_STRING* str = nullptr;
  int strtype = V_ASN1_UNDEF;
  if (!encode_params(rsa, &str, &strtype)) return 0;
  unsigned char* rk = nullptr;
  const int rklen = i2d_RSAPrivateKey(rsa, &rk);
  if (rklen <= 0) {
    ASN1_STRING_free(str);
    return TSRL_FAIL(0, ERR_LIB_RSA, ERR_R_ASN1_LIB);
  }
  if (!PKCS8_pkey_set0(p8, OBJ_nid2obj(id_of(pk)), 0, strtype, str, rk, rklen)) {
    // These bytes hold the private key, so they are cleared before release, unlike the public
    // encoding in pub_encode. On success p8 owns both rk and str.
    TSRL_clear_free(rk, static_cast<size_t>(rklen));
    ASN1_STRING_free(str);
    return TSRL_FAIL(0, ERR_LIB_RSA, ERR_R_ASN1_LIB);
  }
  return 1;
}

int pkey_size(const EVP_PKEY* pk) { return RSA_size(rsa_of(pk)); }
int pkey_bits(const EVP_PKEY* pk) { return BN_num_bits(rsa_of(pk)->n); }
int pkey_security_bits(const EVP_PKEY* pk) { return RSA_security_bits(rsa_of(pk)); }
void pkey_free(EVP_PKEY* pk) { RSA_free(rsa_of(pk)); }

// Only the default digest is answered: SHA-256, or the digest a key's restrictions mandate.
int pkey_ctrl(EVP_PKEY* pk, int op, long, void* arg2) {
  // -2 marks an operation that is not supported, as distinct from 0 for a failure.
  if (op != kCtrlDefaultMdNid) return -2;
  const RSA* rsa = rsa_of(pk);
  // Without restrictions SHA-256 is only a suggestion, reported as 1; the 2 returned at the end
  // says the digest is mandatory.
  if (rsa->pss == nullptr) {
    *static_cast<int*>(arg2) = NID_SHA256;
    return 1;
  }
  const EVP_MD* md = nullptr;
  const EVP_MD* mgf1md = nullptr;
  int min_saltlen = 0;
  if (!tsrl_rsa_pss_get_param(rsa->pss, &md, &mgf1md, &min_saltlen))
    return TSRL_FAIL(0, ERR_LIB_RSA, ERR_R_INTERNAL_ERROR);
  *static_cast<int*>(arg2) = EVP_MD_get_type(md);
  return 2;
}

int old_priv_decode(EVP_PKEY* pk, const unsigned char** pder, int derlen) {
  // pder is passed straight through, so the caller's pointer moves past the key when decoding
  // succeeds and stays put when it fails.
  RSA* rsa = d2i_RSAPrivateKey(nullptr, pder, derlen);
  // The id can be fixed because make_record installs this function only when old_encodings is set,
  // as it is for the plain RSA record alone.
  return rsa != nullptr ? assign(pk, EVP_PKEY_RSA, rsa) : 0;
}

int old_priv_encode(const EVP_PKEY* pk, unsigned char** pder) {
  return i2d_RSAPrivateKey(rsa_of(pk), pder);
}

int pkey_check(const EVP_PKEY* pk) { return RSA_check_key_ex(rsa_of(pk), nullptr); }
size_t dirty_cnt(const EVP_PKEY* pk) { return static_cast<size_t>(rsa_of(pk)->dirty_cnt); }

int export_to(const EVP_PKEY* pk, void* to_keydata, TSRL_FUNC_keymgmt_import_fn* importer,
              TSRL_LIB_CTX*, const char*) {
  RSA* rsa = rsa_of(pk);
  if (rsa == nullptr || rsa->n == nullptr || rsa->e == nullptr) return 0;
  TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
  if (bld == nullptr) return 0;
  // Frees the builder on each of the returns below.
  auto free_bld = tsrl::scope_exit([&] { TSRL_PARAM_BLD_free(bld); });
  if (!tsrl_rsa_todata(rsa, bld, nullptr, 1)) return 0;
  // Tells the importer which parts follow: a public key without restrictions gives just
  // EVP_SEL_PUBLIC, while a restricted key with d also gets EVP_SEL_PRIVATE and, below,
  // EVP_SEL_OTHER.
  int selection = EVP_SEL_PUBLIC | (rsa->d != nullptr ? EVP_SEL_PRIVATE : 0);
  if (rsa->pss != nullptr) {
    const EVP_MD* md = nullptr;
    const EVP_MD* mgf1md = nullptr;
    int saltlen = 0;
    int trailer = 0;
    if (!tsrl_rsa_pss_get_param_unverified(rsa->pss, &md, &mgf1md, &saltlen, &trailer)) return 0;
    RSA_PSS_PARAMS_INT restrictions;
    // Defaults go in first and are then overwritten by the key's own digests and salt length. The
    // chain stops at the first failure, and nothing reaches the importer. The trailer is read
    // above but not passed on.
    if (!tsrl_rsa_pss_params_int_set_defaults(&restrictions) ||
        !tsrl_rsa_pss_params_int_set_hashalg(&restrictions, tsrl_rsa_pss_digest_md2nid(md)) ||
        !tsrl_rsa_pss_params_int_set_maskgenhashalg(&restrictions,
                                                    tsrl_rsa_pss_digest_md2nid(mgf1md)) ||
        !tsrl_rsa_pss_params_int_set_saltlen(&restrictions, saltlen) ||
        !tsrl_rsa_pss_params_int_todata(&restrictions, bld, nullptr))
      return 0;
    selection |= EVP_SEL_OTHER;
  }
  TSRL_PARAM* params = TSRL_PARAM_BLD_to_param(bld);
  if (params == nullptr) return 0;
  const int rv = importer(to_keydata, selection, params);
  // params must live until the importer returns; an importer that keeps a value has to copy it.
  TSRL_PARAM_free(params);
  return rv;
}

int import_from(const TSRL_PARAM params[], EVP_PKEY_CTX* pctx, int rsa_type) {
  RSA* rsa = tsrl_rsa_new_with_ctx(pctx->libctx);
  if (rsa == nullptr) return TSRL_FAIL(0, ERR_LIB_RSA, ERR_R_RSA_LIB);
  // Captures rsa by reference, so the guard frees whatever rsa holds on exit. Setting rsa to null
  // further down is what disarms it.
  auto free_rsa = tsrl::scope_exit([&] { RSA_free(rsa); });
  RSA_clear_flags(rsa, RSA_FLAG_TYPE_MASK);
  RSA_set_flags(rsa, rsa_type);
  RSA_PSS_PARAMS_INT restrictions{};
  int defaults_set = 0;
  if (!tsrl_rsa_pss_params_int_fromdata(&restrictions, &defaults_set, params, pctx->libctx))
    return 0;
  const bool unrestricted = tsrl_rsa_pss_params_int_is_unrestricted(&restrictions) != 0;
  if (rsa_type == RSA_FLAG_TYPE_RSA) {
    // A plain RSA key cannot carry PSS restrictions, so parameters that contain them are refused
    // rather than dropped.
    if (!unrestricted) return 0;
  } else if (!unrestricted) {
    // Reached only by a restricted PSS key. An unrestricted one keeps a null pss, which
    // encode_params later writes as an absent parameter. The digest is found by going from its
    // number to its short name and then to the method.
    const EVP_MD* md =
        EVP_get_digestbyname(OBJ_nid2sn(tsrl_rsa_pss_params_int_hashalg(&restrictions)));
    const EVP_MD* mgf1md =
        EVP_get_digestbyname(OBJ_nid2sn(tsrl_rsa_pss_params_int_maskgenhashalg(&restrictions)));
    if (md == nullptr || mgf1md == nullptr) return 0;
    RSA_PSS_PARAMS* pss =
        tsrl_rsa_pss_params_create(md, mgf1md, tsrl_rsa_pss_params_int_saltlen(&restrictions));
    // Success passes pss to rsa. After a failure pss must be freed here, while the guard takes
    // care of rsa.
    if (pss == nullptr || !tsrl_rsa_set0_pss_params(rsa, pss)) {
      RSA_PSS_PARAMS_free(pss);
      return 0;
    }
  }
  if (!tsrl_rsa_fromdata(rsa, params, 1)) return 0;
  RSA* built = rsa;
  rsa = nullptr;  // the assignment takes it, or frees it on failure
  return assign(pctx->pkey, rsa_type == RSA_FLAG_TYPE_RSASSAPSS ? EVP_PKEY_RSA_PSS : EVP_PKEY_RSA,
                built);
}

// These two wrappers fix the key type, giving each method record an importer with the signature it
// needs.
int import_rsa(const TSRL_PARAM params[], void* pctx) {
  return import_from(params, static_cast<EVP_PKEY_CTX*>(pctx), RSA_FLAG_TYPE_RSA);
}
int import_rsa_pss(const TSRL_PARAM params[], void* pctx) {
  return import_from(params, static_cast<EVP_PKEY_CTX*>(pctx), RSA_FLAG_TYPE_RSASSAPSS);
}

int copy(EVP_PKEY* to, EVP_PKEY* from) {
  const RSA* rsa = rsa_of(from);
  if (rsa == nullptr) return EVP_PKEY_assign(to, from->type, nullptr) ? 1 : 0;
  // The duplicate is a separate RSA object, so each EVP_PKEY can free its own.
  RSA* dupkey = tsrl_rsa_dup(rsa, EVP_SEL_ALL);
  if (dupkey == nullptr) return 0;
  return assign(to, from->type, dupkey);
}

constexpr EVP_PKEY_ASN1_METHOD make_record(int id, const char* pem, const char* info,
                                           int (*importer)(const TSRL_PARAM[], void*),
                                           bool old_encodings) {
  // Value-initialised, so callbacks not set below stay null. Being constexpr, the function lets
  // both records be built as constants.
  EVP_PKEY_ASN1_METHOD m{};
  m.pkey_id = id;
  m.pkey_base_id = id;
  m.pkey_flags = ASN1_PKEY_SIGPARAM_NULL;
  m.pem_str = const_cast<char*>(pem);
  m.info = const_cast<char*>(info);
  m.pub_decode = pub_decode;
  m.pub_encode = pub_encode;
  m.pub_cmp = pub_cmp;
  m.pub_print = pub_print;
  m.priv_decode = priv_decode;
  m.priv_encode = priv_encode;
  m.priv_print = priv_print;
  m.pkey_size = pkey_size;
  m.pkey_bits = pkey_bits;
  m.pkey_security_bits = pkey_security_bits;
  m.sig_print = tsrl_rsa_sig_print;
  m.pkey_free = pkey_free;
  m.pkey_ctrl = pkey_ctrl;
  // The PSS record leaves both callbacks null: the bare RSAPrivateKey form has no place for the
  // key's algorithm or restrictions.
  if (old_encodings) {
    m.old_priv_decode = old_priv_decode;
    m.old_priv_encode = old_priv_encode;
  }
  m.item_verify = tsrl_rsa_item_verify;
  m.item_sign = tsrl_rsa_item_sign;
  m.siginf_set = tsrl_rsa_sig_info_set;
  m.pkey_check = pkey_check;
  m.dirty_cnt = dirty_cnt;
  m.export_to = export_to;
  m.import_from = importer;
  m.copy = copy;
  return m;
}

}  // namespace

const EVP_PKEY_ASN1_METHOD tsrl_rsa_asn1_meth =
    make_record(EVP_PKEY_RSA, "RSA", "Tessrel RSA method", import_rsa, true);
const EVP_PKEY_ASN1_METHOD tsrl_rsa_pss_asn1_meth =
    make_record(EVP_PKEY_RSA_PSS, "RSA-PSS", "Tessrel RSA-PSS method", import_rsa_pss, false);
