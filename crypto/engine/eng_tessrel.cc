// The software test engine "tessrel": the library's own RSA, DSA, EC-key, DH and random methods,
// and RC4, RC4 with a 40-bit key and SHA-1 as application-built cipher and digest records handed
// out by its selectors.
#include <cstring>

#include "internal/engine.h"
#include "internal/object_ids.h"
#include "internal/opener_static.h"
#include "tessrel/dh.h"
#include "tessrel/dsa.h"
#include "tessrel/ec.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/rc4.h"
#include "tessrel/rsa.h"
#include "tessrel/sha.h"

namespace {

// Builds one ENGINE, fills it with the library's methods and two selectors, and adds it to the
// engine list. A selector answers two questions: with a null output pointer it lists its NIDs,
// otherwise it looks up the object for one NID. The cipher and digest records are built on first
// demand and kept in g_te, which tessrel_destroy empties so that they can be built again. The
// callbacks in those records reach their RC4 or SHA-1 state through the context data, whose size
// the record declares.
constexpr int kTestRc4KeySize = 16;
constexpr int kSha1Size = 20;
constexpr int kSha1BlockSize = 64;

// The cipher context data: a copy of the key followed by the RC4 state.
struct TestRc4Key {
  unsigned char key[kTestRc4KeySize];
  RC4_KEY ks;
};
// The 16 key bytes and a 258-byte RC4_KEY make 274, so the record has no padding.
static_assert(sizeof(TestRc4Key) == 274);

// The digest context data: a method pointer ahead of the SHA-1 state (100 bytes with 32-bit
// pointers; the host's wider pointer makes it larger).
struct TestSha1Data {
  const void* meth;
  SHA_CTX sha;
};
constexpr int kTestSha1DataSize = static_cast<int>(sizeof(TestSha1Data));
// With 4-byte pointers the sum is 4 + 96 = 100; with wider ones the first operand is already true.
static_assert(sizeof(void*) != 4 || kTestSha1DataSize == 100);

struct TessrelEngineState {
  EVP_CIPHER* rc4;
  EVP_CIPHER* rc4_40;
  EVP_MD* sha1;
  int32_t cipher_nids_done;
  // Ends with a zero: two NIDs and the terminator take three of the four places.
  int32_t cipher_nids[4];
  int32_t digest_nids_done;
  int32_t digest_nids[2];
};
TSRL_OPENER_STATIC(TessrelEngineState, g_te, TessrelEngineState{});

int test_rc4_init_key(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char*, int) {
  const int keylen = EVP_CIPHER_CTX_get_key_length(ctx);
  // A length of zero or below becomes the callback's own result, and the context data stays
  // untouched.
  if (keylen <= 0) return keylen;
  auto* data = static_cast<TestRc4Key*>(EVP_CIPHER_CTX_get_cipher_data(ctx));
  // A variable-length key copies only its own bytes.
  const size_t n = static_cast<size_t>(keylen) < sizeof(data->key) ? static_cast<size_t>(keylen)
                                                                   : sizeof(data->key);
  memcpy(data->key, key, n);
  // The state is set up from the copy with the clipped length: n is 5 for a 5-byte key, and 16 for
  // a 32-byte one.
  RC4_set_key(&data->ks, static_cast<int>(n), data->key);
  return 1;
}

// RC4_crypt advances ks, so successive calls continue one keystream. RC4 only XORs that stream
// with the input, so the same call encrypts and decrypts.
int test_rc4_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t inl) {
  auto* data = static_cast<TestRc4Key*>(EVP_CIPHER_CTX_get_cipher_data(ctx));
  RC4_crypt(&data->ks, inl, in, out);
  return 1;
}

// Makes a stream cipher record: block size 1 and no IV. The variable-length flag is why the init
// callback asks the context for the key length instead of assuming keylen. If a setter fails, the
// half-built record is freed and null returned.
EVP_CIPHER* make_rc4(int nid, int keylen) {
  EVP_CIPHER* c = EVP_CIPHER_meth_new(nid, 1, keylen);
  if (c == nullptr) return nullptr;
  if (!EVP_CIPHER_meth_set_iv_length(c, 0) ||
      !EVP_CIPHER_meth_set_flags(c, EVP_CIPH_VARIABLE_LENGTH) ||
      !EVP_CIPHER_meth_set_init(c, test_rc4_init_key) ||
      !EVP_CIPHER_meth_set_do_cipher(c, test_rc4_cipher) ||
      !EVP_CIPHER_meth_set_impl_ctx_size(c, static_cast<int>(sizeof(TestRc4Key)))) {
    EVP_CIPHER_meth_free(c);
    return nullptr;
  }
  return c;
}

// A failed build leaves the field null, so the next call tries again.
const EVP_CIPHER* test_r4_cipher() {
  if (g_te->rc4 == nullptr) g_te->rc4 = make_rc4(NID_RC4, kTestRc4KeySize);
  return g_te->rc4;
}

const EVP_CIPHER* test_r4_40_cipher() {
  if (g_te->rc4_40 == nullptr) g_te->rc4_40 = make_rc4(NID_RC4_40, 5);
  return g_te->rc4_40;
}

SHA_CTX* sha_state(EVP_MD_CTX* ctx) {
  return &static_cast<TestSha1Data*>(EVP_MD_CTX_md_data(ctx))->sha;
}

int test_sha1_init(EVP_MD_CTX* ctx) { return SHA1_Init(sha_state(ctx)); }
int test_sha1_update(EVP_MD_CTX* ctx, const void* data, size_t count) {
  return SHA1_Update(sha_state(ctx), data, count);
}
int test_sha1_final(EVP_MD_CTX* ctx, unsigned char* md) { return SHA1_Final(md, sha_state(ctx)); }

const EVP_MD* test_sha_md() {
  if (g_te->sha1 != nullptr) return g_te->sha1;
  EVP_MD* md = EVP_MD_meth_new(NID_sha1, NID_sha1WithRSAEncryption);
  if (md == nullptr) return nullptr;
  if (!EVP_MD_meth_set_result_size(md, kSha1Size) ||
      !EVP_MD_meth_set_input_blocksize(md, kSha1BlockSize) ||
      !EVP_MD_meth_set_app_datasize(md, kTestSha1DataSize) || !EVP_MD_meth_set_flags(md, 0) ||
      !EVP_MD_meth_set_init(md, test_sha1_init) || !EVP_MD_meth_set_update(md, test_sha1_update) ||
      !EVP_MD_meth_set_final(md, test_sha1_final)) {
    EVP_MD_meth_free(md);
    return nullptr;
  }
  // Stored only after the setters have succeeded, so a partly filled record is never cached.
  g_te->sha1 = md;
  return md;
}

int tessrel_ciphers(ENGINE*, const EVP_CIPHER** cipher, const int** nids, int nid) {
  TessrelEngineState& s = *g_te;
  if (cipher == nullptr) {
    if (!s.cipher_nids_done) {
      int pos = 0;
      // Only ciphers that could be built are listed. With both, the list is {NID_RC4, NID_RC4_40,
      // 0} and the result 2; with just the second, it moves to place 0 and the result is 1.
      if (test_r4_cipher() != nullptr) s.cipher_nids[pos++] = NID_RC4;
      if (test_r4_40_cipher() != nullptr) s.cipher_nids[pos++] = NID_RC4_40;
      s.cipher_nids[pos] = 0;
      s.cipher_nids_done = 1;
    }
    *nids = s.cipher_nids;
    int n = 0;
    while (s.cipher_nids[n] != 0) n++;
    return n;
  }
  if (nid == NID_RC4) {
    *cipher = test_r4_cipher();
  } else if (nid == NID_RC4_40) {
    *cipher = test_r4_40_cipher();
  } else {
    *cipher = nullptr;
    return 0;
  }
  return 1;
}

int tessrel_digests(ENGINE*, const EVP_MD** digest, const int** nids, int nid) {
  TessrelEngineState& s = *g_te;
  if (digest == nullptr) {
    if (!s.digest_nids_done) {
      int pos = 0;
      if (test_sha_md() != nullptr) s.digest_nids[pos++] = NID_sha1;
      s.digest_nids[pos] = 0;
      s.digest_nids_done = 1;
    }
    *nids = s.digest_nids;
    return s.digest_nids[0] != 0 ? 1 : 0;
  }
  if (nid == NID_sha1) {
    *digest = test_sha_md();
    return 1;
  }
  *digest = nullptr;
  return 0;
}

int tessrel_destroy(ENGINE*) {
  TessrelEngineState& s = *g_te;
  EVP_CIPHER_meth_free(s.rc4);
  EVP_CIPHER_meth_free(s.rc4_40);
  EVP_MD_meth_free(s.sha1);
  // The selectors test these pointers and flags, so clearing them makes a later call build new
  // records and lists instead of handing out freed ones.
  s.rc4 = s.rc4_40 = nullptr;
  s.sha1 = nullptr;
  s.cipher_nids_done = s.digest_nids_done = 0;
  return 1;
}

}  // namespace

int engine_load_tessrel_int() {
  ENGINE* e = ENGINE_new();
  if (e == nullptr) return 0;
  // The RSA, DSA and DH methods are the defaults current when the engine is built.
  if (!ENGINE_set_id(e, "tessrel") || !ENGINE_set_name(e, "Software engine support") ||
      !ENGINE_set_RSA(e, RSA_get_default_method()) ||
      !ENGINE_set_DSA(e, DSA_get_default_method()) || !ENGINE_set_EC(e, EC_KEY_Tessrel()) ||
      !ENGINE_set_DH(e, DH_get_default_method()) || !ENGINE_set_RAND(e, RAND_builtin_method()) ||
      !ENGINE_set_ciphers(e, tessrel_ciphers) || !ENGINE_set_digests(e, tessrel_digests) ||
      !ENGINE_set_destroy_function(e, tessrel_destroy)) {
    ENGINE_free(e);
    return 0;
  }
  // Errors recorded by ENGINE_add are dropped and its result is ignored, so loading still returns
  // 1. If the queue is empty no mark is set, and the pop then empties the queue, which again
  // removes just the new errors.
  ERR_set_mark();
  ENGINE_add(e);
  ENGINE_free(e);
  ERR_pop_to_mark();
  return 1;
}
