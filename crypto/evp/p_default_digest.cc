// The default signing digest of a key, by name and by NID: a legacy key asks its method's
// control, a provider key its key management ("mandatory-digest", else "default-digest").
// The legacy control request of a key is answered here for both kinds of key.
#include <algorithm>
#include <cstring>

#include "internal/asn1_ameth.h"
#include "internal/bridge.h"
#include "internal/evp_pkey.h"
#include "internal/namemap.h"
#include "internal/provider.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"

namespace {

// The legacy method control that answers the default digest NID.
constexpr int kCtrlDefaultMdNid = 3;
// The name buffer of the NID translation.
constexpr size_t kMdNameSize = 80;

struct NidSearch {
  int nid = 0;
};

// Each name of the digest's number tried as a short name, then as a long name, until one is an
// object the library knows.
void mdname2nid(const char* name, void* data) {
  auto* search = static_cast<NidSearch*>(data);
  if (search->nid != 0) return;
  search->nid = OBJ_sn2nid(name);
  if (search->nid == 0) search->nid = OBJ_ln2nid(name);
}

// The provider key's default digest name turned into a NID through the names its digest goes by.
int provider_default_nid(EVP_PKEY* pkey, int* pnid) {
  if (pkey->keymgmt == nullptr) return 0;
  char name[kMdNameSize] = {};
  const int rv = EVP_PKEY_get_default_digest_name(pkey, name, sizeof(name));
  if (rv <= 0) return rv;
  TSRL_LIB_CTX* libctx = tsrl_provider_libctx(EVP_KEYMGMT_get0_provider(pkey->keymgmt));
  // The fetch only makes sure the name is in the name map; its failure is no error here.
  (void)ERR_set_mark();
  EVP_MD_free(EVP_MD_fetch(libctx, name, nullptr));
  (void)ERR_pop_to_mark();
  const int number = tsrl_namemap_name2num(tsrl_namemap_stored(libctx), name);
  if (number == 0) return 0;
  NidSearch search;
  if (!tsrl_namemap_doall_names(tsrl_namemap_stored(libctx), number, mdname2nid, &search)) return 0;
  *pnid = search.nid;
  return rv;
}

}  // namespace

int evp_pkey_asn1_ctrl(EVP_PKEY* pkey, int op, long arg1, void* arg2) {
  if (pkey->asn1_method == nullptr) {
    // A provider key answers only the default digest, through its key management.
    if (op != kCtrlDefaultMdNid) return pkey->keymgmt == nullptr ? 0 : -2;
    return provider_default_nid(pkey, static_cast<int*>(arg2));
  }
  if (pkey->asn1_method->pkey_ctrl == nullptr) return -2;
  return tsrl::bridge::call(pkey->asn1_method->pkey_ctrl, pkey, op, arg1, arg2);
}

int EVP_PKEY_get_default_digest_nid(EVP_PKEY* pkey, int* pnid) {
  if (pkey == nullptr || pnid == nullptr) return 0;
  return evp_pkey_asn1_ctrl(pkey, kCtrlDefaultMdNid, 0L, pnid);
}

int EVP_PKEY_get_default_digest_name(EVP_PKEY* pkey, char* mdname, size_t mdname_sz) {
  if (pkey == nullptr) return 0;
  if (pkey->asn1_method == nullptr) {
    if (pkey->keymgmt == nullptr) return 0;
    return evp_keymgmt_util_get_deflt_digest_name(pkey->keymgmt, pkey->keydata, mdname, mdname_sz);
  }
  int nid = 0;
  const int rv = evp_pkey_asn1_ctrl(pkey, kCtrlDefaultMdNid, 0L, &nid);
  if (rv > 0 && mdname != nullptr && mdname_sz > 0) {
    const char* sn = OBJ_nid2sn(nid);
    const size_t n = sn != nullptr ? std::min(std::strlen(sn), mdname_sz - 1) : 0;
    if (n > 0) std::memcpy(mdname, sn, n);
    mdname[n] = '\0';
  }
  return rv;
}
