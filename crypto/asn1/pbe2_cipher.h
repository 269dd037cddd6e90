// The steps that the PBKDF2 and scrypt builders of PBES2 share.
#pragma once

#include "tessrel/pkcs5.h"

namespace tsrl::pbe {

// The NID of the cipher's object identifier; NID_undef for a cipher without one.
[[nodiscard]] int cipher_oid_nid(const EVP_CIPHER* cipher);
// Fills the encryption scheme of pbe2 with the cipher's object and parameters (the IV from aiv,
// else random; RC2's effective key bits); with *prf_nid -1 asks the cipher for its preferred
// PRF, hmacWithSHA256 when it has none. 1 or 0.
[[nodiscard]] int encryption_scheme(PBE2PARAM* pbe2, const EVP_CIPHER* cipher, unsigned char* aiv,
                                    TSRL_LIB_CTX* libctx, int* prf_nid);
// A new PBES2 AlgorithmIdentifier with pbe2 packed as its parameter; null on failure.
[[nodiscard]] X509_ALGOR* pack_pbes2(PBE2PARAM* pbe2);

}  // namespace tsrl::pbe
