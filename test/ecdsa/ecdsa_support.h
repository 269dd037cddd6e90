// Shared helpers of the ECDSA suites: owning wrappers, keys from hex, digests through the
// library's EVP digests under the names the vector files use.
#pragma once

#include <memory>
#include <string>

#include "crypto/ec/ec_local.h"
#include "internal/ecdsa.h"
#include "support/hex.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"

namespace tsrl::test::ecdsa {

struct KeyFree {
  void operator()(EC_KEY* k) const { EC_KEY_free(k); }
};
using Key = std::unique_ptr<EC_KEY, KeyFree>;
struct SigFree {
  void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
using Sig = std::unique_ptr<ECDSA_SIG, SigFree>;
struct NumFree {
  void operator()(BIGNUM* a) const { BN_free(a); }
};
using Num = std::unique_ptr<BIGNUM, NumFree>;

inline Num hex_num(const std::string& hex) {
  BIGNUM* a = nullptr;
  if (BN_hex2bn(&a, hex.empty() ? "0" : hex.c_str()) == 0) return Num();
  return Num(a);
}

inline std::string num_hex(const BIGNUM* a) {
  char* h = BN_bn2hex(a);
  std::string s = h != nullptr ? h : "";
  CRYPTO_free(h, __FILE__, __LINE__);
  return s;
}

// The object-table name of a curve named as the vector files name it.
inline int curve_nid(const std::string& name) {
  if (name == "secp256r1" || name == "P-256") return OBJ_sn2nid("prime256v1");
  if (name == "secp192r1") return OBJ_sn2nid("prime192v1");
  return OBJ_sn2nid(name.c_str());
}

// A key with the private scalar given in hex; its public point computed.
inline Key key_from_private(int nid, const std::string& priv_hex) {
  Key k(EC_KEY_new_by_curve_name(nid));
  Num d = hex_num(priv_hex);
  if (!k || !d || !EC_KEY_set_private_key(k.get(), d.get())) return Key();
  EC_POINT* q = EC_POINT_new(EC_KEY_get0_group(k.get()));
  const bool ok = q != nullptr &&
                  EC_POINT_mul(EC_KEY_get0_group(k.get()), q, d.get(), nullptr, nullptr, nullptr) &&
                  EC_KEY_set_public_key(k.get(), q);
  EC_POINT_free(q);
  return ok ? std::move(k) : Key();
}

// A public key from its encoded point.
inline Key key_from_point(int nid, const Bytes& point) {
  Key k(EC_KEY_new_by_curve_name(nid));
  if (!k || !EC_KEY_oct2key(k.get(), point.data(), point.size(), nullptr)) return Key();
  return k;
}

// The library's digest name for "SHA-256", "SHA3-256", "SHAKE128" ...; the output length of the
// extendable ones is RFC 8692's (256 and 512 bits).
struct DigestName {
  std::string name;
  size_t xof_len;  // 0 for a fixed-length digest
};
inline DigestName digest_name(const std::string& vec) {
  if (vec == "SHAKE128") return {"SHAKE128", 32};
  if (vec == "SHAKE256") return {"SHAKE256", 64};
  std::string n = vec;
  if (n.rfind("SHA-", 0) == 0) n.erase(3, 1);  // SHA-256 -> SHA256
  return {n, 0};
}

inline Bytes digest(const std::string& vec_name, const Bytes& msg) {
  const DigestName dn = digest_name(vec_name);
  EVP_MD* md = EVP_MD_fetch(nullptr, dn.name.c_str(), nullptr);
  if (md == nullptr) return {};
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  Bytes out(dn.xof_len != 0 ? dn.xof_len : static_cast<size_t>(EVP_MD_get_size(md)));
  unsigned int n = 0;
  bool ok = c != nullptr && EVP_DigestInit_ex(c, md, nullptr) &&
            EVP_DigestUpdate(c, msg.data(), msg.size());
  ok = ok && (dn.xof_len != 0 ? EVP_DigestFinalXOF(c, out.data(), out.size())
                              : EVP_DigestFinal_ex(c, out.data(), &n));
  EVP_MD_CTX_free(c);
  EVP_MD_free(md);
  return ok ? out : Bytes();
}

}  // namespace tsrl::test::ecdsa
