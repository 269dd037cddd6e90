// The "blob" encoders of EC and SM2 keys: the public point alone, encoded in the key's
// conversion form (SEC 1 section 2.3.3), with no header, length or parameters.
#include "encoder_selection.h"
#include "internal/builtin_providers.h"
#include "internal/core_dispatch.h"
#include "internal/ec_kmgmt.h"
#include "internal/endecoder_common.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/prov_encoders.h"
#include "internal/provider_ctx.h"
#include "tessrel/bio.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/ec_asn1.h"
#include "tessrel/err.h"

namespace {

// The blob encoders keep no context: the provider context stands in for one.
void* key2blob_newctx(void* provctx) { return provctx; }
void key2blob_freectx(void*) {}

int key2blob_does_selection(void*, int selection) {
  // Public key and parameters: a selection that names the private key first is refused.
  return tsrl::enc::check_selection(selection, tsrl::enc::kPublic | tsrl::enc::kParams);
}

int ec2blob_encode(void* vctx, TSRL_CORE_BIO* cout, const void* key,
                   const TSRL_PARAM key_abstract[], int, TSRL_PASSPHRASE_CALLBACK*, void*) {
  if (!tsrl_prov_is_running()) return 0;
  if (key_abstract != nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_PASSED_INVALID_ARGUMENT);
  unsigned char* pub = nullptr;
  const int len = i2o_ECPublicKey(static_cast<const EC_KEY*>(key), &pub);
  int ret = 0;
  if (len > 0 && pub != nullptr) {
    BIO* out = tsrl_prov_bio_from_core(static_cast<PROV_CTX*>(vctx), cout);
    if (out != nullptr) {
      ret = BIO_write(out, pub, len);
      BIO_free(out);
    }
  }
  TSRL_free(pub);
  return ret;
}

// Keys of other providers come in through the EC or SM2 key management.
template <const TSRL_DISPATCH* Keymgmt>
struct Import {
  static void* import_object(void* provctx, int selection, const TSRL_PARAM params[]) {
    return tsrl_prov_import_key(Keymgmt, provctx, selection, params);
  }
  static void free_object(void* key) { tsrl_prov_free_key(Keymgmt, key); }
};

}  // namespace

// SM2 keys are EC keys: both rows share the steps and differ only in their key management.
#define TSRL_KEY2BLOB_TABLE(keymgmt)                                                          \
  {                                                                                           \
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_ENCODER_NEWCTX, key2blob_newctx),                           \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_ENCODER_FREECTX, key2blob_freectx),                     \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_ENCODER_DOES_SELECTION, key2blob_does_selection),       \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_ENCODER_IMPORT_OBJECT, Import<keymgmt>::import_object), \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_ENCODER_FREE_OBJECT, Import<keymgmt>::free_object),     \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_ENCODER_ENCODE, ec2blob_encode), {                      \
      0, nullptr                                                                              \
    }                                                                                         \
  }

const TSRL_DISPATCH tsrl_ec_to_blob_encoder_functions[] =
    TSRL_KEY2BLOB_TABLE(tsrl_ec_keymgmt_functions);
const TSRL_DISPATCH tsrl_sm2_to_blob_encoder_functions[] =
    TSRL_KEY2BLOB_TABLE(tsrl_sm2_keymgmt_functions);
