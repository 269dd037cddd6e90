// DER-to-key decoders: one DER-encoded key (PrivateKeyInfo, SubjectPublicKeyInfo or a key type's
// own structure) into a provider key object, reported to the decoder framework by reference and
// exported from there through the key type's key management.
#include <cstring>
#include <string_view>

#include "internal/core_dispatch.h"
#include "internal/dh.h"
#include "internal/dsa.h"
#include "internal/ec_backend.h"
#include "internal/ec_kmgmt.h"
#include "internal/ecx.h"
#include "internal/endecoder_common.h"
#include "internal/err_raise.h"
#include "internal/keymgmts.h"
#include "internal/mem.h"
#include "internal/object_ids.h"
#include "internal/prov_decoders.h"
#include "internal/prov_ecx_kmgmt.h"
#include "internal/provider_ctx.h"
#include "internal/rsa.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/dh.h"
#include "tessrel/dsa.h"
#include "tessrel/ec.h"
#include "tessrel/ec_asn1.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/params.h"
#include "tessrel/rsa.h"

namespace {

// Object NIDs of the key types the headers do not name.

constexpr int kSelPrivate = kKeymgmtPrivate;
constexpr int kSelPublic = kKeymgmtPublic;
constexpr int kSelAllParams = kKeymgmtAllParams;
// A row's selection_mask is built from these classes, and a selection of 0 passed to
// der2key_decode is replaced by that mask. kSelAllParams stands for a group, so code tests it with
// a bitwise and against zero, not with equality.
constexpr int kSelAll = kSelPrivate | kSelPublic | kSelAllParams;

// Declared ahead because the two structs refer to each other: the context points at its
// descriptor, and the descriptor's function pointers take the context.
struct Der2KeyDesc;

// State of one decoder instance. It comes zero-filled from TSRL_zalloc and goes through TSRL_free
// with no constructor or destructor run, so members must be plain data for which all-zero bytes
// are a valid start.
struct Der2KeyCtx {
  // Borrowed: der2key_freectx releases only the context itself.
  PROV_CTX* provctx;
  // Property query handed to the key-from-PKCS#8 functions; an empty string until
  // der2key_set_ctx_params fills it.
  char propq[tsrl::prov::kCoderPropqSize];
  const Der2KeyDesc* desc;
  // Stored exactly as the caller gave it, so 0 stays 0 here even though decoding then works with
  // the descriptor's mask. read_key uses it to decide whether to try further readers, and the
  // later export passes it on.
  int32_t selection;  // of the latest decode
};

using D2iKey = void* (*)(const unsigned char** pp, long len);

// One row per key type and input structure. The builders below fill it by position, so adding or
// moving a field means changing each of them. A null reader means the structure cannot carry that
// part; read_key skips null readers, and der2key_decode skips null check and adjust hooks.
struct Der2KeyDesc {
  const char* keytype_name;
  const TSRL_DISPATCH* keymgmt;
  const char* structure_name;
  // Compared with the algorithm identifier inside a PrivateKeyInfo and, by ec_check and rsa_check,
  // with the kind of key that came out.
  int evp_type;
  // Classes this structure can yield. It answers does_selection, rejects a decode that has no
  // class in common with it, and serves as the working selection when the caller passes 0.
  int selection_mask;
  D2iKey d2i_private_key;
  D2iKey d2i_public_key;
  D2iKey d2i_key_params;
  // Takes precedence over d2i_private_key in read_key. It receives the context because it needs
  // the expected NID, the library context and the property query, which a plain D2iKey has no way
  // to get.
  void* (*d2i_pkcs8)(const unsigned char** pp, long len, Der2KeyCtx* ctx);
  // Takes precedence over d2i_public_key: this one reads a SubjectPublicKeyInfo, the other the
  // bare public key form.
  D2iKey d2i_pubkey;
  // Runs on a finished key before adjust_key; false discards the key, and the decode then ends as
  // if nothing had been recognised.
  bool (*check_key)(void* key, const Der2KeyCtx* ctx);
  // Ties the key to the provider's library context, which the plain d2i readers are never given.
  void (*adjust_key)(void* key, const Der2KeyCtx* ctx);
  void (*free_key)(void* key);
};

TSRL_LIB_CTX* libctx_of(const Der2KeyCtx* ctx) { return tsrl_prov_ctx_get0_libctx(ctx->provctx); }

// The PrivateKeyInfo step: the key of a PrivateKeyInfo whose algorithm is the descriptor's (an
// SM2 key may carry id-ecPublicKey), made by the key type's key-from-PKCS#8 function.
template <auto KeyFromPkcs8>
void* der2key_decode_p8(const unsigned char** pp, long len, Der2KeyCtx* ctx) {
  // A null result means the bytes are not a PrivateKeyInfo. No error is raised here for that, and
  // the caller treats it as no key found.
  PKCS8_PRIV_KEY_INFO* p8inf = d2i_PKCS8_PRIV_KEY_INFO(nullptr, pp, len);
  if (p8inf == nullptr) return nullptr;
  auto free_p8 = tsrl::scope_exit([&] { PKCS8_PRIV_KEY_INFO_free(p8inf); });
  const X509_ALGOR* alg = nullptr;
  if (!PKCS8_pkey_get0(nullptr, nullptr, nullptr, &alg, p8inf)) return nullptr;
  // alg points into p8inf, so it may be used only while the scope guard has not yet freed the
  // structure.
  const int nid = OBJ_obj2nid(alg->algorithm);
  const int want = ctx->desc->evp_type;
  // Comparing the algorithm keeps rows with a shared key function apart. An X448 key offered to
  // the X25519 row stops here, as does a DHX key offered to the DH row. The exception lets an
  // id-ecPublicKey key through to the SM2 row, where ec_check then looks at the curve itself.
  if (nid != want && !(nid == NID_X9_62_id_ecPublicKey && want == NID_sm2)) return nullptr;
  return KeyFromPkcs8(p8inf, libctx_of(ctx), ctx->propq);
}

// An SM2-range key decodes under "EC" and "SM2"; another curve's key not under "SM2".
bool ec_check(void* key, const Der2KeyCtx* ctx) {
  // The curve decides, not the algorithm identifier. A P-256 key passes the EC rows and fails the
  // SM2 ones; a key on the SM2 curve passes both, and der2key_decode relabels it when it came
  // through an EC row.
  const int nid = ctx->desc->evp_type;
  if ((EC_KEY_get_flags(static_cast<EC_KEY*>(key)) & EC_FLAG_SM2_RANGE) != 0)
    return nid == NID_sm2 || nid == NID_X9_62_id_ecPublicKey;
  return nid != NID_sm2;
}

// Plain RSA keys for the RSA rows, RSASSA-PSS keys for the RSA-PSS rows, factors no longer than
// the modulus.
bool rsa_check(void* key, const Der2KeyCtx* ctx) {
  auto* rsa = static_cast<RSA*>(key);
  bool valid = false;
  // RSA and RSA-PSS rows share their readers, so the type flag on the finished key is what
  // separates them. A key with any other type value leaves valid false and is refused.
  switch (RSA_test_flags(rsa, RSA_FLAG_TYPE_MASK)) {
    case RSA_FLAG_TYPE_RSA:
      valid = ctx->desc->evp_type == NID_rsaEncryption;
      break;
    case RSA_FLAG_TYPE_RSASSAPSS:
      valid = ctx->desc->evp_type == NID_rsassaPss;
      break;
    default:
      break;
  }
  // The factor check is reached only when the type matches; both must hold.
  return valid && tsrl_rsa_check_factors(rsa) == 1;
}

// Adjust hooks: a key made by a plain d2i function has not been told which library context it
// belongs to. Keys from the PrivateKeyInfo path were already created with this context and are
// simply given the same one again.
void dh_adjust(void* key, const Der2KeyCtx* ctx) {
  tsrl_dh_set0_libctx(static_cast<DH*>(key), libctx_of(ctx));
}
void dsa_adjust(void* key, const Der2KeyCtx* ctx) {
  static_cast<DSA*>(key)->libctx = libctx_of(ctx);
}
void ec_adjust(void* key, const Der2KeyCtx* ctx) {
  tsrl_ec_key_set0_libctx(static_cast<EC_KEY*>(key), libctx_of(ctx));
}
void ecx_adjust(void* key, const Der2KeyCtx* ctx) {
  tsrl_ecx_key_set0_libctx(static_cast<ECX_KEY*>(key), libctx_of(ctx));
}
void rsa_adjust(void* key, const Der2KeyCtx* ctx) {
  tsrl_rsa_set0_libctx(static_cast<RSA*>(key), libctx_of(ctx));
}

// Free hooks with the one signature the descriptor can hold; the cast must match the type the
// row's readers produce, since void* leaves the compiler nothing to check.
void dh_free(void* key) { DH_free(static_cast<DH*>(key)); }
void dsa_free(void* key) { DSA_free(static_cast<DSA*>(key)); }
void ec_free(void* key) { EC_KEY_free(static_cast<EC_KEY*>(key)); }
void ecx_free(void* key) { tsrl_ecx_key_free(static_cast<ECX_KEY*>(key)); }
void rsa_free(void* key) { RSA_free(static_cast<RSA*>(key)); }

// Adapters from the typed d2i functions to D2iKey. They are needed because a function returning
// DH* cannot be stored in a pointer to a function returning void*. Passing nullptr as the first
// argument makes each call allocate a new object, which the row's free_key later releases.
void* d2i_dh_params(const unsigned char** pp, long len) { return d2i_DHparams(nullptr, pp, len); }
void* d2i_dhx_params(const unsigned char** pp, long len) { return d2i_DHxparams(nullptr, pp, len); }
void* d2i_dsa_private(const unsigned char** pp, long len) {
  return d2i_DSAPrivateKey(nullptr, pp, len);
}
void* d2i_dsa_public(const unsigned char** pp, long len) {
  return d2i_DSAPublicKey(nullptr, pp, len);
}
void* d2i_dsa_params(const unsigned char** pp, long len) { return d2i_DSAparams(nullptr, pp, len); }
void* d2i_ec_private(const unsigned char** pp, long len) {
  return d2i_ECPrivateKey(nullptr, pp, len);
}
void* d2i_ec_params(const unsigned char** pp, long len) {
  return d2i_ECParameters(nullptr, pp, len);
}
void* d2i_rsa_private(const unsigned char** pp, long len) {
  return d2i_RSAPrivateKey(nullptr, pp, len);
}
void* d2i_rsa_public(const unsigned char** pp, long len) {
  return d2i_RSAPublicKey(nullptr, pp, len);
}

// These shims become template arguments of der2key_decode_p8, which calls them only after the
// algorithm identifier has matched the row.
void* dh_from_pkcs8(const PKCS8_PRIV_KEY_INFO* p8, TSRL_LIB_CTX* libctx, const char* propq) {
  return tsrl_dh_key_from_pkcs8(p8, libctx, propq);
}
void* dsa_from_pkcs8(const PKCS8_PRIV_KEY_INFO* p8, TSRL_LIB_CTX* libctx, const char* propq) {
  return tsrl_dsa_key_from_pkcs8(p8, libctx, propq);
}
void* ec_from_pkcs8(const PKCS8_PRIV_KEY_INFO* p8, TSRL_LIB_CTX* libctx, const char* propq) {
  return tsrl_ec_key_from_pkcs8(p8, libctx, propq);
}
// Serves X25519, X448, ED25519 and ED448 alike; the NID comparison in der2key_decode_p8 has
// already tied the input to one of them.
void* ecx_from_pkcs8(const PKCS8_PRIV_KEY_INFO* p8, TSRL_LIB_CTX* libctx, const char* propq) {
  return tsrl_ecx_key_from_pkcs8(p8, libctx, propq);
}
void* dh_pubkey(const unsigned char** pp, long len) { return tsrl_d2i_DH_PUBKEY(nullptr, pp, len); }
void* dhx_pubkey(const unsigned char** pp, long len) {
  return tsrl_d2i_DHx_PUBKEY(nullptr, pp, len);
}
void* dsa_pubkey(const unsigned char** pp, long len) {
  return tsrl_d2i_DSA_PUBKEY(nullptr, pp, len);
}
// Used by both the EC and the SM2 row, with ec_check sorting out the curve afterwards.
void* ec_pubkey(const unsigned char** pp, long len) { return d2i_EC_PUBKEY(nullptr, pp, len); }
// Used by both the RSA and the RSA-PSS row; rsa_check drops a key of the other kind.
void* rsa_pubkey(const unsigned char** pp, long len) { return d2i_RSA_PUBKEY(nullptr, pp, len); }
void* x25519_pubkey(const unsigned char** pp, long len) {
  return tsrl_d2i_X25519_PUBKEY(nullptr, pp, len);
}
void* x448_pubkey(const unsigned char** pp, long len) {
  return tsrl_d2i_X448_PUBKEY(nullptr, pp, len);
}
void* ed25519_pubkey(const unsigned char** pp, long len) {
  return tsrl_d2i_ED25519_PUBKEY(nullptr, pp, len);
}
void* ed448_pubkey(const unsigned char** pp, long len) {
  return tsrl_d2i_ED448_PUBKEY(nullptr, pp, len);
}

void* rsa_from_pkcs8(const PKCS8_PRIV_KEY_INFO* p8, TSRL_LIB_CTX* libctx, const char* propq) {
  return tsrl_rsa_key_from_pkcs8(p8, libctx, propq);
}

// Descriptors by key family and structure.
constexpr bool is_pki(const char* structure) {
  return std::string_view(structure) == "PrivateKeyInfo";
}

// A SubjectPublicKeyInfo row: the public key alone, through the key type's typed reader.
constexpr Der2KeyDesc spki_desc(const char* name, const TSRL_DISPATCH* fns, int nid,
                                D2iKey d2i_pubkey, bool (*check)(void*, const Der2KeyCtx*),
                                void (*adjust)(void*, const Der2KeyCtx*), void (*free)(void*)) {
  return {name,       fns,        "SubjectPublicKeyInfo",
          nid,        kSelPublic, nullptr,
          nullptr,    nullptr,    nullptr,
          d2i_pubkey, check,      adjust,
          free};
}

// The type-specific DH forms carry domain parameters alone, so those rows offer kSelAllParams and
// no key reader. A PrivateKeyInfo row ignores d2i_params, which its callers pass as null.
constexpr Der2KeyDesc dh_desc(const char* name, const TSRL_DISPATCH* fns, const char* structure,
                              int nid, D2iKey d2i_params) {
  const bool pki = is_pki(structure);
  return {name,
          fns,
          structure,
          nid,
          pki ? kSelPrivate : kSelAllParams,
          nullptr,
          nullptr,
          pki ? nullptr : d2i_params,
          pki ? der2key_decode_p8<dh_from_pkcs8> : nullptr,
          nullptr,
          nullptr,
          dh_adjust,
          dh_free};
}

// The type-specific DSA forms cover private key, public key and parameters, so with selection 0
// read_key may try all three readers in turn.
constexpr Der2KeyDesc dsa_desc(const char* structure) {
  const bool pki = is_pki(structure);
  return {"DSA",
          tsrl_dsa_keymgmt_functions,
          structure,
          NID_dsa,
          pki ? kSelPrivate : kSelAll,
          pki ? nullptr : d2i_dsa_private,
          pki ? nullptr : d2i_dsa_public,
          pki ? nullptr : d2i_dsa_params,
          pki ? der2key_decode_p8<dsa_from_pkcs8> : nullptr,
          nullptr,
          nullptr,
          dsa_adjust,
          dsa_free};
}

// The type-specific rows have no public reader and leave kSelPublic out of the mask: a bare EC
// point does not say which curve it is on.
constexpr Der2KeyDesc ec_desc(const char* name, const TSRL_DISPATCH* fns, const char* structure,
                              int nid) {
  const bool pki = is_pki(structure);
  return {name,
          fns,
          structure,
          nid,
          pki ? kSelPrivate : kSelPrivate | kKeymgmtDomain | kKeymgmtOther,
          pki ? nullptr : d2i_ec_private,
          nullptr,
          pki ? nullptr : d2i_ec_params,
          pki ? der2key_decode_p8<ec_from_pkcs8> : nullptr,
          nullptr,
          ec_check,
          ec_adjust,
          ec_free};
}

// No check hook is needed, as the algorithm identifier alone names the key type.
constexpr Der2KeyDesc ecx_pki_desc(const char* name, const TSRL_DISPATCH* fns, int nid) {
  return {name,    fns,         "PrivateKeyInfo",
          nid,     kSelPrivate, nullptr,
          nullptr, nullptr,     der2key_decode_p8<ecx_from_pkcs8>,
          nullptr, nullptr,     ecx_adjust,
          ecx_free};
}

// RSA has no separate domain parameters, so there is no parameter reader and the mask stops at
// private and public.
constexpr Der2KeyDesc rsa_desc(const char* name, const TSRL_DISPATCH* fns, const char* structure,
                               int nid) {
  const bool pki = is_pki(structure);
  return {name,
          fns,
          structure,
          nid,
          pki ? kSelPrivate : kSelPrivate | kSelPublic,
          pki ? nullptr : d2i_rsa_private,
          pki ? nullptr : d2i_rsa_public,
          nullptr,
          pki ? der2key_decode_p8<rsa_from_pkcs8> : nullptr,
          nullptr,
          rsa_check,
          rsa_adjust,
          rsa_free};
}

// Rows have static storage because they are bound as template reference arguments and contexts
// keep pointers to them.
constexpr Der2KeyDesc kDhPki =
    dh_desc("DH", tsrl_dh_keymgmt_functions, "PrivateKeyInfo", NID_dhKeyAgreement, nullptr);
constexpr Der2KeyDesc kDhSpki = spki_desc("DH", tsrl_dh_keymgmt_functions, NID_dhKeyAgreement,
                                          dh_pubkey, nullptr, dh_adjust, dh_free);
constexpr Der2KeyDesc kDhTypeSpecific =
    dh_desc("DH", tsrl_dh_keymgmt_functions, "type-specific", NID_dhKeyAgreement, d2i_dh_params);
// Reads the same bytes as the type-specific row; only the structure name differs.
constexpr Der2KeyDesc kDhDh =
    dh_desc("DH", tsrl_dh_keymgmt_functions, "DH", NID_dhKeyAgreement, d2i_dh_params);
constexpr Der2KeyDesc kDhxPki =
    dh_desc("DHX", tsrl_dhx_keymgmt_functions, "PrivateKeyInfo", NID_dhpublicnumber, nullptr);
constexpr Der2KeyDesc kDhxSpki = spki_desc("DHX", tsrl_dhx_keymgmt_functions, NID_dhpublicnumber,
                                           dhx_pubkey, nullptr, dh_adjust, dh_free);
constexpr Der2KeyDesc kDhxTypeSpecific =
    dh_desc("DHX", tsrl_dhx_keymgmt_functions, "type-specific", NID_dhpublicnumber, d2i_dhx_params);
constexpr Der2KeyDesc kDhxDhx =
    dh_desc("DHX", tsrl_dhx_keymgmt_functions, "DHX", NID_dhpublicnumber, d2i_dhx_params);
constexpr Der2KeyDesc kDsaPki = dsa_desc("PrivateKeyInfo");
constexpr Der2KeyDesc kDsaSpki = spki_desc("DSA", tsrl_dsa_keymgmt_functions, NID_dsa, dsa_pubkey,
                                           nullptr, dsa_adjust, dsa_free);
constexpr Der2KeyDesc kDsaTypeSpecific = dsa_desc("type-specific");
constexpr Der2KeyDesc kDsaDsa = dsa_desc("DSA");
constexpr Der2KeyDesc kEcPki =
    ec_desc("EC", tsrl_ec_keymgmt_functions, "PrivateKeyInfo", NID_X9_62_id_ecPublicKey);
constexpr Der2KeyDesc kEcSpki = spki_desc("EC", tsrl_ec_keymgmt_functions, NID_X9_62_id_ecPublicKey,
                                          ec_pubkey, ec_check, ec_adjust, ec_free);
constexpr Der2KeyDesc kEcTypeSpecific =
    ec_desc("EC", tsrl_ec_keymgmt_functions, "type-specific", NID_X9_62_id_ecPublicKey);
constexpr Der2KeyDesc kEcEc =
    ec_desc("EC", tsrl_ec_keymgmt_functions, "EC", NID_X9_62_id_ecPublicKey);
// Expects NID_sm2 but also takes id-ecPublicKey, provided the key turns out to be on the SM2
// curve.
constexpr Der2KeyDesc kSm2Pki =
    ec_desc("SM2", tsrl_sm2_keymgmt_functions, "PrivateKeyInfo", NID_sm2);
constexpr Der2KeyDesc kSm2Spki =
    spki_desc("SM2", tsrl_sm2_keymgmt_functions, NID_sm2, ec_pubkey, ec_check, ec_adjust, ec_free);
constexpr Der2KeyDesc kSm2TypeSpecific =
    ec_desc("SM2", tsrl_sm2_keymgmt_functions, "type-specific", NID_sm2);
constexpr Der2KeyDesc kX25519Pki =
    ecx_pki_desc("X25519", tsrl_x25519_keymgmt_functions, NID_X25519);
constexpr Der2KeyDesc kX25519Spki = spki_desc("X25519", tsrl_x25519_keymgmt_functions, NID_X25519,
                                              x25519_pubkey, nullptr, ecx_adjust, ecx_free);
constexpr Der2KeyDesc kX448Pki = ecx_pki_desc("X448", tsrl_x448_keymgmt_functions, NID_X448);
constexpr Der2KeyDesc kX448Spki = spki_desc("X448", tsrl_x448_keymgmt_functions, NID_X448,
                                            x448_pubkey, nullptr, ecx_adjust, ecx_free);
constexpr Der2KeyDesc kEd25519Pki =
    ecx_pki_desc("ED25519", tsrl_ed25519_keymgmt_functions, NID_ED25519);
constexpr Der2KeyDesc kEd25519Spki =
    spki_desc("ED25519", tsrl_ed25519_keymgmt_functions, NID_ED25519, ed25519_pubkey, nullptr,
              ecx_adjust, ecx_free);
constexpr Der2KeyDesc kEd448Pki = ecx_pki_desc("ED448", tsrl_ed448_keymgmt_functions, NID_ED448);
constexpr Der2KeyDesc kEd448Spki = spki_desc("ED448", tsrl_ed448_keymgmt_functions, NID_ED448,
                                             ed448_pubkey, nullptr, ecx_adjust, ecx_free);
constexpr Der2KeyDesc kRsaPki =
    rsa_desc("RSA", tsrl_rsa_keymgmt_functions, "PrivateKeyInfo", NID_rsaEncryption);
constexpr Der2KeyDesc kRsaSpki = spki_desc("RSA", tsrl_rsa_keymgmt_functions, NID_rsaEncryption,
                                           rsa_pubkey, rsa_check, rsa_adjust, rsa_free);
constexpr Der2KeyDesc kRsaTypeSpecific =
    rsa_desc("RSA", tsrl_rsa_keymgmt_functions, "type-specific", NID_rsaEncryption);
constexpr Der2KeyDesc kRsaRsa =
    rsa_desc("RSA", tsrl_rsa_keymgmt_functions, "RSA", NID_rsaEncryption);
// RSA-PSS has only PrivateKeyInfo and SubjectPublicKeyInfo rows: the bare PKCS#1 key forms hold no
// algorithm identifier that could mark a key as PSS.
constexpr Der2KeyDesc kRsaPssPki =
    rsa_desc("RSA-PSS", tsrl_rsapss_keymgmt_functions, "PrivateKeyInfo", NID_rsassaPss);
constexpr Der2KeyDesc kRsaPssSpki =
    spki_desc("RSA-PSS", tsrl_rsapss_keymgmt_functions, NID_rsassaPss, rsa_pubkey, rsa_check,
              rsa_adjust, rsa_free);

// Instantiated per row, since the framework passes only provctx and the descriptor has to come
// from the template argument.
template <const Der2KeyDesc& Desc>
void* der2key_newctx(void* provctx) {
  auto* ctx = static_cast<Der2KeyCtx*>(TSRL_zalloc(sizeof(Der2KeyCtx)));
  if (ctx == nullptr) return nullptr;
  ctx->provctx = static_cast<PROV_CTX*>(provctx);
  ctx->desc = &Desc;
  return ctx;
}

void der2key_freectx(void* vctx) { TSRL_free(vctx); }

int der2key_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  return tsrl::prov::coder_set_propq(static_cast<Der2KeyCtx*>(vctx)->propq, params);
}

// The first selection class the caller asks for decides whether this structure can carry it.
template <const Der2KeyDesc& Desc>
int der2key_does_selection(void*, int selection) {
  // No particular request: any row may be tried.
  if (selection == 0) return 1;
  // Order matters. Asking a SubjectPublicKeyInfo row for private and public together gives 0,
  // because private is looked at first and the mask lacks it, although public alone would give 1.
  for (int cls : {kSelPrivate, kSelPublic, kSelAllParams})
    if ((selection & cls) != 0) return (Desc.selection_mask & cls) != 0 ? 1 : 0;
  return 0;
}

// Tries the readers the working selection asks for, private key first. Errors of failed
// attempts stay on the queue when no key results, and vanish when a later reader succeeds.
void* read_key(Der2KeyCtx* ctx, const unsigned char* der, long len, int selection) {
  const Der2KeyDesc& d = *ctx->desc;
  struct Attempt {
    int cls;
    void* (*with_ctx)(const unsigned char**, long, Der2KeyCtx*);
    D2iKey plain;
  };
  // Listed in the order tried. with_ctx wins over plain, and the typed SubjectPublicKeyInfo reader
  // wins over the bare public one.
  const Attempt attempts[] = {
      {kSelPrivate, d.d2i_pkcs8, d.d2i_private_key},
      {kSelPublic, nullptr, d.d2i_pubkey != nullptr ? d.d2i_pubkey : d.d2i_public_key},
      {kSelAllParams, nullptr, d.d2i_key_params},
  };
  (void)ERR_set_mark();
  void* key = nullptr;
  for (const Attempt& a : attempts) {
    if (key != nullptr) break;
    if ((selection & a.cls) == 0) continue;
    // A d2i function moves the pointer it is given, so each attempt starts from a fresh copy of
    // der.
    const unsigned char* p = der;
    if (a.with_ctx != nullptr)
      key = a.with_ctx(&p, len, ctx);
    else if (a.plain != nullptr)
      key = a.plain(&p, len);
    // An explicit request stands or falls with its first class. For DSA type-specific input
    // holding a public key, selection 0 goes on from the failed private reader to the public one,
    // while private and public asked for together stops after the private attempt and yields null.
    if (key == nullptr && ctx->selection != 0) break;
  }
  if (key == nullptr)
    (void)ERR_clear_last_mark();
  else
    (void)ERR_pop_to_mark();
  return key;
}

int der2key_decode(void* vctx, TSRL_CORE_BIO* cin, int selection, TSRL_CALLBACK* data_cb,
                   void* data_cbarg, TSRL_PASSPHRASE_CALLBACK*, void*) {
  auto* ctx = static_cast<Der2KeyCtx*>(vctx);
  const Der2KeyDesc& d = *ctx->desc;
  // Must precede read_key, which consults the stored value, and stays behind for
  // der2key_export_object.
  ctx->selection = selection;
  // For example, 0 on a SubjectPublicKeyInfo row becomes kSelPublic.
  const int working = selection == 0 ? d.selection_mask : selection;
  // A request with no class in common with the row is a caller error: it fails with 0 before any
  // input is consumed.
  if ((working & d.selection_mask) == 0)
    return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_PASSED_INVALID_ARGUMENT);

  void* key = nullptr;
  unsigned char* der = nullptr;
  long len = 0;
  if (tsrl_read_der(ctx->provctx, cin, &der, &len)) {
    key = read_key(ctx, der, len, working);
    // The input may be a private key: wiped, and gone before the callback.
    TSRL_clear_free(der, static_cast<size_t>(len));
  }
  // The scope guard does not exist yet, so a refused key has to be freed by hand here.
  if (key != nullptr && d.check_key != nullptr && !d.check_key(key, ctx)) {
    d.free_key(key);
    key = nullptr;
  }
  // Unreadable or unrecognised input is not reported as failure: the result is 1 and data_cb is
  // never called.
  if (key == nullptr) return 1;
  // The guard looks at key when the function exits, and the report call below is given its
  // address, so what gets freed is whatever key holds by then.
  auto free_key = tsrl::scope_exit([&] { d.free_key(key); });
  if (d.adjust_key != nullptr) d.adjust_key(key, ctx);

  const char* data_type = d.keytype_name;
  // The name test must come first: the cast to EC_KEY is valid only for rows that produce EC keys.
  // Rows named "SM2" need no change.
  if (std::strcmp(data_type, "EC") == 0 &&
      (EC_KEY_get_flags(static_cast<EC_KEY*>(key)) & EC_FLAG_SM2_RANGE) != 0)
    data_type = "SM2";
  return tsrl_prov_report_key(data_cb, data_cbarg, data_type, &key);
}

// Hands the referenced key to the row's key management for export, limited to the selection of the
// latest decode on this context. Desc is the same row as ctx->desc, because one table binds both
// functions to it.
template <const Der2KeyDesc& Desc>
int der2key_export_object(void* vctx, const void* reference, size_t reference_sz,
                          TSRL_CALLBACK* export_cb, void* export_cbarg) {
  return tsrl_prov_export_key(Desc.keymgmt, static_cast<Der2KeyCtx*>(vctx)->selection, reference,
                              reference_sz, export_cb, export_cbarg);
}

}  // namespace

// Builds one decoder's dispatch table, ended by the zero entry. The functions instantiated with
// desc must all get the same row; the others are shared and either find the row through ctx->desc
// or do not need it.
#define TSRL_DER2KEY_TABLE(name, desc)                                                     \
  const TSRL_DISPATCH tsrl_der2key_##name##_functions[] = {                                \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_NEWCTX, der2key_newctx<desc>),                 \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_FREECTX, der2key_freectx),                     \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_SET_CTX_PARAMS, der2key_set_ctx_params),       \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_SETTABLE_CTX_PARAMS,                           \
                          tsrl::prov::coder_settable_propq),                               \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_DOES_SELECTION, der2key_does_selection<desc>), \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_DECODE, der2key_decode),                       \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_EXPORT_OBJECT, der2key_export_object<desc>),   \
      {0, nullptr}};

// Each line defines one table: dh_pki with kDhPki gives tsrl_der2key_dh_pki_functions.
TSRL_DER2KEY_TABLE(dh_pki, kDhPki)
TSRL_DER2KEY_TABLE(dh_spki, kDhSpki)
TSRL_DER2KEY_TABLE(dh_type_specific, kDhTypeSpecific)
TSRL_DER2KEY_TABLE(dh_dh, kDhDh)
TSRL_DER2KEY_TABLE(dhx_pki, kDhxPki)
TSRL_DER2KEY_TABLE(dhx_spki, kDhxSpki)
TSRL_DER2KEY_TABLE(dhx_type_specific, kDhxTypeSpecific)
TSRL_DER2KEY_TABLE(dhx_dhx, kDhxDhx)
TSRL_DER2KEY_TABLE(dsa_pki, kDsaPki)
TSRL_DER2KEY_TABLE(dsa_spki, kDsaSpki)
TSRL_DER2KEY_TABLE(dsa_type_specific, kDsaTypeSpecific)
TSRL_DER2KEY_TABLE(dsa_dsa, kDsaDsa)
TSRL_DER2KEY_TABLE(ec_pki, kEcPki)
TSRL_DER2KEY_TABLE(ec_spki, kEcSpki)
TSRL_DER2KEY_TABLE(ec_type_specific, kEcTypeSpecific)
TSRL_DER2KEY_TABLE(ec_ec, kEcEc)
TSRL_DER2KEY_TABLE(sm2_pki, kSm2Pki)
TSRL_DER2KEY_TABLE(sm2_spki, kSm2Spki)
TSRL_DER2KEY_TABLE(sm2_type_specific, kSm2TypeSpecific)
TSRL_DER2KEY_TABLE(x25519_pki, kX25519Pki)
TSRL_DER2KEY_TABLE(x25519_spki, kX25519Spki)
TSRL_DER2KEY_TABLE(x448_pki, kX448Pki)
TSRL_DER2KEY_TABLE(x448_spki, kX448Spki)
TSRL_DER2KEY_TABLE(ed25519_pki, kEd25519Pki)
TSRL_DER2KEY_TABLE(ed25519_spki, kEd25519Spki)
TSRL_DER2KEY_TABLE(ed448_pki, kEd448Pki)
TSRL_DER2KEY_TABLE(ed448_spki, kEd448Spki)
TSRL_DER2KEY_TABLE(rsa_pki, kRsaPki)
TSRL_DER2KEY_TABLE(rsa_spki, kRsaSpki)
TSRL_DER2KEY_TABLE(rsa_type_specific, kRsaTypeSpecific)
TSRL_DER2KEY_TABLE(rsa_rsa, kRsaRsa)
TSRL_DER2KEY_TABLE(rsapss_pki, kRsaPssPki)
TSRL_DER2KEY_TABLE(rsapss_spki, kRsaPssSpki)
