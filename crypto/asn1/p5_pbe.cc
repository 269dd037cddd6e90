// The PKCS#5 v1.5 PBEParameter (RFC 8018 appendix A.3) and the builder of PBES1 and PKCS#12
// AlgorithmIdentifiers with it.
#include <cstddef>
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "item_functions.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/pkcs5.h"
#include "tessrel/rand.h"

namespace {

// Describes a salt and iteration count as a SEQUENCE and builds algorithm identifiers that carry
// the pair as their parameter. The builders all end in PKCS5_pbe_set0_algor_ex, which fills a
// PBEPARAM, encodes it and hands the encoding to the X509_ALGOR. The set0 forms fill the caller's
// object, while the others allocate one first.
constexpr ASN1_TEMPLATE kPbeFields[] = {
    {0, 0, offsetof(PBEPARAM, salt), "salt", ASN1_OCTET_STRING_it},
    {0, 0, offsetof(PBEPARAM, iter), "iter", ASN1_INTEGER_it},
};

}  // namespace

extern "C" const ASN1_ITEM* PBEPARAM_it(void) {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kPbeFields, 2, nullptr,
                                      sizeof(PBEPARAM),    "PBEPARAM"};
  return &kItem;
}

TSRL_ASN1_ITEM_FUNCTIONS(PBEPARAM)

extern "C" {

// algor is not touched before the X509_ALGOR_set0 call, so an earlier failure leaves it as it was.
int PKCS5_pbe_set0_algor_ex(X509_ALGOR* algor, int alg, int iter, const unsigned char* salt,
                            int saltlen, TSRL_LIB_CTX* libctx) {
  PBEPARAM* pbe = PBEPARAM_new();
  if (pbe == nullptr) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  unsigned char* sstr = nullptr;
  ASN1_STRING* packed = nullptr;
  auto cleanup = tsrl::scope_exit([&] {
    PBEPARAM_free(pbe);
    TSRL_free(sstr);
    ASN1_STRING_free(packed);
  });
  if (iter <= 0) iter = PKCS5_DEFAULT_ITER;
  if (!ASN1_INTEGER_set(pbe->iter, iter)) return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  if (saltlen == 0) saltlen = PKCS5_SALT_LEN;
  // Tested before the cast to size_t, which would turn -1 into a huge allocation size.
  if (saltlen < 0) return 0;
  sstr = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(saltlen)));
  if (sstr == nullptr) return 0;
  if (salt != nullptr)
    std::memcpy(sstr, salt, static_cast<size_t>(saltlen));
  else if (RAND_bytes_ex(libctx, sstr, static_cast<size_t>(saltlen), 0) <= 0)
    return 0;
  ASN1_STRING_set0(pbe->salt, sstr, saltlen);
  // The salt string now owns the buffer; without this reset cleanup would free it a second time
  // after pbe.
  sstr = nullptr;
  if (ASN1_item_pack(pbe, PBEPARAM_it(), &packed) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  // packed passes to algor only on success, so it is cleared after the call and cleanup still
  // frees it when the call fails.
  if (!X509_ALGOR_set0(algor, OBJ_nid2obj(alg), V_ASN1_SEQUENCE, packed)) return 0;
  packed = nullptr;
  return 1;
}

int PKCS5_pbe_set0_algor(X509_ALGOR* algor, int alg, int iter, const unsigned char* salt,
                         int saltlen) {
  return PKCS5_pbe_set0_algor_ex(algor, alg, iter, salt, saltlen, nullptr);
}

X509_ALGOR* PKCS5_pbe_set_ex(int alg, int iter, const unsigned char* salt, int saltlen,
                             TSRL_LIB_CTX* libctx) {
  X509_ALGOR* ret = X509_ALGOR_new();
  if (ret == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_X509_LIB);
  // A failed build frees the new object, so the caller gets either a filled identifier or null.
  if (PKCS5_pbe_set0_algor_ex(ret, alg, iter, salt, saltlen, libctx)) return ret;
  X509_ALGOR_free(ret);
  return nullptr;
}

X509_ALGOR* PKCS5_pbe_set(int alg, int iter, const unsigned char* salt, int saltlen) {
  return PKCS5_pbe_set_ex(alg, iter, salt, saltlen, nullptr);
}

}  // extern "C"
