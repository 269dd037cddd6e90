// The part of DHKEM (RFC 9180 section 4.1) that the EC and ECX families share: the shared
// secret from the Diffie-Hellman output and the KEM context, and the operation names.
#include "internal/byte_order.h"
#include "internal/dhkem.h"
#include "internal/err_raise.h"
#include "internal/hpke_util.h"
#include "internal/scope_exit.h"
#include "tessrel/crypto.h"
#include "tessrel/o_str.h"

namespace {

// Holds the steps of DHKEM that do not depend on the kind of key: reading the "ikme" and
// "operation" settings into the caller's variables, and turning Diffie-Hellman output into the
// shared secret. The settings must be applied before encapsulation or decapsulation, which compare
// the stored mode. The secret is made by a labeled HKDF extract followed by a labeled expand, both
// bound to the KEM's identifier.
constexpr size_t kMaxPrk = 64;

struct ModeName {
  unsigned int mode;
  const char* name;
};
constexpr ModeName kModes[] = {{kDhkemMode, "DHKEM"}};

}  // namespace

// Ignores case, so "dhkem" matches too. 0 stands for null or unknown names, so no mode in the
// table may have that value.
unsigned int tsrl_dhkem_modename2id(const char* name) {
  if (name == nullptr) return 0;
  for (const ModeName& m : kModes)
    if (TESSREL_strcasecmp(name, m.name) == 0) return m.mode;
  return 0;
}

int tsrl_dhkem_set_ctx_params(tsrl::SecretBuf& ikm, unsigned int& mode, const TSRL_PARAM params[]) {
  if (params == nullptr) return 1;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "ikme")) {
    if (p->data != nullptr && p->data_size != 0) {
      // The new bytes are copied aside first, so a failed copy leaves the previous ikm in place.
      tsrl::SecretBuf copy;
      if (!copy.assign(p->data, p->data_size)) return 0;
      ikm.swap(copy);
    } else {
      // An entry that is present but empty clears the ikm, while an absent one keeps it.
      ikm.reset();
    }
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "operation")) {
    if (p->data_type != TSRL_PARAM_UTF8_STRING) return 0;
    const unsigned int id = tsrl_dhkem_modename2id(static_cast<const char*>(p->data));
    if (id == 0) return 0;
    mode = id;
  }
  return 1;
}

namespace {
constexpr TSRL_PARAM kSettable[] = {
    {"operation", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"ikme", TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0}};
}  // namespace

const TSRL_PARAM* tsrl_dhkem_settable_ctx_params(void*, void*) { return kSettable; }

int tsrl_dhkem_extract_and_expand(TSRL_LIB_CTX* libctx, const char* propq,
                                  const TSRL_HPKE_KEM_INFO* info, unsigned char* secret,
                                  const unsigned char* dh, size_t dhlen,
                                  const unsigned char* kem_context, size_t kem_contextlen) {
  // The intermediate key is given the length of the secret, so this bound protects the fixed prk
  // buffer.
  if (info->Nsecret > kMaxPrk) return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_INTERNAL_ERROR);
  EVP_KDF_CTX* kctx = tsrl_kdf_ctx_create("HKDF", info->mdname, libctx, propq);
  if (kctx == nullptr) return 0;
  unsigned char prk[kMaxPrk];
  auto release = tsrl::scope_exit([&] {
    // The shared secret can be recomputed from prk, so it is wiped on success and failure alike.
    TESSREL_cleanse(prk, sizeof prk);
    EVP_KDF_CTX_free(kctx);
  });
  // suite_id = "KEM" || I2OSP(kem_id, 2)
  unsigned char suiteid[2];
  tsrl::bytes::store_be16(suiteid, info->kem_id);
  // The Diffie-Hellman output enters only the extract step and the public keys only the expand
  // step, which runs only if the extract succeeded.
  return tsrl_hpke_labeled_extract(kctx, prk, info->Nsecret, nullptr, 0, "KEM", suiteid,
                                   sizeof suiteid, "eae_prk", dh, dhlen) &&
                 tsrl_hpke_labeled_expand(kctx, secret, info->Nsecret, prk, info->Nsecret, "KEM",
                                          suiteid, sizeof suiteid, "shared_secret", kem_context,
                                          kem_contextlen)
             ? 1
             : 0;
}
