// Key-strength thresholds of the provider operations (NIST SP 800-131A rev. 2: 112-bit strength
// to protect, 80 bits still accepted to process existing data).
#include "internal/securitycheck.h"

#include <cstdint>

#include "internal/dh.h"
#include "internal/err_raise.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/proverr.h"

// Decides whether a key is strong enough for an operation. For RSA the work takes two steps: this
// function maps the operation to a protect flag, and the size check turns that flag into a minimum
// modulus. The EC, DSA and DH checks read sizes from the group or key itself, and a DSA or DH key
// without p or q is refused.
int tsrl_rsa_key_op_get_protect(const RSA* rsa, int operation, int* protect) {
  switch (operation) {
    case EVP_PKEY_OP_SIGN:
    case EVP_PKEY_OP_SIGNMSG:
      *protect = 1;
      return 1;
    case EVP_PKEY_OP_VERIFY:
    case EVP_PKEY_OP_VERIFYMSG:
      *protect = 0;
      return 1;
    case EVP_PKEY_OP_ENCRYPT:
    case EVP_PKEY_OP_ENCAPSULATE:
    case EVP_PKEY_OP_VERIFYRECOVER:
    case EVP_PKEY_OP_DECRYPT:
    case EVP_PKEY_OP_DECAPSULATE:
      // An RSA-PSS key is for signatures only.
      if (RSA_test_flags(rsa, RSA_FLAG_TYPE_MASK) == RSA_FLAG_TYPE_RSASSAPSS)
        return TSRL_FAIL_DATA(0, ERR_LIB_PROV, PROV_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE,
                              "operation: %d", operation);
      *protect = operation == EVP_PKEY_OP_ENCRYPT || operation == EVP_PKEY_OP_ENCAPSULATE;
      return 1;
    default:
      return TSRL_FAIL_DATA(0, ERR_LIB_PROV, ERR_R_INTERNAL_ERROR, "invalid operation: %d",
                            operation);
  }
}

int tsrl_rsa_key_size_allowed(const RSA* rsa, int protect) {
  // A 1024-bit key may thus verify or decrypt but not sign or encrypt; 2048 bits serve both.
  return RSA_bits(rsa) >= (protect ? 2048 : 1024) ? 1 : 0;
}

namespace {

int key_bits_allowed(size_t keylen) {
  // The limit falls at 14 bytes: 14 * 8 = 112 passes, 13 * 8 = 104 does not.
  return static_cast<uint32_t>(static_cast<uint32_t>(keylen) * 8u) >= 112u ? 1 : 0;
}

}  // namespace

int tsrl_kdf_key_size_allowed(size_t keylen) { return key_bits_allowed(keylen); }
int tsrl_mac_key_size_allowed(size_t keylen) { return key_bits_allowed(keylen); }

int tsrl_ec_curve_allowed(const EC_GROUP* group) {
  const int nid = EC_GROUP_get_curve_name(group);
  return nid != NID_undef && EC_curve_nid2nist(nid) != nullptr ? 1 : 0;
}

int tsrl_ec_strength_allowed(const EC_GROUP* group, int protect) {
  // Strength is taken as half the order's bits: 224 gives 112 and may protect, while 192 gives 96
  // and passes only when protect is 0.
  const int strength = EC_GROUP_order_bits(group) / 2;
  return strength >= 80 && (!protect || strength >= 112) ? 1 : 0;
}

int tsrl_dsa_key_allowed(const DSA* dsa, int sign) {
  if (dsa == nullptr) return 0;
  const BIGNUM* p = nullptr;
  const BIGNUM* q = nullptr;
  DSA_get0_pqg(dsa, &p, &q, nullptr);
  if (p == nullptr || q == nullptr) return 0;
  const int L = BN_num_bits(p);
  const int N = BN_num_bits(q);
  if (!sign) {
    if (L < 512 || N < 160) return 0;
    // Verification of signatures made under the older sizes.
    if (L < 2048 || N < 224) return 1;
  }
  // Signing accepts just these pairs. A verification with both sizes at or above the newer minimum
  // also ends here, so 3072 with 224 is refused.
  return (L == 2048 && (N == 224 || N == 256)) || (L == 3072 && N == 256) ? 1 : 0;
}

int tsrl_dh_key_allowed(const DH* dh) {
  if (dh == nullptr) return 0;
  const BIGNUM* p = nullptr;
  const BIGNUM* q = nullptr;
  DH_get0_pqg(dh, &p, &q, nullptr);
  if (p == nullptr || q == nullptr) return 0;
  const int L = BN_num_bits(p);
  if (L < 2048) return 0;
  // A recognised group is accepted before q is measured, since its q would not fit the 224 or 256
  // bits required below.
  if (tsrl_dh_is_named_safe_prime_group(dh)) return 1;
  const int N = BN_num_bits(q);
  return L == 2048 && (N == 224 || N == 256) ? 1 : 0;
}
