// Failures that must name their reason, not only return 0: the provider ciphers, digests, MACs
// and KDFs given parameters of the wrong type or a refused length, and the cipher and digest
// front ends given bad lengths. One row per failure: the call, and the library and reason of
// the newest entry it leaves on the error queue.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "internal/evp.h"
#include "internal/evp_cipher.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/evperr.h"
#include "tessrel/params.h"
#include "tessrel/proverr.h"
#include "tessrel/provider.h"

namespace {

// The deleters here let each helper return early without leaking. In the helpers the algorithm is
// declared before its context, so the context is destroyed first.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct CipherFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
// For records made by EVP_CIPHER_meth_dup. They share the pointer type of fetched ciphers but have
// their own release function, so the choice between Meth and Cipher decides which one runs.
struct MethFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_meth_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct MdFree {
  void operator()(EVP_MD* m) const { EVP_MD_free(m); }
};
struct MacFree {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
struct KdfFree {
  void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using Cipher = std::unique_ptr<EVP_CIPHER, CipherFree>;
using Meth = std::unique_ptr<EVP_CIPHER, MethFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Md = std::unique_ptr<EVP_MD, MdFree>;
using Mac = std::unique_ptr<EVP_MAC, MacFree>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;
using Kdf = std::unique_ptr<EVP_KDF, KdfFree>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, KdfCtxFree>;

// Buffers the parameters point into; large enough for every row.
unsigned char g_key[64] = {};
// Sixteen bytes cover the IVs set by the helpers. Rows that pass a longer IV take it from g_bytes.
unsigned char g_iv[16] = {};
// The longest value taken from here is the 513-byte KMAC customisation string.
unsigned char g_bytes[600] = {};
// A writable array because parameters hold non-const pointers. The digit is readable text, so what
// a setter refuses is the parameter's type.
char g_text[] = "1";

char g_text_buf[64] = {};

// Text of length 1 for a key that expects a number or octets. It serves setters as a value and
// getters as a destination.
TSRL_PARAM text(const char* key) { return TSRL_PARAM_construct_utf8_string(key, g_text, 1); }
// A text parameter with room for n bytes.
TSRL_PARAM text_of(const char* key, size_t n) {
  // Separate from g_text, so a getter given this room cannot alter the text used by other rows.
  return TSRL_PARAM_construct_utf8_string(key, g_text_buf, n);
}
// Contents are zero bytes. These rows depend on the type and the length n, which must stay within
// g_bytes.
TSRL_PARAM octets(const char* key, size_t n) {
  return TSRL_PARAM_construct_octet_string(key, g_bytes, n);
}

// A context on the fetched cipher with key and IV set.
CipherCtx cipher_ctx(TSRL_LIB_CTX* lib, const char* name, int enc) {
  Cipher c(EVP_CIPHER_fetch(lib, name, nullptr));
  // A null result means the setup failed. The callers turn it into -1, which check() does not
  // mistake for the expected 0.
  if (!c) return nullptr;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (EVP_CipherInit_ex2(ctx.get(), c.get(), g_key, g_iv, enc, nullptr) != 1) return nullptr;
  // The fetched cipher's own reference is dropped on return, so the context has to keep the cipher
  // alive by itself.
  return ctx;
}

// Applies one parameter to a keyed context. Returns -1 if the context could not be made, otherwise
// the setter's own answer, which the rows expect to be 0.
int cipher_set(TSRL_LIB_CTX* lib, const char* name, int enc, TSRL_PARAM p) {
  CipherCtx ctx = cipher_ctx(lib, name, enc);
  if (!ctx) return -1;
  const TSRL_PARAM list[] = {p, TSRL_PARAM_construct_end()};
  // Cleared after the setup, so the newest entry that check() reads stems from the call under
  // test.
  ERR_clear_error();
  return EVP_CIPHER_CTX_set_params(ctx.get(), list);
}

int cipher_get(TSRL_LIB_CTX* lib, const char* name, int enc, TSRL_PARAM p) {
  CipherCtx ctx = cipher_ctx(lib, name, enc);
  if (!ctx) return -1;
  // Not const, unlike the list in cipher_set, because a getter writes into its parameters.
  TSRL_PARAM list[] = {p, TSRL_PARAM_construct_end()};
  ERR_clear_error();
  return EVP_CIPHER_CTX_get_params(ctx.get(), list);
}

int cipher_ctrl(TSRL_LIB_CTX* lib, const char* name, int enc, int type, int arg) {
  CipherCtx ctx = cipher_ctx(lib, name, enc);
  if (!ctx) return -1;
  ERR_clear_error();
  // g_bytes serves both directions: it supplies the tag for a "set" control and would receive it
  // for a "get". The rows use arg values that fit the buffer.
  return EVP_CIPHER_CTX_ctrl(ctx.get(), type, arg, g_bytes);
}

int digest_set(TSRL_LIB_CTX* lib, const char* name, TSRL_PARAM p) {
  Md md(EVP_MD_fetch(lib, name, nullptr));
  if (!md) return -1;
  MdCtx ctx(EVP_MD_CTX_new());
  // The digest is initialised first, because the parameter goes to the running context, not to the
  // algorithm.
  if (EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr) != 1) return -1;
  const TSRL_PARAM list[] = {p, TSRL_PARAM_construct_end()};
  ERR_clear_error();
  return EVP_MD_CTX_set_params(ctx.get(), list);
}

// The MAC initialised with the given key (none when empty) and the list {sub, p}.
int mac_init(TSRL_LIB_CTX* lib, const char* name, size_t keylen, TSRL_PARAM sub, TSRL_PARAM p) {
  Mac mac(EVP_MAC_fetch(lib, name, nullptr));
  if (!mac) return -1;
  MacCtx ctx(EVP_MAC_CTX_new(mac.get()));
  // An end() passed as sub closes the list at once, and then p is not seen. Rows with a single
  // parameter pass it as sub and leave p as end().
  const TSRL_PARAM list[] = {sub, p, TSRL_PARAM_construct_end()};
  ERR_clear_error();
  // With keylen 0 the key pointer is null, so the key is either absent altogether or comes from
  // the list.
  return EVP_MAC_init(ctx.get(), keylen ? g_key : nullptr, keylen, list);
}

int kdf_set(TSRL_LIB_CTX* lib, const char* name, TSRL_PARAM a, TSRL_PARAM b) {
  Kdf kdf(EVP_KDF_fetch(lib, name, nullptr));
  if (!kdf) return -1;
  KdfCtx ctx(EVP_KDF_CTX_new(kdf.get()));
  // As in mac_init, the first end() closes the list, so a must hold the parameter when a row has
  // just one.
  const TSRL_PARAM list[] = {a, b, TSRL_PARAM_construct_end()};
  ERR_clear_error();
  return EVP_KDF_CTX_set_params(ctx.get(), list);
}

char g_sha256[] = "SHA256";
TSRL_PARAM digest_sha256() { return TSRL_PARAM_construct_utf8_string("digest", g_sha256, 0); }
TSRL_PARAM end() { return TSRL_PARAM_construct_end(); }

// A parameter holds the address of its value, so the value must outlive the helper that builds it.
// There is one slot, so a list can carry one size_param: a second would change the value of the
// first.
size_t g_size = 0;
TSRL_PARAM size_param(const char* key, size_t v) {
  g_size = v;
  return TSRL_PARAM_construct_size_t(key, &g_size);
}
int g_int = 0;
TSRL_PARAM int_param(const char* key, int v) {
  // Shares one slot between calls, as size_param does. The signed type lets a row pass -1.
  g_int = v;
  return TSRL_PARAM_construct_int(key, &g_int);
}

// The provider's own functions on a keyed context, as a caller of the dispatch table reaches
// them: the front ends size their buffers themselves and never pass these lengths on.
template <class Call>
int cipher_direct(TSRL_LIB_CTX* lib, const char* name, int enc, Call call) {
  // The key and IV are set through the front end, and then call receives the cipher's method table
  // and the provider's own context.
  CipherCtx ctx = cipher_ctx(lib, name, enc);
  if (!ctx) return -1;
  ERR_clear_error();
  return call(ctx->cipher, ctx->algctx);
}

// The MAC's provider final with this much room, after a keyed init.
int mac_final_direct(TSRL_LIB_CTX* lib, const char* name, size_t keylen, size_t room) {
  Mac mac(EVP_MAC_fetch(lib, name, nullptr));
  if (!mac) return -1;
  MacCtx ctx(EVP_MAC_CTX_new(mac.get()));
  if (EVP_MAC_init(ctx.get(), g_key, keylen, nullptr) != 1) return -1;
  // Larger than any room value the rows pass, so the refusal rests on the stated room while the
  // real buffer has space to spare.
  unsigned char out[128];
  size_t outl = 0;
  ERR_clear_error();
  // Calls the provider's function directly, because the front end compares the room itself and
  // would report its own reason first.
  return ctx->meth->final(ctx->algctx, out, &outl, room);
}

// The digest's provider final with this much room, after an init with the list.
int digest_final_direct(TSRL_LIB_CTX* lib, const char* name, size_t room) {
  Md md(EVP_MD_fetch(lib, name, nullptr));
  MdCtx ctx(EVP_MD_CTX_new());
  // Both objects exist before the test of md, but a failed fetch still returns before the digest
  // is used.
  if (!md || EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr) != 1) return -1;
  unsigned char out[128];
  size_t outl = 0;
  ERR_clear_error();
  return md->dfinal(ctx->algctx, out, &outl, room);
}

// One expected failure. The call returns 0 for the failure under test and -1 when its preparation
// went wrong, so the two cannot be confused.
struct Row {
  const char* what;
  // Receives the fixture's library context, so the rows can be written without capturing anything.
  std::function<int(TSRL_LIB_CTX*)> call;
  int lib;
  int reason;
};

class FailureReasons : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    // Both providers are loaded by name. With one loaded explicitly, the default is not activated
    // as a fallback, so it needs its own load.
    legacy_ = TSRL_PROVIDER_load(ctx_, "legacy");
    default_ = TSRL_PROVIDER_load(ctx_, "default");
    ASSERT_NE(legacy_, nullptr);
    ASSERT_NE(default_, nullptr);
  }
  void TearDown() override {
    // Both providers are released before the base class takes down the context they were loaded
    // into.
    TSRL_PROVIDER_unload(legacy_);
    TSRL_PROVIDER_unload(default_);
    LibCtxTest::TearDown();
  }
  // Runs the rows in order, each starting from an empty queue. The checks are expectations, so one
  // failing row does not keep the following ones from running.
  void check(const Row* rows, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(rows[i].what);
      // Needed although most helpers clear the queue too: rows that call a front end without
      // preparation rely on this.
      ERR_clear_error();
      EXPECT_EQ(rows[i].call(ctx_), 0);
      // Looks at the newest entry, so a lower layer may have added others before it. The entry
      // stays queued until the next clear.
      const unsigned long e = ERR_peek_last_error();
      EXPECT_EQ(ERR_GET_LIB(e), rows[i].lib) << ERR_reason_error_string(e);
      EXPECT_EQ(ERR_GET_REASON(e), rows[i].reason) << ERR_reason_error_string(e);
    }
    // Leaves nothing behind from the last row for the teardown.
    ERR_clear_error();
  }
  TSRL_PROVIDER* legacy_ = nullptr;
  TSRL_PROVIDER* default_ = nullptr;
};

constexpr int kProv = ERR_LIB_PROV;
constexpr int kEvp = ERR_LIB_EVP;

// Setters given a value they cannot read report "failed to get parameter"; getters asked to
// store into a parameter of the wrong type report "failed to set parameter".
TEST_F(FailureReasons, ProviderCiphersRefuseParametersOfTheWrongType) {
  // Each row makes the type the sole problem. The tag setters use the decrypting direction (0),
  // because a GCM tag set while encrypting is refused for a different reason, and "tls-version" is
  // four octets, so its width is not what fails.
  const Row rows[] = {
      {"CBC padding as text",
       [](auto* l) { return cipher_set(l, "AES-128-CBC", 1, text("padding")); }, kProv,
       PROV_R_FAILED_TO_GET_PARAMETER},
      {"CBC use-bits as text",
       [](auto* l) { return cipher_set(l, "AES-128-CBC", 1, text("use-bits")); }, kProv,
       PROV_R_FAILED_TO_GET_PARAMETER},
      {"CBC tls-version as octets",
       [](auto* l) { return cipher_set(l, "AES-128-CBC", 1, octets("tls-version", 4)); }, kProv,
       PROV_R_FAILED_TO_GET_PARAMETER},
      {"CBC tls-mac-size as text",
       [](auto* l) { return cipher_set(l, "AES-128-CBC", 0, text("tls-mac-size")); }, kProv,
       PROV_R_FAILED_TO_GET_PARAMETER},
      {"CFB num as text", [](auto* l) { return cipher_set(l, "AES-128-CFB", 1, text("num")); },
       kProv, PROV_R_FAILED_TO_GET_PARAMETER},
      {"RC4 keylen as text", [](auto* l) { return cipher_set(l, "RC4", 1, text("keylen")); }, kProv,
       PROV_R_FAILED_TO_GET_PARAMETER},
      {"GCM tag as text", [](auto* l) { return cipher_set(l, "AES-128-GCM", 0, text("tag")); },
       kProv, PROV_R_FAILED_TO_GET_PARAMETER},
      {"GCM ivlen as text", [](auto* l) { return cipher_set(l, "AES-128-GCM", 1, text("ivlen")); },
       kProv, PROV_R_FAILED_TO_GET_PARAMETER},
      {"GCM tlsaad as text",
       [](auto* l) { return cipher_set(l, "AES-128-GCM", 1, text("tlsaad")); }, kProv,
       PROV_R_FAILED_TO_GET_PARAMETER},
      {"GCM tlsivfixed as text",
       [](auto* l) { return cipher_set(l, "AES-128-GCM", 1, text("tlsivfixed")); }, kProv,
       PROV_R_FAILED_TO_GET_PARAMETER},
      {"ChaCha20-Poly1305 tlsaad as text",
       [](auto* l) { return cipher_set(l, "ChaCha20-Poly1305", 1, text("tlsaad")); }, kProv,
       PROV_R_FAILED_TO_GET_PARAMETER},
      {"ChaCha20-Poly1305 tlsivfixed as text",
       [](auto* l) { return cipher_set(l, "ChaCha20-Poly1305", 1, text("tlsivfixed")); }, kProv,
       PROV_R_FAILED_TO_GET_PARAMETER},
      {"CBC ivlen read into text",
       [](auto* l) { return cipher_get(l, "AES-128-CBC", 1, text("ivlen")); }, kProv,
       PROV_R_FAILED_TO_SET_PARAMETER},
      {"CBC tls-mac read into octets",
       [](auto* l) { return cipher_get(l, "AES-128-CBC", 0, octets("tls-mac", 20)); }, kProv,
       PROV_R_FAILED_TO_SET_PARAMETER},
      {"GCM taglen read into text",
       [](auto* l) { return cipher_get(l, "AES-128-GCM", 1, text("taglen")); }, kProv,
       PROV_R_FAILED_TO_SET_PARAMETER},
      {"GCM ivlen read into text",
       [](auto* l) { return cipher_get(l, "AES-128-GCM", 1, text("ivlen")); }, kProv,
       PROV_R_FAILED_TO_SET_PARAMETER},
      {"GCM keylen read into text",
       [](auto* l) { return cipher_get(l, "AES-128-GCM", 1, text("keylen")); }, kProv,
       PROV_R_FAILED_TO_SET_PARAMETER},
      {"GCM iv read into text",
       [](auto* l) { return cipher_get(l, "AES-128-GCM", 1, text_of("iv", 16)); }, kProv,
       PROV_R_FAILED_TO_SET_PARAMETER},
      {"GCM tlsaadpad read into text",
       [](auto* l) { return cipher_get(l, "AES-128-GCM", 1, text("tlsaadpad")); }, kProv,
       PROV_R_FAILED_TO_SET_PARAMETER},
      {"GCM iv-generated read into text",
       [](auto* l) { return cipher_get(l, "AES-128-GCM", 1, text("iv-generated")); }, kProv,
       PROV_R_FAILED_TO_SET_PARAMETER},
      {"GCM tag read into text",
       [](auto* l) {
         // Spelled out because cipher_get cannot be used here: it asks straight after init, when
         // no tag exists, and GCM then answers with an invalid-tag reason instead.
         CipherCtx c = cipher_ctx(l, "AES-128-GCM", 1);
         unsigned char out[16];
         int n = 0;
         // Finishing without any data is enough to produce a tag for the empty message.
         if (!c || EVP_EncryptFinal_ex(c.get(), out, &n) != 1) return -1;
         // Sixteen bytes is the full tag size, which leaves the text type as the reason for the
         // refusal.
         TSRL_PARAM p[] = {text_of("tag", 16), end()};
         ERR_clear_error();
         return EVP_CIPHER_CTX_get_params(c.get(), p);
       },
       kProv, PROV_R_FAILED_TO_SET_PARAMETER},
      {"ChaCha20-Poly1305 keylen as text",
       [](auto* l) { return cipher_set(l, "ChaCha20-Poly1305", 1, text("keylen")); }, kProv,
       PROV_R_FAILED_TO_GET_PARAMETER},
      {"ChaCha20-Poly1305 ivlen as text",
       [](auto* l) { return cipher_set(l, "ChaCha20-Poly1305", 1, text("ivlen")); }, kProv,
       PROV_R_FAILED_TO_GET_PARAMETER},
      {"ChaCha20-Poly1305 tag as text",
       [](auto* l) { return cipher_set(l, "ChaCha20-Poly1305", 0, text("tag")); }, kProv,
       PROV_R_FAILED_TO_GET_PARAMETER},
      {"ChaCha20-Poly1305 ivlen read into text",
       [](auto* l) { return cipher_get(l, "ChaCha20-Poly1305", 1, text("ivlen")); }, kProv,
       PROV_R_FAILED_TO_SET_PARAMETER},
      {"ChaCha20-Poly1305 tag read into text",
       [](auto* l) { return cipher_get(l, "ChaCha20-Poly1305", 1, text("tag")); }, kProv,
       PROV_R_FAILED_TO_SET_PARAMETER},
  };
  // The count comes from the array, so a row can be added above without touching this call.
  check(rows, std::size(rows));
}

TEST_F(FailureReasons, ProviderCiphersRefuseLengths) {
  // The two AEAD ciphers name the same mistake differently. A 17-byte tag is "failed to get
  // parameter" for GCM but an invalid tag length for ChaCha20-Poly1305, and a tag set while
  // encrypting is "invalid tag" for one and "tag not needed" for the other. The lengths sit just
  // outside the rule where they can: a TLS 1.2 record's AAD is 8 + 1 + 2 + 2 = 13 bytes, so 12 is
  // one short.
  const Row rows[] = {
      {"GCM tag of 17 bytes cannot be read",
       [](auto* l) { return cipher_set(l, "AES-128-GCM", 0, octets("tag", 17)); }, kProv,
       PROV_R_FAILED_TO_GET_PARAMETER},
      {"GCM empty tag", [](auto* l) { return cipher_set(l, "AES-128-GCM", 0, octets("tag", 0)); },
       kProv, PROV_R_INVALID_TAG},
      {"GCM tag while encrypting",
       [](auto* l) { return cipher_set(l, "AES-128-GCM", 1, octets("tag", 16)); }, kProv,
       PROV_R_INVALID_TAG},
      {"GCM ivlen 0",
       [](auto* l) { return cipher_set(l, "AES-128-GCM", 1, size_param("ivlen", 0)); }, kProv,
       PROV_R_INVALID_IV_LENGTH},
      {"GCM ivlen 129",
       [](auto* l) { return cipher_set(l, "AES-128-GCM", 1, size_param("ivlen", 129)); }, kProv,
       PROV_R_INVALID_IV_LENGTH},
      {"GCM fixed IV part of 3 bytes",
       [](auto* l) { return cipher_set(l, "AES-128-GCM", 1, octets("tlsivfixed", 3)); }, kProv,
       PROV_R_FAILED_TO_GET_PARAMETER},
      {"GCM tag read before there is one",
       [](auto* l) { return cipher_get(l, "AES-128-GCM", 1, octets("tag", 16)); }, kProv,
       PROV_R_INVALID_TAG},
      {"GCM iv read into 11 bytes",
       [](auto* l) { return cipher_get(l, "AES-128-GCM", 1, octets("iv", 11)); }, kProv,
       PROV_R_INVALID_IV_LENGTH},
      {"ChaCha20-Poly1305 keylen 16",
       [](auto* l) { return cipher_set(l, "ChaCha20-Poly1305", 1, size_param("keylen", 16)); },
       kProv, PROV_R_INVALID_KEY_LENGTH},
      {"ChaCha20-Poly1305 ivlen 8",
       [](auto* l) { return cipher_set(l, "ChaCha20-Poly1305", 1, size_param("ivlen", 8)); }, kProv,
       PROV_R_INVALID_IV_LENGTH},
      {"ChaCha20-Poly1305 tag of 17 bytes",
       [](auto* l) { return cipher_set(l, "ChaCha20-Poly1305", 0, octets("tag", 17)); }, kProv,
       PROV_R_INVALID_TAG_LENGTH},
      {"ChaCha20-Poly1305 tag while encrypting",
       [](auto* l) { return cipher_set(l, "ChaCha20-Poly1305", 1, octets("tag", 16)); }, kProv,
       PROV_R_TAG_NOT_NEEDED},
      {"ChaCha20-Poly1305 TLS AAD of 12 bytes",
       [](auto* l) { return cipher_set(l, "ChaCha20-Poly1305", 1, octets("tlsaad", 12)); }, kProv,
       PROV_R_INVALID_DATA},
      {"ChaCha20-Poly1305 fixed IV of 11 bytes",
       [](auto* l) { return cipher_set(l, "ChaCha20-Poly1305", 1, octets("tlsivfixed", 11)); },
       kProv, PROV_R_INVALID_IV_LENGTH},
      {"ChaCha20-Poly1305 tag read while decrypting",
       [](auto* l) { return cipher_get(l, "ChaCha20-Poly1305", 0, octets("tag", 16)); }, kProv,
       PROV_R_TAG_NOT_SET},
      {"ChaCha20-Poly1305 tag read into 17 bytes",
       [](auto* l) { return cipher_get(l, "ChaCha20-Poly1305", 1, octets("tag", 17)); }, kProv,
       PROV_R_INVALID_TAG_LENGTH},
  };
  // Rows that differ only in direction, such as the GCM tag setters, build a new context each, so
  // no state passes between them.
  check(rows, std::size(rows));
}

TEST_F(FailureReasons, ProviderDigestsMacsAndKdfs) {
  // Limits are probed one step beyond where the row names a length: 65 bytes for BLAKE2b, whose
  // maximum is 64, and 31 for a Poly1305 key of 32. The 65-byte key travels in the list with
  // keylen 0, since g_key holds 64 bytes. HKDF's mode is tried as the wrong type, above the range
  // and below it.
  const Row rows[] = {
      {"SHAKE-128 xoflen as text",
       [](auto* l) { return digest_set(l, "SHAKE-128", text("xoflen")); }, kProv,
       PROV_R_FAILED_TO_GET_PARAMETER},
      {"SHAKE-256 size as octets",
       [](auto* l) { return digest_set(l, "SHAKE-256", octets("size", 8)); }, kProv,
       PROV_R_FAILED_TO_GET_PARAMETER},
      {"SHAKE-128 xoflen read into text",
       [](auto* l) {
         Md md(EVP_MD_fetch(l, "SHAKE-128", nullptr));
         MdCtx c(EVP_MD_CTX_new());
         // The read goes to an initialised context, because the output length of an extendable
         // digest belongs to the context.
         if (!md || EVP_DigestInit_ex2(c.get(), md.get(), nullptr) != 1) return -1;
         // This getter answers "failed to get parameter", unlike the cipher getters, which report
         // "failed to set parameter" for the same mistake.
         TSRL_PARAM p[] = {text("xoflen"), end()};
         ERR_clear_error();
         return EVP_MD_CTX_get_params(c.get(), p);
       },
       kProv, PROV_R_FAILED_TO_GET_PARAMETER},
      {"MDC2 pad-type as text", [](auto* l) { return digest_set(l, "MDC2", text("pad-type")); },
       kProv, PROV_R_FAILED_TO_GET_PARAMETER},
      {"SHA-256 size read into text",
       [](auto* l) {
         Md md(EVP_MD_fetch(l, "SHA256", nullptr));
         // Asks the fetched digest itself, so no context is needed.
         TSRL_PARAM p[] = {text("size"), end()};
         ERR_clear_error();
         // The fetch is tested here, after the queue was cleared, so a failed fetch gives -1 and
         // never reaches the call.
         return md ? EVP_MD_get_params(md.get(), p) : -1;
       },
       kProv, PROV_R_FAILED_TO_SET_PARAMETER},
      {"KMAC-128 size 2097152",
       [](auto* l) { return mac_init(l, "KMAC-128", 16, size_param("size", 2097152), end()); },
       kProv, PROV_R_INVALID_OUTPUT_LENGTH},
      {"KMAC-128 custom of 513 bytes",
       [](auto* l) { return mac_init(l, "KMAC-128", 16, octets("custom", 513), end()); }, kProv,
       PROV_R_INVALID_CUSTOM_LENGTH},
      {"KMAC-256 key of 3 bytes", [](auto* l) { return mac_init(l, "KMAC-256", 3, end(), end()); },
       kProv, PROV_R_INVALID_KEY_LENGTH},
      {"BLAKE2BMAC size as text",
       [](auto* l) { return mac_init(l, "BLAKE2BMAC", 16, text("size"), end()); }, kProv,
       PROV_R_NOT_XOF_OR_INVALID_LENGTH},
      {"BLAKE2BMAC size 65",
       [](auto* l) { return mac_init(l, "BLAKE2BMAC", 16, size_param("size", 65), end()); }, kProv,
       PROV_R_NOT_XOF_OR_INVALID_LENGTH},
      {"BLAKE2SMAC custom of 9 bytes",
       [](auto* l) { return mac_init(l, "BLAKE2SMAC", 16, octets("custom", 9), end()); }, kProv,
       PROV_R_INVALID_CUSTOM_LENGTH},
      {"BLAKE2BMAC salt of 17 bytes",
       [](auto* l) { return mac_init(l, "BLAKE2BMAC", 16, octets("salt", 17), end()); }, kProv,
       PROV_R_INVALID_SALT_LENGTH},
      {"BLAKE2BMAC key of 65 bytes",
       [](auto* l) { return mac_init(l, "BLAKE2BMAC", 0, octets("key", 65), end()); }, kProv,
       PROV_R_INVALID_KEY_LENGTH},
      {"KMAC-128 without a key", [](auto* l) { return mac_init(l, "KMAC-128", 0, end(), end()); },
       kProv, PROV_R_NO_KEY_SET},
      {"BLAKE2SMAC without a key",
       [](auto* l) { return mac_init(l, "BLAKE2SMAC", 0, end(), end()); }, kProv,
       PROV_R_NO_KEY_SET},
      {"POLY1305 key of 31 bytes",
       [](auto* l) { return mac_init(l, "POLY1305", 31, end(), end()); }, kProv,
       PROV_R_INVALID_KEY_LENGTH},
      {"HKDF mode as octets", [](auto* l) { return kdf_set(l, "HKDF", octets("mode", 4), end()); },
       kProv, PROV_R_INVALID_MODE},
      {"HKDF mode 3", [](auto* l) { return kdf_set(l, "HKDF", int_param("mode", 3), end()); },
       kProv, PROV_R_INVALID_MODE},
      {"HKDF mode -1", [](auto* l) { return kdf_set(l, "HKDF", int_param("mode", -1), end()); },
       kProv, PROV_R_INVALID_MODE},
      {"TLS13-KDF list without a mode",
       [](auto* l) { return kdf_set(l, "TLS13-KDF", digest_sha256(), end()); }, kProv,
       PROV_R_INVALID_MODE},
  };
  check(rows, std::size(rows));
}

// The front ends' own length checks, on fetched ciphers and digests and on a copy of a static
// cipher record; where the provider refuses a length the front end passed on, the provider's
// reason is the newest entry.
TEST_F(FailureReasons, FrontEndLengths) {
  // The expected library shows which layer refused. Lengths the front end can judge alone carry
  // the EVP library, while those it hands down, such as a GCM IV length set by control, carry the
  // provider's.
  const Row rows[] = {
      {"key length of a fixed-length provider cipher",
       [](auto* l) {
         CipherCtx c = cipher_ctx(l, "AES-128-CBC", 1);
         ERR_clear_error();
         // AES-128 takes a 16-byte key, so 24 is refused even though another AES variant would
         // accept it.
         return c ? EVP_CIPHER_CTX_set_key_length(c.get(), 24) : -1;
       },
       kEvp, EVP_R_INVALID_KEY_LENGTH},
      {"key length of a fixed-length static record",
       [](auto*) {
         // Works on a private copy of the static record, released by Meth. It is declared before
         // the context, so the context that uses it is destroyed first.
         Meth m(EVP_CIPHER_meth_dup(EVP_aes_128_cbc()));
         CipherCtx c(EVP_CIPHER_CTX_new());
         // Selects the cipher without key or IV, which is enough for the length check that
         // follows.
         if (EVP_EncryptInit_ex(c.get(), m.get(), nullptr, nullptr, nullptr) != 1) return -1;
         ERR_clear_error();
         return EVP_CIPHER_CTX_set_key_length(c.get(), 24);
       },
       kEvp, EVP_R_INVALID_KEY_LENGTH},
      {"key length 0 of a variable-length static record",
       [](auto*) {
         // RC4 accepts keys of varying length, so this row gets past the fixed-length rule and
         // shows that 0 is still refused.
         Meth m(EVP_CIPHER_meth_dup(EVP_rc4()));
         CipherCtx c(EVP_CIPHER_CTX_new());
         if (EVP_EncryptInit_ex(c.get(), m.get(), nullptr, nullptr, nullptr) != 1) return -1;
         ERR_clear_error();
         return EVP_CIPHER_CTX_set_key_length(c.get(), 0);
       },
       kEvp, EVP_R_INVALID_KEY_LENGTH},
      {"an IV length refused at init",
       [](auto* l) {
         Cipher c(EVP_CIPHER_fetch(l, "AES-128-GCM", nullptr));
         CipherCtx ctx(EVP_CIPHER_CTX_new());
         // Gives the length as part of the init. The front end then reports its own "invalid
         // length", whereas the same 0 sent by control in the next row surfaces with the
         // provider's reason.
         const TSRL_PARAM p[] = {size_param("ivlen", 0), end()};
         ERR_clear_error();
         // Key and IV are both valid, which leaves the list as the cause of the failure.
         return c ? EVP_EncryptInit_ex2(ctx.get(), c.get(), g_key, g_iv, p) : -1;
       },
       kEvp, EVP_R_INVALID_LENGTH},
      {"GCM IV length 0 by control",
       [](auto* l) { return cipher_ctrl(l, "AES-128-GCM", 1, EVP_CTRL_AEAD_SET_IVLEN, 0); }, kProv,
       PROV_R_INVALID_IV_LENGTH},
      {"GCM IV length 129 by control",
       [](auto* l) { return cipher_ctrl(l, "AES-128-GCM", 1, EVP_CTRL_AEAD_SET_IVLEN, 129); },
       kProv, PROV_R_INVALID_IV_LENGTH},
      {"GCM tag of 17 bytes by control",
       [](auto* l) { return cipher_ctrl(l, "AES-128-GCM", 0, EVP_CTRL_AEAD_SET_TAG, 17); }, kProv,
       PROV_R_FAILED_TO_GET_PARAMETER},
      {"GCM tag of 17 bytes read by control",
       [](auto* l) { return cipher_ctrl(l, "AES-128-GCM", 1, EVP_CTRL_AEAD_GET_TAG, 17); }, kProv,
       PROV_R_INVALID_TAG},
      {"extendable output from a context without a digest",
       [](auto*) {
         // A context that was never initialised. No clearing is needed here, because check()
         // emptied the queue just before the row was called.
         MdCtx c(EVP_MD_CTX_new());
         unsigned char out[32];
         return EVP_DigestFinalXOF(c.get(), out, sizeof(out));
       },
       kEvp, EVP_R_INVALID_NULL_ALGORITHM},
      {"extendable output twice",
       [](auto* l) {
         Md md(EVP_MD_fetch(l, "SHAKE-128", nullptr));
         MdCtx c(EVP_MD_CTX_new());
         unsigned char out[32];
         // The first extraction must succeed. It finishes the context, so the second call below
         // has to fail with a final error instead of producing more output.
         if (!md || EVP_DigestInit_ex2(c.get(), md.get(), nullptr) != 1 ||
             EVP_DigestFinalXOF(c.get(), out, sizeof(out)) != 1)
           return -1;
         ERR_clear_error();
         return EVP_DigestFinalXOF(c.get(), out, sizeof(out));
       },
       kEvp, EVP_R_FINAL_ERROR},
      {"squeezing a digest without a squeeze",
       [](auto* l) {
         // SHA-256 has a fixed output and no squeeze function, so the front end refuses although
         // the context is properly initialised.
         Md md(EVP_MD_fetch(l, "SHA256", nullptr));
         MdCtx c(EVP_MD_CTX_new());
         unsigned char out[32];
         if (!md || EVP_DigestInit_ex2(c.get(), md.get(), nullptr) != 1) return -1;
         ERR_clear_error();
         // Asks for 32 bytes, the digest's natural size, so the missing function is the cause and
         // not the length.
         return EVP_DigestSqueeze(c.get(), out, sizeof(out));
       },
       kEvp, EVP_R_METHOD_NOT_SUPPORTED},
      {"squeezing a context without a digest",
       [](auto*) {
         // The counterpart for squeezing of the row without a digest above, with the same reason
         // expected from both entry points.
         MdCtx c(EVP_MD_CTX_new());
         unsigned char out[32];
         return EVP_DigestSqueeze(c.get(), out, sizeof(out));
       },
       kEvp, EVP_R_INVALID_NULL_ALGORITHM},
  };
  check(rows, std::size(rows));
}

// Output room and length rules: too little room for the output, a digest size outside its
// range, an extendable output without a length, IV lengths only a direct caller can pass.
TEST_F(FailureReasons, OutputRoomAndLengthRules) {
  // Most rows call the provider's functions directly with a room one byte too small. Comparing
  // rows shows that the reason depends on the algorithm: KMAC and BLAKE2BMAC report a small output
  // buffer, while the BLAKE2B-512 digest reports an invalid digest size.
  const Row rows[] = {
      {"CBC cipher call with room for 15 of 16 bytes",
       [](auto* l) {
         return cipher_direct(l, "AES-128-CBC", 1, [](const EVP_CIPHER* c, void* a) {
           // The array is larger than the room stated in the call. The function must go by the
           // number it is told, here 15 for 16 bytes of input.
           unsigned char out[32];
           size_t outl = 0;
           return c->ccipher(a, out, &outl, 15, g_bytes, 16);
         });
       },
       kProv, PROV_R_OUTPUT_BUFFER_TOO_SMALL},
      {"CTR update with room for 4 of 5 bytes",
       [](auto* l) {
         return cipher_direct(l, "AES-128-CTR", 1, [](const EVP_CIPHER* c, void* a) {
           unsigned char out[32];
           size_t outl = 0;
           // CTR output is as long as its input, with no rounding to blocks, so five bytes need
           // room for five.
           return c->cupdate(a, out, &outl, 4, g_bytes, 5);
         });
       },
       kProv, PROV_R_OUTPUT_BUFFER_TOO_SMALL},
      {"GCM update with room for 15 of 16 bytes",
       [](auto* l) {
         return cipher_direct(l, "AES-128-GCM", 1, [](const EVP_CIPHER* c, void* a) {
           unsigned char out[32];
           size_t outl = 0;
           // GCM also encrypts byte for byte, so 16 bytes of input do not fit a room of 15. The
           // tag is not part of this count.
           return c->cupdate(a, out, &outl, 15, g_bytes, 16);
         });
       },
       kProv, PROV_R_OUTPUT_BUFFER_TOO_SMALL},
      {"GCM init with an IV of length 0",
       [](auto* l) {
         return cipher_direct(l, "AES-128-GCM", 1, [](const EVP_CIPHER* c, void* a) {
           // The key is null with length 0, which leaves the key set earlier in place and makes
           // the IV length the one thing to judge.
           return c->einit(a, nullptr, 0, g_iv, 0, nullptr);
         });
       },
       kProv, PROV_R_INVALID_IV_LENGTH},
      {"GCM init with an IV of 129 bytes",
       [](auto* l) {
         return cipher_direct(l, "AES-128-GCM", 0, [](const EVP_CIPHER* c, void* a) {
           // The IV comes from g_bytes, because g_iv has 16 bytes and 129 must be readable. This
           // row uses the decrypting init, so both directions are covered.
           return c->dinit(a, nullptr, 0, g_bytes, 129, nullptr);
         });
       },
       kProv, PROV_R_INVALID_IV_LENGTH},
      {"KMAC-128 final with room for 31 of 32 bytes",
       [](auto* l) { return mac_final_direct(l, "KMAC-128", 16, 31); }, kProv,
       PROV_R_OUTPUT_BUFFER_TOO_SMALL},
      {"BLAKE2BMAC final with room for 63 of 64 bytes",
       [](auto* l) { return mac_final_direct(l, "BLAKE2BMAC", 16, 63); }, kProv,
       PROV_R_OUTPUT_BUFFER_TOO_SMALL},
      {"KMAC-128 final into 31 bytes through the front end",
       [](auto* l) {
         Mac mac(EVP_MAC_fetch(l, "KMAC-128", nullptr));
         MacCtx ctx(EVP_MAC_CTX_new(mac.get()));
         // A 16-byte key and no parameters, so KMAC-128 keeps its default output of 32 bytes.
         if (EVP_MAC_init(ctx.get(), g_key, 16, nullptr) != 1) return -1;
         unsigned char out[32];
         size_t outl = 0;
         ERR_clear_error();
         // The same 31 bytes as in the direct KMAC row, but here the front end compares first, so
         // the reason comes from the EVP library.
         return EVP_MAC_final(ctx.get(), out, &outl, 31);
       },
       kEvp, EVP_R_BUFFER_TOO_SMALL},
      {"BLAKE2B-512 size 0",
       [](auto* l) { return digest_set(l, "BLAKE2B-512", size_param("size", 0)); }, kProv,
       PROV_R_INVALID_DIGEST_SIZE},
      {"BLAKE2B-512 size 65",
       [](auto* l) { return digest_set(l, "BLAKE2B-512", size_param("size", 65)); }, kProv,
       PROV_R_INVALID_DIGEST_SIZE},
      {"BLAKE2S-256 size 33",
       [](auto* l) { return digest_set(l, "BLAKE2S-256", size_param("size", 33)); }, kProv,
       PROV_R_INVALID_DIGEST_SIZE},
      {"BLAKE2B-512 final with room for 63 of 64 bytes",
       [](auto* l) { return digest_final_direct(l, "BLAKE2B-512", 63); }, kProv,
       PROV_R_INVALID_DIGEST_SIZE},
      {"SHAKE-128 final without an output length",
       [](auto* l) { return digest_final_direct(l, "SHAKE-128", 32); }, kProv,
       PROV_R_INVALID_DIGEST_LENGTH},
  };
  // The SHAKE-128 row fails although 32 bytes of room are given: room alone does not set the
  // output length of an extendable digest.
  check(rows, std::size(rows));
}

}  // namespace
