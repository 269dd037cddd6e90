// AlgorithmIdentifiers exchanged as DER with the provider side of a cipher or public-key
// context: the parameters sent and read back, and the whole identifier an operation reports.
// Every read is two-pass: a size query with an empty buffer, then a buffer of that size.
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"

namespace {

// The parameter calls of one context kind.
template <typename Ctx>
struct ContextParams {
  int (*set)(Ctx*, const TSRL_PARAM*);
  int (*get)(Ctx*, TSRL_PARAM*);
};

constexpr ContextParams<EVP_CIPHER_CTX> kCipher = {EVP_CIPHER_CTX_set_params,
                                                   EVP_CIPHER_CTX_get_params};
constexpr ContextParams<EVP_PKEY_CTX> kPkey = {EVP_PKEY_CTX_set_params, EVP_PKEY_CTX_get_params};

// Cipher providers read and write the parameters under either of two names; public-key
// operations under the second alone.
constexpr const char* kParamNames[] = {"alg_id_param", "algorithm-id-params"};

template <typename Ctx>
int set_algor_params(const ContextParams<Ctx>& calls, Ctx* ctx, const X509_ALGOR* alg,
                     size_t first_name) {
  unsigned char* der = nullptr;
  const int derl = alg != nullptr ? i2d_ASN1_TYPE(alg->parameter, &der) : -1;
  auto release = tsrl::scope_exit([&] { TSRL_free(der); });
  if (derl <= 0) return -1;
  const auto n = static_cast<size_t>(derl);
  TSRL_PARAM params[3];
  size_t k = 0;
  for (size_t i = first_name; i < 2; ++i)
    params[k++] = TSRL_PARAM_construct_octet_string(kParamNames[i], der, n);
  params[k] = TSRL_PARAM_construct_end();
  return calls.set(ctx, params);
}

template <typename Ctx>
int get_algor_params(const ContextParams<Ctx>& calls, Ctx* ctx, X509_ALGOR* alg,
                     size_t first_name) {
  if (alg == nullptr) return -1;
  TSRL_PARAM params[3];
  size_t k = 0;
  for (size_t i = first_name; i < 2; ++i)
    params[k++] = TSRL_PARAM_construct_octet_string(kParamNames[i], nullptr, 0);
  params[k] = TSRL_PARAM_construct_end();
  if (calls.get(ctx, params) <= 0) return -1;
  // The later name wins when both answered with a size.
  int found = -1;
  for (size_t i = 0; i < k; ++i)
    if (TSRL_PARAM_modified(&params[i]) && params[i].return_size != 0) found = static_cast<int>(i);
  if (found < 0) return -1;
  const size_t derl = params[found].return_size;
  tsrl::Owned<unsigned char> der(static_cast<unsigned char*>(TSRL_malloc(derl)));
  if (der == nullptr) return -1;
  TSRL_PARAM fetch[] = {TSRL_PARAM_construct_octet_string(params[found].key, der.get(), derl),
                        TSRL_PARAM_construct_end()};
  if (calls.get(ctx, fetch) <= 0 || !TSRL_PARAM_modified(&fetch[0])) return -1;
  const unsigned char* p = der.get();
  // d2i_ASN1_TYPE decodes into the identifier's parameter when it has one, else makes one.
  if (d2i_ASN1_TYPE(&alg->parameter, &p, static_cast<long>(fetch[0].return_size)) == nullptr)
    return -1;
  return 1;
}

template <typename Ctx>
int get_algor(const ContextParams<Ctx>& calls, Ctx* ctx, X509_ALGOR** alg) {
  TSRL_PARAM params[] = {TSRL_PARAM_construct_octet_string("algorithm-id", nullptr, 0),
                         TSRL_PARAM_construct_end()};
  if (calls.get(ctx, params) <= 0) return -1;
  if (!TSRL_PARAM_modified(&params[0]) || params[0].return_size == 0)
    return TSRL_FAIL(-2, ERR_LIB_EVP, EVP_R_GETTING_ALGORITHMIDENTIFIER_NOT_SUPPORTED);
  if (alg == nullptr) return -1;
  const size_t derl = params[0].return_size;
  tsrl::Owned<unsigned char> der(static_cast<unsigned char*>(TSRL_malloc(derl)));
  if (der == nullptr) return -1;
  params[0] = TSRL_PARAM_construct_octet_string("algorithm-id", der.get(), derl);
  if (calls.get(ctx, params) <= 0) return -1;
  const unsigned char* p = der.get();
  X509_ALGOR* out = d2i_X509_ALGOR(nullptr, &p, static_cast<long>(params[0].return_size));
  if (out == nullptr) return -1;
  *alg = out;
  return 1;
}

}  // namespace

extern "C" int EVP_CIPHER_CTX_set_algor_params(EVP_CIPHER_CTX* ctx, const X509_ALGOR* alg) {
  return set_algor_params(kCipher, ctx, alg, 0);
}

extern "C" int EVP_CIPHER_CTX_get_algor_params(EVP_CIPHER_CTX* ctx, X509_ALGOR* alg) {
  return get_algor_params(kCipher, ctx, alg, 0);
}

extern "C" int EVP_CIPHER_CTX_get_algor(EVP_CIPHER_CTX* ctx, X509_ALGOR** alg) {
  return get_algor(kCipher, ctx, alg);
}

extern "C" int EVP_PKEY_CTX_set_algor_params(EVP_PKEY_CTX* ctx, const X509_ALGOR* alg) {
  return set_algor_params(kPkey, ctx, alg, 1);
}

extern "C" int EVP_PKEY_CTX_get_algor_params(EVP_PKEY_CTX* ctx, X509_ALGOR* alg) {
  return get_algor_params(kPkey, ctx, alg, 1);
}

extern "C" int EVP_PKEY_CTX_get_algor(EVP_PKEY_CTX* ctx, X509_ALGOR** alg) {
  return get_algor(kPkey, ctx, alg);
}
