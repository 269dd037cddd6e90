// SubjectPublicKeyInfo labelled with its key type: finds the key type a SubjectPublicKeyInfo's
// algorithm names and passes the same bytes on, so that the chain can pick that type's decoder.
#include "internal/core_dispatch.h"
#include "internal/ec_backend.h"
#include "internal/endecoder_common.h"
#include "internal/mem.h"
#include "internal/prov_decoders.h"
#include "internal/provider_ctx.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/ec.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/params.h"

namespace {

// Parses DER as a SubjectPublicKeyInfo, works out which key type its algorithm identifier names,
// and passes the same DER to the data callback with that type attached. The type is the text of
// the algorithm's object identifier, except that an EC key on the SM2 curve is reported as SM2.
// Input that cannot be read or parsed returns 1 without a callback, which leaves it to other
// decoders, while a failure after a successful parse returns 0.
constexpr int kObjectTypePkey = 2;
constexpr int kAlgorithmTextSize = 50;

struct Spki2TypeSpkiCtx {
  PROV_CTX* provctx;
  char propq[tsrl::prov::kCoderPropqSize];
};

void* spki2typespki_newctx(void* provctx) {
  auto* ctx = static_cast<Spki2TypeSpkiCtx*>(TSRL_zalloc(sizeof(Spki2TypeSpkiCtx)));
  if (ctx != nullptr) ctx->provctx = static_cast<PROV_CTX*>(provctx);
  return ctx;
}

void spki2typespki_freectx(void* vctx) { TSRL_free(vctx); }

int spki2typespki_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  return tsrl::prov::coder_set_propq(static_cast<Spki2TypeSpkiCtx*>(vctx)->propq, params);
}

// An id-ecPublicKey algorithm whose parameters, named or explicit, give the SM2 curve.
bool names_sm2_curve(const X509_ALGOR* alg, TSRL_LIB_CTX* libctx, const char* propq) {
  int ptype = V_ASN1_UNDEF;
  const void* pval = nullptr;
  X509_ALGOR_get0(nullptr, &ptype, &pval, alg);
  // For a named curve the parameter is the curve's own object identifier, so no key has to be
  // built to compare it.
  if (ptype == V_ASN1_OBJECT) return OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(pval)) == NID_sm2;
  if (ptype != V_ASN1_SEQUENCE) return false;
  (void)ERR_set_mark();
  // Explicit parameters must be built into a key before the curve can be recognised. A failure
  // merely means "not SM2", so its errors are dropped with the mark.
  EC_KEY* ec = tsrl_ec_key_param_from_x509_algor(alg, libctx, propq);
  (void)ERR_pop_to_mark();
  const bool sm2 = ec != nullptr && EC_GROUP_get_curve_name(EC_KEY_get0_group(ec)) == NID_sm2;
  EC_KEY_free(ec);
  return sm2;
}

int spki2typespki_decode(void* vctx, TSRL_CORE_BIO* cin, int, TSRL_CALLBACK* data_cb,
                         void* data_cbarg, TSRL_PASSPHRASE_CALLBACK*, void*) {
  auto* ctx = static_cast<Spki2TypeSpkiCtx*>(vctx);
  unsigned char* der = nullptr;
  long len = 0;
  if (!tsrl_read_der(ctx->provctx, cin, &der, &len)) return 1;
  auto free_der = tsrl::scope_exit([&] { TSRL_free(der); });

  TSRL_LIB_CTX* libctx = tsrl_prov_ctx_get0_libctx(ctx->provctx);
  // The parser advances the pointer it is given, so it gets a copy; der must keep its start for
  // the callback and for the free.
  const unsigned char* p = der;
  X509_PUBKEY* xpub = tsrl_d2i_X509_PUBKEY_INTERNAL(&p, len, libctx, ctx->propq);
  if (xpub == nullptr) return 1;
  auto free_xpub = tsrl::scope_exit([&] { tsrl_X509_PUBKEY_INTERNAL_free(xpub); });

  X509_ALGOR* alg = nullptr;
  const ASN1_OBJECT* oid = nullptr;
  if (!X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg, xpub) || alg == nullptr) return 0;
  X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
  char oid_text[kAlgorithmTextSize];
  const char* data_type = oid_text;
  // An SM2 key carries the general EC identifier, so the identifier's text alone would label it as
  // an ordinary EC key.
  if (OBJ_obj2nid(oid) == NID_X9_62_id_ecPublicKey && names_sm2_curve(alg, libctx, ctx->propq))
    data_type = "SM2";
  else if (OBJ_obj2txt(oid_text, sizeof(oid_text), oid, 0) <= 0)
    return 0;

  int object_type = kObjectTypePkey;
  const TSRL_PARAM params[] = {
      TSRL_PARAM_construct_utf8_string("data-type", const_cast<char*>(data_type), 0),
      TSRL_PARAM_construct_utf8_string("data-structure", const_cast<char*>("SubjectPublicKeyInfo"),
                                       0),
      TSRL_PARAM_construct_octet_string("data", der, static_cast<size_t>(len)),
      TSRL_PARAM_construct_int("type", &object_type),
      TSRL_PARAM_construct_end(),
  };
  return data_cb(params, data_cbarg);
}

}  // namespace

const TSRL_DISPATCH tsrl_spki_to_typespki_decoder_functions[] = {
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_NEWCTX, spki2typespki_newctx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_FREECTX, spki2typespki_freectx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_SET_CTX_PARAMS, spki2typespki_set_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_SETTABLE_CTX_PARAMS, tsrl::prov::coder_settable_propq),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_DECODE, spki2typespki_decode),
    {0, nullptr}};
