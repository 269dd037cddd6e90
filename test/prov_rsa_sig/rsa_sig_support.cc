/*
 * Builds RSA keys from raw big-endian components and runs complete digest-sign and digest-verify
 * operations with them, so the suites need not repeat the EVP call sequences. Vector files are
 * found under the vectors directory, and the digest names inside them are mapped to the names the
 * library fetches by. The signing and verifying helpers create their own context per call and free
 * it before returning, so calls do not influence each other except through the error queue.
 * Failure is reported as null, an empty vector or false, and the newest queue entry can then be
 * read as a reason.
 */
#include "rsa_sig_support.h"

#include <algorithm>
#include <filesystem>

#include "support/vectors.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"
#include "tessrel/param_build.h"
#include "tessrel/params.h"

namespace tsrl::test::rsasig {

EVP_PKEY* rsa_pkey(TSRL_LIB_CTX* libctx, const char* type, const Bytes& n, const Bytes& e,
                   const Bytes& d, const Restriction* r) {
  TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
  BIGNUM* bn[3] = {BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr),
                   BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr),
                   d.empty() ? nullptr : BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr)};
  // The chain stops at the first failure, and a null bn[2] is accepted because it stands for an
  // absent d, which makes a public key.
  bool ok = bld != nullptr && bn[0] != nullptr && bn[1] != nullptr &&
            TSRL_PARAM_BLD_push_BN(bld, "n", bn[0]) && TSRL_PARAM_BLD_push_BN(bld, "e", bn[1]) &&
            (bn[2] == nullptr || TSRL_PARAM_BLD_push_BN(bld, "d", bn[2]));
  if (ok && r != nullptr)
    ok = TSRL_PARAM_BLD_push_utf8_string(bld, "digest", r->digest, 0) &&
         TSRL_PARAM_BLD_push_utf8_string(bld, "mgf1-digest", r->mgf1, 0) &&
         TSRL_PARAM_BLD_push_int(bld, "saltlen", r->saltlen);
  TSRL_PARAM* params = ok ? TSRL_PARAM_BLD_to_param(bld) : nullptr;
  EVP_PKEY* pk = nullptr;
  EVP_PKEY_CTX* pctx =
      params != nullptr ? EVP_PKEY_CTX_new_from_name(libctx, type, nullptr) : nullptr;
  // The selection follows what was pushed: the private part only when d is present, and the extra
  // 0x80 only when r supplied the restriction parameters.
  const int selection =
      (d.empty() ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR) | (r != nullptr ? 0x80 : 0);
  // Any earlier failure leaves params null and therefore pctx null, so this one test covers the
  // whole chain and control still reaches the cleanup below.
  if (pctx == nullptr || EVP_PKEY_fromdata_init(pctx) != 1 ||
      EVP_PKEY_fromdata(pctx, &pk, selection, params) != 1)
    pk = nullptr;
  EVP_PKEY_CTX_free(pctx);
  TSRL_PARAM_free(params);
  TSRL_PARAM_BLD_free(bld);
  for (BIGNUM* b : bn) BN_clear_free(b);
  return pk;
}

std::vector<std::string> wycheproof_files(const std::string& prefix) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  const std::string dir = vectors_dir();
  if (dir.empty() || !fs::is_directory(dir + "/wycheproof")) return out;
  for (const auto& entry : fs::directory_iterator(dir + "/wycheproof")) {
    const std::string name = entry.path().filename().string();
    // The size test keeps name.size() - 10 from wrapping on short names. For
    // "rsa_pkcs1_2048_sig_gen_test.json", 32 characters long, the suffix comparison starts at 22.
    if (name.rfind(prefix, 0) == 0 && name.size() > 10 &&
        name.compare(name.size() - 10, 10, "_test.json") == 0)
      out.push_back(entry.path().string());
  }
  // Directory iteration has no fixed order; sorting makes files.front() pick the same file on
  // every run.
  std::sort(out.begin(), out.end());
  return out;
}

const char* fetch_name(const std::string& w) {
  struct Row {
    const char* wycheproof;
    const char* fetch;
  };
  static constexpr Row kRows[] = {
      {"SHA-1", "SHA1"},
      {"SHA-224", "SHA2-224"},
      {"SHA-256", "SHA2-256"},
      {"SHA-384", "SHA2-384"},
      {"SHA-512", "SHA2-512"},
      {"SHA-512/224", "SHA2-512/224"},
      {"SHA-512/256", "SHA2-512/256"},
      {"SHA3-224", "SHA3-224"},
      {"SHA3-256", "SHA3-256"},
      {"SHA3-384", "SHA3-384"},
      {"SHA3-512", "SHA3-512"},
  };
  for (const Row& r : kRows)
    if (w == r.wycheproof) return r.fetch;
  return nullptr;
}

// Peeks without removing the entry, so an older error is still seen here when the latest call
// pushed none.
int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }

Bytes digest_sign(TSRL_LIB_CTX* libctx, EVP_PKEY* pk, const char* md, const Bytes& msg,
                  const TSRL_PARAM* params) {
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  Bytes sig;
  size_t len = 0;
  // The parameters can only be set after init, because init is what produces pctx. That context
  // belongs to mctx, so it is not freed separately.
  if (mctx != nullptr &&
      EVP_DigestSignInit_ex(mctx, &pctx, md, libctx, nullptr, pk, nullptr) == 1 &&
      (params == nullptr || EVP_PKEY_CTX_set_params(pctx, params) == 1) &&
      EVP_DigestSign(mctx, nullptr, &len, msg.data(), msg.size()) == 1) {
    // The first call only reported the size; the second rewrites len with the bytes produced, and
    // the vector is cut to that.
    sig.resize(len);
    if (EVP_DigestSign(mctx, sig.data(), &len, msg.data(), msg.size()) == 1)
      sig.resize(len);
    else
      sig.clear();
  }
  EVP_MD_CTX_free(mctx);
  return sig;
}

bool digest_verify(TSRL_LIB_CTX* libctx, EVP_PKEY* pk, const char* md, const Bytes& msg,
                   const Bytes& sig, const TSRL_PARAM* params) {
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  // False covers a failed setup or a rejected parameter as well as a refused signature.
  const bool ok = mctx != nullptr &&
                  EVP_DigestVerifyInit_ex(mctx, &pctx, md, libctx, nullptr, pk, nullptr) == 1 &&
                  (params == nullptr || EVP_PKEY_CTX_set_params(pctx, params) == 1) &&
                  EVP_DigestVerify(mctx, sig.data(), sig.size(), msg.data(), msg.size()) == 1;
  EVP_MD_CTX_free(mctx);
  return ok;
}

}  // namespace tsrl::test::rsasig
