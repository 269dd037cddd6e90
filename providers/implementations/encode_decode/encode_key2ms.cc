// The Microsoft formats of RSA and DSA keys: the public-key or private-key blob ("msblob"), and
// the PVK private-key file, encrypted under a pass phrase unless the encryption level is 0.
#include "internal/builtin_providers.h"
#include "internal/core_dispatch.h"
#include "internal/endecoder_common.h"
#include "internal/err_raise.h"
#include "internal/keymgmts.h"
#include "internal/mem.h"
#include "internal/param_defs.h"
#include "internal/passphrase.h"
#include "internal/prov_encoders.h"
#include "internal/provider_ctx.h"
#include "internal/pvk.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "tessrel/bio.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/params.h"

namespace {

// Writes a provider RSA or DSA key to a core BIO, as a Microsoft key blob or a PVK file. The
// Encoder template is instantiated per key type and format, and the macros at the end turn each
// instance into a dispatch table. key2ms_newctx makes this context: it lends encode and
// import_object the provider context and, for PVK, carries the encryption level and the pass
// phrase data. The level therefore has to be set before encode, and the context must be released
// through key2ms_freectx.
struct Key2msCtx {
  PROV_CTX* provctx = nullptr;
  // This level applies when the caller never sends "encrypt-level", so a PVK file is encrypted by
  // default.
  int32_t pvk_encr_level = 2;
  TSRL_PASSPHRASE_DATA pwdata{};
};

void* key2ms_newctx(void* provctx) {
  auto* ctx = tsrl::new_record<Key2msCtx>();
  if (ctx != nullptr) ctx->provctx = static_cast<PROV_CTX*>(provctx);
  return ctx;
}

// The pass phrase data goes first, while the record that holds it still exists. A null context is
// accepted.
void key2ms_freectx(void* vctx) {
  auto* ctx = static_cast<Key2msCtx*>(vctx);
  if (ctx == nullptr) return;
  tsrl_pw_clear_passphrase_data(&ctx->pwdata);
  tsrl::free_record(ctx);
}

constexpr TSRL_PARAM kPvkSettable[] = {tsrl::pdef::integer("encrypt-level"), tsrl::pdef::kEnd};

const TSRL_PARAM* key2pvk_settable_ctx_params(void*) { return kPvkSettable; }

int key2pvk_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<Key2msCtx*>(vctx);
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "encrypt-level");
  if (p != nullptr) {
    // Reading into a local keeps the earlier level when the value does not convert. A list without
    // the parameter changes nothing and still succeeds.
    int level = 0;
    if (!TSRL_PARAM_get_int(p, &level)) return 0;
    ctx->pvk_encr_level = level;
  }
  return 1;
}

// Both formats hold a private or a public key; parameters alone they cannot hold.
int key2ms_does_selection(void*, int selection) { return (selection & 0x03) != 0; }

enum class Format { kMsblob, kPvk };

// One row: the key type (RSA or DSA) and the format.
template <bool Dsa, Format F>
struct Encoder {
  static const TSRL_DISPATCH* keymgmt() {
    return Dsa ? tsrl_dsa_keymgmt_functions : tsrl_rsa_keymgmt_functions;
  }

  // vctx is a Key2msCtx here, not the provider context itself, so the provider context has to be
  // taken out of it.
  static void* import_object(void* vctx, int selection, const TSRL_PARAM params[]) {
    return tsrl_prov_import_key(keymgmt(), static_cast<Key2msCtx*>(vctx)->provctx, selection,
                                params);
  }
  static void free_object(void* key) { tsrl_prov_free_key(keymgmt(), key); }

  static int encode(void* vctx, TSRL_CORE_BIO* cout, const void* key,
                    const TSRL_PARAM key_abstract[], int selection, TSRL_PASSPHRASE_CALLBACK* cb,
                    void* cbarg) {
    if (!tsrl_prov_is_running()) return 0;
    if (key_abstract != nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_PASSED_INVALID_ARGUMENT);
    auto* ctx = static_cast<Key2msCtx*>(vctx);
    // Exactly one of the two pointers can be non-null, and that tells the shared writers below
    // which key type they were given.
    const auto* rsa = Dsa ? nullptr : static_cast<const RSA*>(key);
    const auto* dsa = Dsa ? static_cast<const DSA*>(key) : nullptr;
    if constexpr (F == Format::kMsblob) {
      if ((selection & 0x03) == 0) return 0;
      // The private bit wins: selection 0x03 gives ispub 0 and a private blob, while 0x02 gives
      // ispub 1 and a public one.
      const int ispub = (selection & 0x01) == 0;
      BIO* out = tsrl_prov_bio_from_core(ctx->provctx, cout);
      if (out == nullptr) return 0;
      auto free_out = tsrl::scope_exit([&] { BIO_free(out); });
      unsigned char* blob = nullptr;
      const int len = tsrl_i2b_key(&blob, rsa, dsa, ispub);
      if (len <= 0) return -1;
      const int written = BIO_write(out, blob, len);
      // A private-key blob holds the key's secret integers.
      TSRL_clear_free(blob, static_cast<size_t>(len));
      // A short write counts as failure. The count was saved before the blob was wiped, so the
      // comparison needs no freed memory.
      return written == len ? len : -1;
    } else {
      // PVK files hold private keys only.
      if ((selection & 0x01) == 0) return 0;
      // Without a callback pwdata stays as it is. It lives in the context because
      // tsrl_pw_pvk_password receives it as its argument during the write below.
      if (cb != nullptr && !tsrl_pw_set_tsrl_passphrase_cb(&ctx->pwdata, cb, cbarg)) return 0;
      BIO* out = tsrl_prov_bio_from_core(ctx->provctx, cout);
      if (out == nullptr) return 0;
      auto free_out = tsrl::scope_exit([&] { BIO_free(out); });
      return tsrl_i2b_PVK_key_bio(out, rsa, dsa, ctx->pvk_encr_level, tsrl_pw_pvk_password,
                                  &ctx->pwdata, tsrl_prov_ctx_get0_libctx(ctx->provctx), nullptr);
    }
  }
};

}  // namespace

// The parentheses around the Encoder members keep the comma in their template arguments from
// splitting the macro argument in two.
#define TSRL_KEY2MS_COMMON(dsa, f)                                                            \
  TSRL_DISPATCH_ENTRY(TSRL_FUNC_ENCODER_NEWCTX, key2ms_newctx),                               \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_ENCODER_FREECTX, key2ms_freectx),                         \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_ENCODER_DOES_SELECTION, key2ms_does_selection),           \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_ENCODER_IMPORT_OBJECT, (Encoder<dsa, f>::import_object)), \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_ENCODER_FREE_OBJECT, (Encoder<dsa, f>::free_object)),     \
      TSRL_DISPATCH_ENTRY(TSRL_FUNC_ENCODER_ENCODE, (Encoder<dsa, f>::encode))

#define TSRL_KEY2MSBLOB_TABLE(dsa)                           \
  {                                                          \
    TSRL_KEY2MS_COMMON(dsa, Format::kMsblob), { 0, nullptr } \
  }
// The settable parameters appear in the PVK tables alone, since encrypt-level has no effect on a
// blob.
#define TSRL_KEY2PVK_TABLE(dsa)                                                              \
  {                                                                                          \
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_ENCODER_SETTABLE_CTX_PARAMS, key2pvk_settable_ctx_params), \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_ENCODER_SET_CTX_PARAMS, key2pvk_set_ctx_params),       \
        TSRL_KEY2MS_COMMON(dsa, Format::kPvk), {                                             \
      0, nullptr                                                                             \
    }                                                                                        \
  }

// The argument is the Dsa flag: false picks the RSA key management and cast, true the DSA ones.
const TSRL_DISPATCH tsrl_rsa_to_msblob_encoder_functions[] = TSRL_KEY2MSBLOB_TABLE(false);
const TSRL_DISPATCH tsrl_rsa_to_pvk_encoder_functions[] = TSRL_KEY2PVK_TABLE(false);
const TSRL_DISPATCH tsrl_dsa_to_msblob_encoder_functions[] = TSRL_KEY2MSBLOB_TABLE(true);
const TSRL_DISPATCH tsrl_dsa_to_pvk_encoder_functions[] = TSRL_KEY2PVK_TABLE(true);
