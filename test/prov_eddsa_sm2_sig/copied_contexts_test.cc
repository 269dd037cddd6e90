// A copied signature context goes on alone: RSA-PSS, SM2, Ed25519ctx and HMAC contexts copied
// mid-operation keep the source's settings, sign after the source is freed, and a copy given
// other settings signs with those while the source keeps its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/rsa.h"

namespace tsrl::test {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// How each algorithm is driven: its digest, whether its digest-sign streams, and the setting
// that tells the source from the copy (one value each), applied to a sign or verify context.
struct Row {
  const char* name;
  const char* md;
  bool streams;
  // Applies setting 0 (the source's) or 1 (the copy's); false when refused.
  bool (*set)(EVP_PKEY_CTX*, int which);
  // Whether a signature made with one setting verifies under the other: false where the
  // setting enters the signature.
  bool settings_bind;
};

bool set_pss_saltlen(EVP_PKEY_CTX* c, int which) {
  return EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(c, which == 0 ? 20 : 32) == 1;
}

bool set_distid(EVP_PKEY_CTX* c, int which) {
  const std::string id = which == 0 ? "alice@example" : "bob@example";
  return EVP_PKEY_CTX_set1_id(c, id.data(), static_cast<int>(id.size())) == 1;
}

bool set_context_string(EVP_PKEY_CTX* c, int which) {
  std::string context = which == 0 ? "source" : "copy";
  TSRL_PARAM params[] = {
      TSRL_PARAM_construct_utf8_string("instance", const_cast<char*>("Ed25519ctx"), 0),
      TSRL_PARAM_construct_octet_string("context-string", context.data(), context.size()),
      TSRL_PARAM_construct_end()};
  return EVP_PKEY_CTX_set_params(c, params) == 1;
}

bool set_nothing(EVP_PKEY_CTX*, int) { return true; }

const Row kRows[] = {
    {"RSA", "SHA2-256", true, set_pss_saltlen, true},
    {"SM2", "SM3", true, set_distid, true},
    {"ED25519", nullptr, false, set_context_string, true},
    {"HMAC", "SHA2-256", true, set_nothing, false},
};

class CopiedSigContexts : public LibCtxTest {
 protected:
  Pkey key(const Row& row) {
    if (std::string(row.name) == "HMAC") {
      const Bytes k = bytes_of("a MAC key of some length");
      return Pkey(EVP_PKEY_new_raw_private_key_ex(ctx_, "HMAC", nullptr, k.data(), k.size()));
    }
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(ctx_, row.name, nullptr);
    EVP_PKEY* pk = nullptr;
    if (c != nullptr && EVP_PKEY_keygen_init(c) == 1 &&
        (std::string(row.name) != "RSA" || EVP_PKEY_CTX_set_rsa_keygen_bits(c, 2048) == 1))
      (void)EVP_PKEY_keygen(c, &pk);
    EVP_PKEY_CTX_free(c);
    return Pkey(pk);
  }

  // Finishes a digest-sign context over the tail (or, one-shot, over the whole message).
  static Bytes finish(const Row& row, EVP_MD_CTX* md, const Bytes& head, const Bytes& tail) {
    size_t len = 0;
    Bytes sig;
    if (row.streams) {
      if (EVP_DigestSignUpdate(md, tail.data(), tail.size()) != 1 ||
          EVP_DigestSignFinal(md, nullptr, &len) != 1)
        return {};
      sig.resize(len);
      if (EVP_DigestSignFinal(md, sig.data(), &len) != 1) return {};
    } else {
      Bytes msg = head;
      msg.insert(msg.end(), tail.begin(), tail.end());
      if (EVP_DigestSign(md, nullptr, &len, msg.data(), msg.size()) != 1) return {};
      sig.resize(len);
      if (EVP_DigestSign(md, sig.data(), &len, msg.data(), msg.size()) != 1) return {};
    }
    sig.resize(len);
    return sig;
  }

  // Whether sig verifies over msg under setting which; a MAC is made again and compared.
  int verifies(const Row& row, EVP_PKEY* pk, int which, const Bytes& msg, const Bytes& sig) {
    MdCtx md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    if (!row.settings_bind) {
      if (EVP_DigestSignInit_ex(md.get(), &pctx, row.md, ctx_, nullptr, pk, nullptr) != 1)
        return -1;
      size_t len = 0;
      if (EVP_DigestSign(md.get(), nullptr, &len, msg.data(), msg.size()) != 1) return -1;
      Bytes mac(len);
      if (EVP_DigestSign(md.get(), mac.data(), &len, msg.data(), msg.size()) != 1) return -1;
      mac.resize(len);
      return mac == sig ? 1 : 0;
    }
    if (EVP_DigestVerifyInit_ex(md.get(), &pctx, row.md, ctx_, nullptr, pk, nullptr) != 1 ||
        !row.set(pctx, which))
      return -1;
    const int ok = EVP_DigestVerify(md.get(), sig.data(), sig.size(), msg.data(), msg.size());
    ERR_clear_error();
    return ok == 1 ? 1 : 0;
  }
};

TEST_F(CopiedSigContexts, TheCopySignsAloneWithItsOwnSettings) {
  const Bytes head = bytes_of("a common head "), ta = bytes_of("tail of the source"),
              tb = bytes_of("tail of the copy");
  Bytes ma = head, mb = head;
  ma.insert(ma.end(), ta.begin(), ta.end());
  mb.insert(mb.end(), tb.begin(), tb.end());
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Pkey pk = key(row);
    ASSERT_TRUE(pk);
    MdCtx a(EVP_MD_CTX_new()), b(EVP_MD_CTX_new()), c(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pa = nullptr;
    ASSERT_EQ(EVP_DigestSignInit_ex(a.get(), &pa, row.md, ctx_, nullptr, pk.get(), nullptr), 1);
    ASSERT_TRUE(row.set(pa, 0));
    // SM2's identifier is taken only before the first data: the copy is made before it.
    if (row.streams && std::string(row.name) != "SM2") {
      ASSERT_EQ(EVP_DigestSignUpdate(a.get(), head.data(), head.size()), 1);
    }
    ASSERT_EQ(EVP_MD_CTX_copy_ex(b.get(), a.get()), 1);
    ASSERT_EQ(EVP_MD_CTX_copy_ex(c.get(), a.get()), 1);
    ASSERT_TRUE(row.set(EVP_MD_CTX_get_pkey_ctx(b.get()), 1));
    if (std::string(row.name) == "SM2") {
      ASSERT_EQ(EVP_DigestSignUpdate(a.get(), head.data(), head.size()), 1);
      ASSERT_EQ(EVP_DigestSignUpdate(b.get(), head.data(), head.size()), 1);
      ASSERT_EQ(EVP_DigestSignUpdate(c.get(), head.data(), head.size()), 1);
    }

    // The source signs with its own settings, then goes; the copy signs with its own.
    const Bytes sa = finish(row, a.get(), head, ta);
    ASSERT_FALSE(sa.empty());
    a.reset();
    const Bytes sb = finish(row, b.get(), head, tb);
    ASSERT_FALSE(sb.empty());
    b.reset();
    // The copy left as it was signs with the source's settings.
    const Bytes sc = finish(row, c.get(), head, tb);
    ASSERT_FALSE(sc.empty());
    c.reset();
    EXPECT_EQ(verifies(row, pk.get(), 0, mb, sc), 1);

    EXPECT_EQ(verifies(row, pk.get(), 0, ma, sa), 1);
    EXPECT_EQ(verifies(row, pk.get(), 1, mb, sb), 1);
    if (row.settings_bind) {
      EXPECT_EQ(verifies(row, pk.get(), 1, ma, sa), 0);
      EXPECT_EQ(verifies(row, pk.get(), 0, mb, sb), 0);
    }
  }
}

}  // namespace
}  // namespace tsrl::test
