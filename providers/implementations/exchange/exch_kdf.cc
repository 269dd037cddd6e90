// The KDF settings and call shared by the DH and ECDH exchanges.
#include "exch_kdf.h"

#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "tessrel/err.h"
#include "tessrel/prov_reasons.h"

namespace tsrl::exch {

bool read_name(const TSRL_PARAM* p, char (&buf)[kNameBuf]) {
  char* out = buf;
  return TSRL_PARAM_get_utf8_string(p, &out, sizeof(buf)) != 0;
}

bool set_kdf_digest(TSRL_LIB_CTX* libctx, tsrl::MdRef& md, const TSRL_PARAM params[]) {
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "kdf-digest");
  if (p == nullptr) return true;
  char name[kNameBuf];
  char props[kNameBuf];
  if (!read_name(p, name)) return false;
  const TSRL_PARAM* pp = TSRL_PARAM_locate_const(params, "kdf-digest-props");
  if (pp != nullptr && !read_name(pp, props)) return false;
  md.adopt(EVP_MD_fetch(libctx, name, pp != nullptr ? props : nullptr));
  if (!md) return false;
  if (EVP_MD_xof(md.get()) != 0)
    return TSRL_FAIL(false, ERR_LIB_PROV, PROV_R_XOF_DIGESTS_NOT_ALLOWED);
  return true;
}

int run_kdf(TSRL_LIB_CTX* libctx, const char* name, const TSRL_PARAM params[], unsigned char* out,
            size_t outlen) {
  EVP_KDF* kdf = EVP_KDF_fetch(libctx, name, nullptr);
  if (kdf == nullptr) return 0;
  EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (kctx == nullptr) return 0;
  auto free_ctx = tsrl::scope_exit([&] { EVP_KDF_CTX_free(kctx); });
  return EVP_KDF_derive(kctx, out, outlen, params) > 0 ? 1 : 0;
}

}  // namespace tsrl::exch
