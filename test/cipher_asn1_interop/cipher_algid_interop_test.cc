// Cipher AlgorithmIdentifiers against python3-pyasn1's DER encoder, both directions: the
// identifier our contexts write equals pyasn1's encoding of the same IV, RC2 version or GCM
// nonce, and pyasn1's encoding read into a fresh context installs that IV and those key bits.
// RC2 and DES run on the provider path and on the legacy path (a copy of the static record).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "internal/evp_cipher.h"
#include "internal/x509.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "support/seed.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/provider.h"

namespace tsrl::test {
namespace {

// Each test works through records printed by a Python script. The fixture loads both providers and
// parses the script's output into lines_, and a test picks the lines of its kind. For each line it
// builds a context, lets identifier() and der_of() turn that context into DER, and compares the
// hex with the peer's; it then parses the peer's DER and reads it back. The unique_ptr aliases
// release the C objects when an ASSERT leaves a test early. If no Python is found the list is
// empty, and the tests fail on their minimum counts.
struct Line {
  std::string kind;
  int arg;  // NID, RC2 key bits or GCM tag length
  Bytes value;
  Bytes der;
};

std::vector<Line> peer_lines() {
  const std::string python = find_tool("python3");
  if (python.empty()) return {};
  // The seed is passed modulo one million, so 12345678 becomes 345678.
  const ToolResult r =
      run_tool({python, TESSREL_SOURCE_DIR "/test/cipher_asn1_interop/pyasn1_algids.py",
                std::to_string(test_seed() % 1000000)});
  EXPECT_EQ(r.status, 0);
  std::vector<Line> out;
  std::istringstream in(r.out);
  std::string kind, value, der;
  int arg;
  // Fields are split on white space, so each record needs four non-empty tokens. Reading stops at
  // the first record that does not parse and drops the rest, which only the minimum counts in the
  // tests can show.
  while (in >> kind >> arg >> value >> der)
    out.push_back({kind, arg, from_hex(value), from_hex(der)});
  return out;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MethFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_meth_free(c); }
};
struct AlgorFree {
  void operator()(X509_ALGOR* a) const { X509_ALGOR_free(a); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;
using Meth = std::unique_ptr<EVP_CIPHER, MethFree>;
using Algor = std::unique_ptr<X509_ALGOR, AlgorFree>;

// i2d allocates the buffer because p starts out null, so it is copied and then freed here. A
// failed encoding gives empty bytes, which the callers see as a mismatch with the peer's DER.
Bytes der_of(const X509_ALGOR* a) {
  unsigned char* p = nullptr;
  const int n = i2d_X509_ALGOR(a, &p);
  if (n <= 0) return {};
  Bytes out(p, p + n);
  CRYPTO_free(p, __FILE__, __LINE__);
  return out;
}

// The identifier of a context: the cipher's ASN.1 object and the parameters it writes.
Bytes identifier(EVP_CIPHER_CTX* ctx, evp_cipher_aead_asn1_params* aead = nullptr) {
  Algor alg(X509_ALGOR_new());
  const int nid = EVP_CIPHER_get_type(EVP_CIPHER_CTX_get0_cipher(ctx));
  // Type 0 sets the object but no parameter value; the cipher then fills in alg->parameter, which
  // therefore has to exist after this call.
  if (!alg || X509_ALGOR_set0(alg.get(), OBJ_nid2obj(nid), 0, nullptr) != 1) return {};
  if (evp_cipher_param_to_asn1_ex(ctx, alg->parameter, aead) != 1) return {};
  return der_of(alg.get());
}

class PyAsn1AlgId : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    // The results are not checked here: a failed load leaves null, which TearDown skips.
    legacy_ = TSRL_PROVIDER_load(nullptr, "legacy");
    default_ = TSRL_PROVIDER_load(nullptr, "default");
    lines_ = peer_lines();
  }
  void TearDown() override {
    if (legacy_ != nullptr) TSRL_PROVIDER_unload(legacy_);
    if (default_ != nullptr) TSRL_PROVIDER_unload(default_);
    OpenerTest::TearDown();
  }
  TSRL_PROVIDER* legacy_ = nullptr;
  TSRL_PROVIDER* default_ = nullptr;
  std::vector<Line> lines_;
};

// A NID without a case gives null and stops the test at its ASSERT, so a new cipher in the script
// needs a case here.
const EVP_CIPHER* record_of(int nid) {
  switch (nid) {
    case 31:
      return EVP_des_cbc();
    case 44:
      return EVP_des_ede3_cbc();
    case 419:
      return EVP_aes_128_cbc();
    case 427:
      return EVP_aes_256_cbc();
    default:
      return nullptr;
  }
}

TEST_F(PyAsn1AlgId, IvAndRc2Identifiers) {
  int ivs = 0, rc2 = 0;
  for (const Line& l : lines_) {
    if (l.kind != "IV" && l.kind != "RC2") continue;
    // RC2 lines carry key bits in arg instead of a NID, so their cipher is fixed.
    const EVP_CIPHER* rec = l.kind == "RC2" ? EVP_rc2_cbc() : record_of(l.arg);
    ASSERT_NE(rec, nullptr) << l.arg;
    // The legacy path runs the records' own operations; AES and triple DES have none.
    for (bool legacy : {false, true}) {
      SCOPED_TRACE(l.kind + " " + std::to_string(l.arg) + (legacy ? " legacy" : " provider"));
      // Declared before the contexts, so the copy is destroyed after enc and dec, which use it.
      Meth copy(legacy ? EVP_CIPHER_meth_dup(rec) : nullptr);
      const EVP_CIPHER* c = legacy ? copy.get() : rec;
      // For RC2 the key length follows from the key bits: 128 bits give 16 bytes.
      const int keylen = l.kind == "RC2" ? l.arg / 8 : EVP_CIPHER_get_key_length(rec);
      const Bytes key(static_cast<size_t>(keylen), 0x4b);
      Ctx enc(EVP_CIPHER_CTX_new());
      // The first init only selects the cipher, so that the key length and the RC2 key bits are in
      // place before the second init installs key and IV.
      ASSERT_EQ(EVP_CipherInit_ex(enc.get(), c, nullptr, nullptr, nullptr, 1), 1);
      ASSERT_EQ(EVP_CIPHER_CTX_set_key_length(enc.get(), keylen), 1);
      if (l.kind == "RC2") {
        ASSERT_EQ(EVP_CIPHER_CTX_ctrl(enc.get(), EVP_CTRL_SET_RC2_KEY_BITS, l.arg, nullptr), 1);
      }
      ASSERT_EQ(EVP_CipherInit_ex(enc.get(), nullptr, nullptr, key.data(), l.value.data(), 1), 1);
      EXPECT_EQ(to_hex(identifier(enc.get())), to_hex(l.der));
      // pyasn1's identifier into a fresh context: the same object, then its IV and key bits.
      const unsigned char* p = l.der.data();
      // d2i advances the pointer it is given, hence the separate p.
      Algor alg(d2i_X509_ALGOR(nullptr, &p, static_cast<long>(l.der.size())));
      ASSERT_TRUE(alg);
      const ASN1_OBJECT* obj = nullptr;
      X509_ALGOR_get0(&obj, nullptr, nullptr, alg.get());
      EXPECT_EQ(OBJ_obj2nid(obj), EVP_CIPHER_get_type(rec));
      Ctx dec(EVP_CIPHER_CTX_new());
      // No key or IV is given, so the IV and key bits checked below can only come from the
      // identifier.
      ASSERT_EQ(EVP_CipherInit_ex(dec.get(), c, nullptr, nullptr, nullptr, 0), 1);
      EXPECT_GT(EVP_CIPHER_asn1_to_param(dec.get(), alg->parameter), 0);
      const unsigned char* iv = EVP_CIPHER_CTX_original_iv(dec.get());
      ASSERT_NE(iv, nullptr);
      EXPECT_EQ(to_hex(iv, l.value.size()), to_hex(l.value));
      if (l.kind == "RC2") {
        int bits = 0;
        ASSERT_EQ(EVP_CIPHER_CTX_ctrl(dec.get(), EVP_CTRL_GET_RC2_KEY_BITS, 0, &bits), 1);
        EXPECT_EQ(bits, l.arg);
        EXPECT_EQ(EVP_CIPHER_CTX_get_key_length(dec.get()), keylen);
      }
    }
    // Counts once per line, not once per path.
    ++(l.kind == "RC2" ? rc2 : ivs);
  }
  EXPECT_GE(ivs, 32);
  EXPECT_GE(rc2, 24);
}

TEST_F(PyAsn1AlgId, GcmIdentifiers) {
  int n = 0;
  for (const Line& l : lines_) {
    if (l.kind != "GCM") continue;
    SCOPED_TRACE(to_hex(l.der));
    Ctx ctx(EVP_CIPHER_CTX_new());
    ASSERT_EQ(EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, 1), 1);
    evp_cipher_aead_asn1_params out{};
    // The nonce has to fit the fixed iv array of the struct; its length travels separately in
    // iv_len.
    std::copy(l.value.begin(), l.value.end(), out.iv);
    out.iv_len = static_cast<int>(l.value.size());
    out.tag_len = l.arg;
    EXPECT_EQ(to_hex(identifier(ctx.get(), &out)), to_hex(l.der));
    const unsigned char* p = l.der.data();
    Algor alg(d2i_X509_ALGOR(nullptr, &p, static_cast<long>(l.der.size())));
    ASSERT_TRUE(alg);
    evp_cipher_aead_asn1_params in{};
    // Success is reported as the nonce length, so this checks the return value and the parse
    // together.
    EXPECT_EQ(evp_cipher_asn1_to_param_ex(ctx.get(), alg->parameter, &in), out.iv_len);
    EXPECT_EQ(to_hex(in.iv, static_cast<size_t>(in.iv_len)), to_hex(l.value));
    ++n;
  }
  EXPECT_GE(n, 32);
}

}  // namespace
}  // namespace tsrl::test
