// Loading every library's error strings, and the stage that does it once per opener.

#include "internal/asn1.h"
#include "internal/err.h"
#include "internal/objects.h"
#include "internal/opener_static.h"
#include "tessrel/crypto.h"

namespace {

// The loaders in their fixed order. A library whose module is not part of the image yet has
// no row; its module adds the row in its place.
// clang-format off
constexpr int (*const kLoaders[])() = {
    tsrl_err_load_ERR_strings,
    tsrl_err_load_BN_strings,
    tsrl_err_load_RSA_strings,
    tsrl_err_load_DH_strings,
    tsrl_err_load_BUF_strings,
    tsrl_err_load_OBJ_strings,
    tsrl_err_load_PEM_strings,
    tsrl_err_load_DSA_strings,
    tsrl_err_load_X509_strings,
    tsrl_err_load_ASN1_strings,
    tsrl_err_load_CONF_strings,
    tsrl_err_load_CRYPTO_strings,
    tsrl_err_load_COMP_strings,
    tsrl_err_load_EC_strings,
    tsrl_err_load_BIO_strings,
    tsrl_err_load_X509V3_strings,
    tsrl_err_load_PKCS12_strings,
    tsrl_err_load_PKCS7_strings,
    tsrl_err_load_CMS_strings,
    tsrl_err_load_CRMF_strings,
    tsrl_err_load_CMP_strings,
    tsrl_err_load_ESS_strings,
    tsrl_err_load_OCSP_strings,
    tsrl_err_load_DSO_strings,
    tsrl_err_load_TS_strings,
    tsrl_err_load_ENGINE_strings,
    tsrl_err_load_EVP_strings,
    tsrl_err_load_HTTP_strings,
    tsrl_err_load_UI_strings,
    tsrl_err_load_CT_strings,
    tsrl_err_load_ASYNC_strings,
    tsrl_err_load_PROP_strings,
    tsrl_err_load_PROV_strings,
    tsrl_err_load_RAND_strings,
};
// clang-format on

}  // namespace

int tsrl_err_load_crypto_strings() {
  for (auto* load : kLoaders)
    if (load() == 0) return 0;
  return 1;
}
