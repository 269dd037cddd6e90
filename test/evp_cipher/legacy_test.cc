// Records built by the application run on the front end's own buffering path: block splits,
// PKCS#7 padding added and checked, the failures of final, the block sizes the buffers hold,
// the once-only setters. And the key-bits and rounds controls of a provider cipher hand the
// value back.
#include <cstring>

#include "evp_support.h"
#include "internal/evp_cipher.h"
#include "tessrel/provider.h"

namespace {

using namespace tsrl::test::evp;

// A toy 8-byte "block cipher": each byte XOR its key byte and its position. Enough to tell
// blocks apart and to invert.
struct Toy {
  unsigned char key[8];
};

int toy_init(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char*, int) {
  if (key != nullptr)
    std::memcpy(static_cast<Toy*>(EVP_CIPHER_CTX_get_cipher_data(ctx))->key, key, 8);
  return 1;
}

int toy_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t n) {
  const Toy* t = static_cast<Toy*>(EVP_CIPHER_CTX_get_cipher_data(ctx));
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<unsigned char>(in[i] ^ t->key[i % 8] ^ (i % 8));
  return 1;
}

struct MethFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_meth_free(c); }
};
// Declared before the contexts that use it, so that it is freed after them.
using Record = std::unique_ptr<EVP_CIPHER, MethFree>;

EVP_CIPHER* toy_record(int block) {
  EVP_CIPHER* c = EVP_CIPHER_meth_new(0, block, 8);
  EXPECT_EQ(EVP_CIPHER_meth_set_flags(c, EVP_CIPH_ECB_MODE), 1);
  EXPECT_EQ(EVP_CIPHER_meth_set_impl_ctx_size(c, sizeof(Toy)), 1);
  EXPECT_EQ(EVP_CIPHER_meth_set_init(c, toy_init), 1);
  EXPECT_EQ(EVP_CIPHER_meth_set_do_cipher(c, toy_cipher), 1);
  return c;
}

Bytes toy_encrypt(const Bytes& key, const Bytes& in) {
  Bytes out(in.size());
  for (size_t i = 0; i < in.size(); ++i)
    out[i] = static_cast<unsigned char>(in[i] ^ key[i % 8] ^ (i % 8));
  return out;
}

class Legacy : public tsrl::test::OpenerTest {};

TEST_F(Legacy, BufferingAndPaddingOfApplicationRecords) {
  Record rec(toy_record(8));
  EVP_CIPHER* c = rec.get();
  EXPECT_EQ(EVP_CIPHER_meth_set_flags(c, EVP_CIPH_CBC_MODE), 0) << "set once only";
  EXPECT_EQ(EVP_CIPHER_get_mode(c), EVP_CIPH_ECB_MODE);
  const Bytes key = hex("0102030405060708");
  for (size_t len : {0u, 1u, 7u, 8u, 9u, 23u, 24u}) {
    Bytes plain(len);
    for (size_t i = 0; i < len; ++i) plain[i] = static_cast<unsigned char>(0x30 + i);
    Bytes padded = plain;
    const size_t pad = 8 - len % 8;
    padded.insert(padded.end(), pad, static_cast<unsigned char>(pad));
    for (const std::vector<size_t>& cuts :
         {std::vector<size_t>{}, std::vector<size_t>(len, 1), std::vector<size_t>{3, 8}}) {
      SCOPED_TRACE(::testing::Message() << len << " " << cuts.size());
      Ctx e = new_ctx();
      ASSERT_EQ(EVP_EncryptInit_ex(e.get(), c, nullptr, key.data(), nullptr), 1);
      Bytes ct;
      ASSERT_TRUE(run(e.get(), plain, ct, cuts));
      // Blocks are ciphered from their own start, as the record's routine sees them.
      Bytes want;
      for (size_t b = 0; b < padded.size(); b += 8) {
        const Bytes blk(padded.begin() + b, padded.begin() + b + 8);
        const Bytes enc = toy_encrypt(key, blk);
        want.insert(want.end(), enc.begin(), enc.end());
      }
      EXPECT_EQ(to_hex(ct), to_hex(want));
      Ctx d = new_ctx();
      ASSERT_EQ(EVP_DecryptInit_ex(d.get(), c, nullptr, key.data(), nullptr), 1);
      Bytes back;
      ASSERT_TRUE(run(d.get(), ct, back, cuts));
      EXPECT_EQ(to_hex(back), to_hex(plain));
    }
  }
  // Bad paddings: 0, above the block size, a differing byte inside.
  const Bytes kBad[] = {hex("4141414141414100"), hex("4141414141414109"), hex("4141414103030203")};
  for (const Bytes& last : kBad) {
    Ctx d = new_ctx();
    ASSERT_EQ(EVP_DecryptInit_ex(d.get(), c, nullptr, key.data(), nullptr), 1);
    const Bytes ct = toy_encrypt(key, last);
    unsigned char out[24];
    int n = 0;
    ASSERT_EQ(EVP_DecryptUpdate(d.get(), out, &n, ct.data(), 8), 1);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(EVP_DecryptFinal_ex(d.get(), out, &n), 0);
    EXPECT_EQ(last_reason(), EVP_R_BAD_DECRYPT);
  }
  // A partial block at final: decrypting, and encrypting without padding.
  Ctx d = new_ctx();
  ASSERT_EQ(EVP_DecryptInit_ex(d.get(), c, nullptr, key.data(), nullptr), 1);
  unsigned char out[24];
  int n = 0;
  ASSERT_EQ(EVP_DecryptUpdate(d.get(), out, &n, key.data(), 5), 1);
  EXPECT_EQ(EVP_DecryptFinal_ex(d.get(), out, &n), 0);
  EXPECT_EQ(last_reason(), EVP_R_WRONG_FINAL_BLOCK_LENGTH);
  Ctx e = new_ctx();
  ASSERT_EQ(EVP_EncryptInit_ex(e.get(), c, nullptr, key.data(), nullptr), 1);
  ASSERT_EQ(EVP_CIPHER_CTX_set_padding(e.get(), 0), 1);
  ASSERT_EQ(EVP_EncryptUpdate(e.get(), out, &n, key.data(), 5), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(e.get(), out, &n), 0);
  EXPECT_EQ(last_reason(), EVP_R_DATA_NOT_MULTIPLE_OF_BLOCK_LENGTH);
  // In-place decryption is refused while a block is held back.
  Ctx p = new_ctx();
  ASSERT_EQ(EVP_DecryptInit_ex(p.get(), c, nullptr, key.data(), nullptr), 1);
  Bytes buf(16, 1);
  ASSERT_EQ(EVP_DecryptUpdate(p.get(), buf.data(), &n, buf.data(), 8), 1);
  EXPECT_EQ(EVP_DecryptUpdate(p.get(), buf.data(), &n, buf.data(), 8), 0);
  EXPECT_EQ(last_reason(), EVP_R_PARTIALLY_OVERLAPPING);
  // Copies carry their own state block.
  Ctx src = new_ctx();
  ASSERT_EQ(EVP_EncryptInit_ex(src.get(), c, nullptr, key.data(), nullptr), 1);
  Ctx dup(EVP_CIPHER_CTX_dup(src.get()));
  ASSERT_NE(dup, nullptr);
  EXPECT_NE(EVP_CIPHER_CTX_get_cipher_data(dup.get()), EVP_CIPHER_CTX_get_cipher_data(src.get()));
  src.reset();
  Bytes ct;
  ASSERT_TRUE(run(dup.get(), Bytes(8, 0x55), ct));
  EXPECT_EQ(ct.size(), 16u);
  // The record's own IV length is kept; a dup of a fetched cipher is refused.
  Cipher fetched = fetch("AES-128-CBC");
  EXPECT_EQ(EVP_CIPHER_meth_dup(fetched.get()), nullptr);
  EVP_CIPHER* copy = EVP_CIPHER_meth_dup(c);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(EVP_CIPHER_get_block_size(copy), 8);
  EVP_CIPHER_meth_free(copy);
}

// The buffers hold one block of 1, 8 or 16 bytes; other block sizes are refused at init.
TEST_F(Legacy, BlockSizesTheBuffersCannotHoldAreRefused) {
  const Bytes key(8, 1);
  for (int bs : {2, 24, 32, 64}) {
    EVP_CIPHER* c = toy_record(bs);
    Ctx x = new_ctx();
    EXPECT_EQ(EVP_EncryptInit_ex(x.get(), c, nullptr, key.data(), nullptr), 0) << bs;
    EXPECT_EQ(last_reason(), EVP_R_INITIALIZATION_ERROR);
    x.reset();
    EVP_CIPHER_meth_free(c);
  }
  EVP_CIPHER* c = toy_record(16);
  Ctx x = new_ctx();
  EXPECT_EQ(EVP_EncryptInit_ex(x.get(), c, nullptr, key.data(), nullptr), 1);
  x.reset();
  EVP_CIPHER_meth_free(c);
}

// An init that reports failure, as 0 or as a negative value, fails each of the init calls, with a
// key given or, for a record that asks for it, without one.
int init_refusing(EVP_CIPHER_CTX*, const unsigned char*, const unsigned char*, int) { return 0; }
int init_failing_negative(EVP_CIPHER_CTX*, const unsigned char*, const unsigned char*, int) {
  return -1;
}

TEST_F(Legacy, AnInitThatFailsFailsTheCall) {
  using Init = int (*)(EVP_CIPHER_CTX*, const unsigned char*, const unsigned char*, int);
  using Call = int (*)(EVP_CIPHER_CTX*, const EVP_CIPHER*, const unsigned char* key);
  const Call calls[] = {
      [](EVP_CIPHER_CTX* x, const EVP_CIPHER* c, const unsigned char* k) {
        return EVP_EncryptInit_ex(x, c, nullptr, k, nullptr);
      },
      [](EVP_CIPHER_CTX* x, const EVP_CIPHER* c, const unsigned char* k) {
        return EVP_DecryptInit_ex(x, c, nullptr, k, nullptr);
      },
      [](EVP_CIPHER_CTX* x, const EVP_CIPHER* c, const unsigned char* k) {
        return EVP_CipherInit_ex(x, c, nullptr, k, nullptr, 1);
      },
      [](EVP_CIPHER_CTX* x, const EVP_CIPHER* c, const unsigned char* k) {
        return EVP_CipherInit_ex(x, c, nullptr, k, nullptr, 0);
      },
  };
  const Bytes key(8, 1);
  for (const Init init : {init_refusing, init_failing_negative}) {
    for (const unsigned long flags : {0ul, static_cast<unsigned long>(EVP_CIPH_ALWAYS_CALL_INIT)}) {
      Record c(EVP_CIPHER_meth_new(0, 8, 8));
      ASSERT_NE(c, nullptr);
      ASSERT_EQ(EVP_CIPHER_meth_set_flags(c.get(), EVP_CIPH_ECB_MODE | flags), 1);
      ASSERT_EQ(EVP_CIPHER_meth_set_impl_ctx_size(c.get(), sizeof(Toy)), 1);
      ASSERT_EQ(EVP_CIPHER_meth_set_init(c.get(), init), 1);
      ASSERT_EQ(EVP_CIPHER_meth_set_do_cipher(c.get(), toy_cipher), 1);
      for (size_t i = 0; i < std::size(calls); ++i) {
        Ctx x = new_ctx();
        const unsigned char* k = flags != 0 ? nullptr : key.data();
        EXPECT_EQ(calls[i](x.get(), c.get(), k), 0)
            << "call " << i << " init " << init(nullptr, nullptr, nullptr, 0) << " flags " << flags;
      }
    }
  }
}

// A provider cipher answering "keybits" and "rounds": the controls hand the values back.
struct Fake {
  int dummy;
};
void* fake_new(void*) { return new Fake{0}; }
void fake_free(void* p) { delete static_cast<Fake*>(p); }
int fake_init(void*, const unsigned char*, size_t, const unsigned char*, size_t,
              const TSRL_PARAM*) {
  return 1;
}
int fake_update(void*, unsigned char*, size_t* outl, size_t, const unsigned char*, size_t inl) {
  *outl = inl;
  return 1;
}
int fake_final(void*, unsigned char*, size_t* outl, size_t) {
  *outl = 0;
  return 1;
}
int fake_get_params(TSRL_PARAM params[]) {
  TSRL_PARAM* p = TSRL_PARAM_locate(params, "blocksize");
  if (p) TSRL_PARAM_set_size_t(p, 8);
  return 1;
}
int fake_get_ctx_params(void*, TSRL_PARAM params[]) {
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "keybits"); p && !TSRL_PARAM_set_size_t(p, 40))
    return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "rounds"); p && !TSRL_PARAM_set_uint(p, 12))
    return 0;
  return 1;
}
int fake_set_ctx_params(void*, const TSRL_PARAM*) { return 1; }

#define FN(id, f) \
  { id, reinterpret_cast<void (*)()>(f) }
const TSRL_DISPATCH kFake[] = {
    FN(1, fake_new),
    FN(2, fake_init),
    FN(3, fake_init),
    FN(4, fake_update),
    FN(5, fake_final),
    FN(7, fake_free),
    FN(9, fake_get_params),
    FN(10, fake_get_ctx_params),
    FN(11, fake_set_ctx_params),
    {0, nullptr},
};
#undef FN

TEST_F(Legacy, KeyBitsAndRoundsControlsWriteTheValue) {
  TSRL_PROVIDER* prov = TSRL_PROVIDER_load(nullptr, "default");
  ASSERT_NE(prov, nullptr);
  const TSRL_ALGORITHM alg = {"FAKE-RC", "provider=default", kFake, nullptr};
  auto* c = static_cast<EVP_CIPHER*>(evp_cipher_from_algorithm(1, &alg, prov));
  ASSERT_NE(c, nullptr);
  Ctx x = new_ctx();
  ASSERT_EQ(EVP_EncryptInit_ex2(x.get(), c, nullptr, nullptr, nullptr), 1);
  int bits = 0, rounds = 0;
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(x.get(), EVP_CTRL_GET_RC2_KEY_BITS, 0, &bits), 1);
  EXPECT_EQ(bits, 40);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(x.get(), EVP_CTRL_GET_RC5_ROUNDS, 0, &rounds), 1);
  EXPECT_EQ(rounds, 12);
  x.reset();
  EVP_CIPHER_free(c);
  EXPECT_EQ(TSRL_PROVIDER_unload(prov), 1);
}

}  // namespace

namespace {

// A context moved from a provider cipher to an application-built record releases the provider
// context (the sanitizer build would report a leak otherwise) and runs the record.
TEST_F(Legacy, FromAProviderCipherToARecord) {
  EVP_CIPHER* rec = toy_record(8);
  Cipher aes = fetch("AES-128-GCM");
  const Bytes key(16, 3), iv(12, 4);
  Ctx x = new_ctx();
  ASSERT_EQ(EVP_EncryptInit_ex2(x.get(), aes.get(), key.data(), iv.data(), nullptr), 1);
  ASSERT_EQ(EVP_EncryptInit_ex(x.get(), rec, nullptr, key.data(), nullptr), 1);
  Bytes ct;
  ASSERT_TRUE(run(x.get(), Bytes(8, 1), ct));
  EXPECT_EQ(ct.size(), 16u);
  x.reset();
  EVP_CIPHER_meth_free(rec);
}

}  // namespace
