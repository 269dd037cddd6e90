// The digest a DH or DSA domain generation is told to use, recorded on the domain under a name
// that lives as long as the library.
#include "internal/ffc.h"
#include "internal/keymgmts.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"

int tsrl_prov_ffc_set_digest(FFC_PARAMS* ffc, TSRL_LIB_CTX* libctx, const char* name,
                             const char* props) {
  EVP_MD* md = EVP_MD_fetch(libctx, name, props);
  if (md == nullptr) return 0;
  const char* sn = OBJ_nid2sn(EVP_MD_get_type(md));
  EVP_MD_free(md);
  if (sn == nullptr) return 0;
  tsrl_ffc_set_digest(ffc, sn, nullptr);
  return 1;
}
