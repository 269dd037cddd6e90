// PVK private-key files to RSA and DSA keys, decrypted with the caller's pass phrase when the
// file has a salt, and reported by reference.
#include "internal/core_dispatch.h"
#include "internal/endecoder_common.h"
#include "internal/err_raise.h"
#include "internal/keymgmts.h"
#include "internal/mem.h"
#include "internal/passphrase.h"
#include "internal/prov_decoders.h"
#include "internal/provider_ctx.h"
#include "internal/pvk.h"
#include "internal/rsa.h"
#include "internal/scope_exit.h"
#include "tessrel/bio.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace {

// Reads a PVK stream into an RSA or DSA key and hands the caller a reference to it. One constant
// descriptor per key type supplies the reader, an optional adjustment and the free function, so a
// single decode function serves both dispatch tables. The descriptor is bound to the context at
// creation. Decoding records the selection in the context and a later export reads it back. The
// result steers the decoder chain: 1 without a callback means the input was not for this decoder,
// and 0 before the callback is a failure.
struct PvkDesc {
  int type;  // NID of the key type
  const char* name;
  const TSRL_DISPATCH* keymgmt;
  void* (*read_private)(BIO* in, pem_password_cb* cb, void* u, TSRL_LIB_CTX* libctx,
                        const char* propq);
  // Null when the key needs nothing after the read, as for DSA; the decode tests it before
  // calling.
  void (*adjust)(void* key, PROV_CTX* provctx);
  void (*free)(void* key);
};

// Allocated zeroed, so the property query starts out empty and the selection is 0 until a decode
// stores one.
struct Pvk2KeyCtx {
  PROV_CTX* provctx;
  char propq[tsrl::prov::kCoderPropqSize];
  const PvkDesc* desc;
  int32_t selection;  // of the latest decode
};

void* read_rsa(BIO* in, pem_password_cb* cb, void* u, TSRL_LIB_CTX* libctx, const char* propq) {
  return b2i_RSA_PVK_bio_ex(in, cb, u, libctx, propq);
}
void* read_dsa(BIO* in, pem_password_cb* cb, void* u, TSRL_LIB_CTX* libctx, const char* propq) {
  return b2i_DSA_PVK_bio_ex(in, cb, u, libctx, propq);
}
void rsa_adjust(void* key, PROV_CTX* provctx) {
  tsrl_rsa_set0_libctx(static_cast<RSA*>(key), tsrl_prov_ctx_get0_libctx(provctx));
}
void rsa_free(void* key) { RSA_free(static_cast<RSA*>(key)); }
void dsa_free(void* key) { DSA_free(static_cast<DSA*>(key)); }

constexpr PvkDesc kDsaDesc = {NID_dsa,  "DSA",   tsrl_dsa_keymgmt_functions,
                              read_dsa, nullptr, dsa_free};
constexpr PvkDesc kRsaDesc = {NID_rsaEncryption, "RSA",      tsrl_rsa_keymgmt_functions,
                              read_rsa,          rsa_adjust, rsa_free};

// The dispatch entry passes a provider context and nothing else, so the descriptor comes in as a
// template argument and each key type gets its own instance.
template <const PvkDesc& Desc>
void* pvk2key_newctx(void* provctx) {
  auto* ctx = static_cast<Pvk2KeyCtx*>(TSRL_zalloc(sizeof(Pvk2KeyCtx)));
  if (ctx == nullptr) return nullptr;
  ctx->provctx = static_cast<PROV_CTX*>(provctx);
  ctx->desc = &Desc;
  return ctx;
}

void pvk2key_freectx(void* vctx) { TSRL_free(vctx); }

int pvk2key_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  return tsrl::prov::coder_set_propq(static_cast<Pvk2KeyCtx*>(vctx)->propq, params);
}

// PVK files hold private keys only.
int pvk2key_does_selection(void*, int selection) {
  // A selection of 0 is accepted, as is one that mixes private and public bits; public bits alone
  // give 0.
  return selection == 0 || (selection & kKeymgmtPrivate) != 0 ? 1 : 0;
}

// A wrong or unavailable pass phrase ends the chain; any other failure is input of another kind.
bool pass_phrase_failed(unsigned long err) {
  // A system error carries an errno value in place of a library reason, so it is ruled out before
  // the reasons are compared.
  return !ERR_SYSTEM_ERROR(err) && ERR_GET_LIB(err) == ERR_LIB_PEM &&
         (ERR_GET_REASON(err) == PEM_R_BAD_PASSWORD_READ ||
          ERR_GET_REASON(err) == PEM_R_BAD_DECRYPT);
}

int pvk2key_decode(void* vctx, TSRL_CORE_BIO* cin, int selection, TSRL_CALLBACK* data_cb,
                   void* data_cbarg, TSRL_PASSPHRASE_CALLBACK* pw_cb, void* pw_cbarg) {
  auto* ctx = static_cast<Pvk2KeyCtx*>(vctx);
  const PvkDesc& d = *ctx->desc;
  BIO* in = tsrl_prov_bio_from_core(ctx->provctx, cin);
  if (in == nullptr) return 0;
  // The guard captures the variable, not its value. The explicit free further down sets it to
  // null, which BIO_free ignores, so the stream is released once on every path.
  auto free_in = tsrl::scope_exit([&] { BIO_free(in); });
  ctx->selection = selection;

  void* key = nullptr;
  if ((selection == 0 || (selection & kKeymgmtPrivate) != 0) && d.read_private != nullptr) {
    TSRL_PASSPHRASE_DATA pwdata{};
    // Runs at the end of this block, so the pass-phrase data is cleared on the failure returns
    // too, and before the key is reported.
    auto clear_pw = tsrl::scope_exit([&] { tsrl_pw_clear_passphrase_data(&pwdata); });
    if (!tsrl_pw_set_tsrl_passphrase_cb(&pwdata, pw_cb, pw_cbarg)) return 0;
    // This decoder's own mark: the entries of a failed read stay for the chain to judge.
    (void)ERR_set_mark();
    key = d.read_private(in, tsrl_pw_pvk_password, &pwdata, tsrl_prov_ctx_get0_libctx(ctx->provctx),
                         ctx->propq[0] != '\0' ? ctx->propq : nullptr);
    (void)ERR_clear_last_mark();
    if (key == nullptr && pass_phrase_failed(ERR_peek_last_error())) return 0;
  }
  // The stream goes before the callback, as the key-blob decoder's does.
  BIO_free(in);
  in = nullptr;
  if (key == nullptr) return 1;
  // The callback is given the address of this variable. A receiver that takes the key over can set
  // it to null, and the guard then frees nothing; otherwise the key is freed here.
  auto free_key = tsrl::scope_exit([&] { d.free(key); });
  if (d.adjust != nullptr) d.adjust(key, ctx->provctx);
  return tsrl_prov_report_key(data_cb, data_cbarg, d.name, &key);
}

// The caller passes no selection, so the one stored by the latest decode on this context decides
// what is exported.
template <const PvkDesc& Desc>
int pvk2key_export_object(void* vctx, const void* reference, size_t reference_sz,
                          TSRL_CALLBACK* export_cb, void* export_cbarg) {
  return tsrl_prov_export_key(Desc.keymgmt, static_cast<Pvk2KeyCtx*>(vctx)->selection, reference,
                              reference_sz, export_cb, export_cbarg);
}

}  // namespace

#define TSRL_PVK2KEY_TABLE(name, desc)                                                   \
  const TSRL_DISPATCH tsrl_pvk_to_##name##_decoder_functions[] = {                       \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_NEWCTX, pvk2key_newctx<desc>),               \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_FREECTX, pvk2key_freectx),                   \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_SET_CTX_PARAMS, pvk2key_set_ctx_params),     \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_SETTABLE_CTX_PARAMS,                         \
                          tsrl::prov::coder_settable_propq),                             \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_DOES_SELECTION, pvk2key_does_selection),     \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_DECODE, pvk2key_decode),                     \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_DECODER_EXPORT_OBJECT, pvk2key_export_object<desc>), \
      {0, nullptr}};

TSRL_PVK2KEY_TABLE(dsa, kDsaDesc)
TSRL_PVK2KEY_TABLE(rsa, kRsaDesc)
