// A provider method with an operation in 68k code: the digest and cipher front ends settle once
// per fetched method whether its operations are native, and a method holding any 68k operation
// must still enter the emulator on every call of that operation (a direct call would jump into
// the registration record).
#include <cstring>

#include "host/fake.h"
#include "support/opener_fixture.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/provider.h"

namespace {

int g_emulated_updates = 0;

// The 68k update of both methods: counts its calls and succeeds (its arguments are not read:
// on a 64-bit host the emulated stack holds only the low words of pointers).
uint32_t emulated_update(const host::fake::Cpu68k&) {
  ++g_emulated_updates;
  return 1;
}

struct Ctx {
  int unused;
};
void* new_ctx(void*) { return new Ctx{}; }
void free_ctx(void* c) { delete static_cast<Ctx*>(c); }

int digest_init(void*, const TSRL_PARAM[]) { return 1; }
int digest_final(void*, unsigned char* out, size_t* outl, size_t outsz) {
  if (outsz < 4) return 0;
  std::memcpy(out, "EMU!", 4);
  *outl = 4;
  return 1;
}
int digest_params(TSRL_PARAM params[]) {
  TSRL_PARAM* p;
  if ((p = TSRL_PARAM_locate(params, "size")) && !TSRL_PARAM_set_size_t(p, 4)) return 0;
  if ((p = TSRL_PARAM_locate(params, "blocksize")) && !TSRL_PARAM_set_size_t(p, 16)) return 0;
  return 1;
}

int cipher_init(void*, const unsigned char*, size_t, const unsigned char*, size_t,
                const TSRL_PARAM[]) {
  return 1;
}
int cipher_final(void*, unsigned char*, size_t* outl, size_t) {
  *outl = 0;
  return 1;
}
int cipher_params(TSRL_PARAM params[]) {
  TSRL_PARAM* p;
  if ((p = TSRL_PARAM_locate(params, "blocksize")) && !TSRL_PARAM_set_size_t(p, 1)) return 0;
  if ((p = TSRL_PARAM_locate(params, "keylen")) && !TSRL_PARAM_set_size_t(p, 16)) return 0;
  return 1;
}

// The cipher dispatch ids: context pair 1 and 7, encrypt and decrypt init 2 and 3, update 4,
// final 5, constants 9.
constexpr int kCipherNewctx = 1, kCipherEncryptInit = 2, kCipherDecryptInit = 3, kCipherUpdate = 4,
              kCipherFinal = 5, kCipherFreectx = 7, kCipherGetParams = 9;

#define FN(f) reinterpret_cast<void (*)()>(f)
// Filled at set-up: the update slots hold the address of the registered 68k code.
TSRL_DISPATCH g_digest[] = {
    {TSRL_FUNC_DIGEST_NEWCTX, FN(new_ctx)},
    {TSRL_FUNC_DIGEST_INIT, FN(digest_init)},
    {TSRL_FUNC_DIGEST_UPDATE, nullptr},
    {TSRL_FUNC_DIGEST_FINAL, FN(digest_final)},
    {TSRL_FUNC_DIGEST_FREECTX, FN(free_ctx)},
    {TSRL_FUNC_DIGEST_GET_PARAMS, FN(digest_params)},
    {0, nullptr},
};
TSRL_DISPATCH g_cipher[] = {
    {kCipherNewctx, FN(new_ctx)},          {kCipherEncryptInit, FN(cipher_init)},
    {kCipherDecryptInit, FN(cipher_init)}, {kCipherUpdate, nullptr},
    {kCipherFinal, FN(cipher_final)},      {kCipherFreectx, FN(free_ctx)},
    {kCipherGetParams, FN(cipher_params)}, {0, nullptr},
};
const TSRL_ALGORITHM kDigests[] = {{"EMU-DIGEST", "provider=emu", g_digest, nullptr},
                                   {nullptr, nullptr, nullptr, nullptr}};
const TSRL_ALGORITHM kCiphers[] = {{"EMU-CIPHER", "provider=emu", g_cipher, nullptr},
                                   {nullptr, nullptr, nullptr, nullptr}};

const TSRL_ALGORITHM* emu_query(void*, int operation_id, int* no_store) {
  *no_store = 0;
  return operation_id == TSRL_OP_DIGEST   ? kDigests
         : operation_id == TSRL_OP_CIPHER ? kCiphers
                                          : nullptr;
}
void emu_teardown(void*) {}
const TSRL_DISPATCH kEmuDispatch[] = {
    {TSRL_FUNC_PROVIDER_TEARDOWN, FN(emu_teardown)},
    {TSRL_FUNC_PROVIDER_QUERY_OPERATION, FN(emu_query)},
    {0, nullptr},
};
#undef FN

int emu_provider_init(const TSRL_CORE_HANDLE*, const TSRL_DISPATCH*, const TSRL_DISPATCH** out,
                      void** provctx) {
  *out = kEmuDispatch;
  *provctx = nullptr;
  return 1;
}

class EmulatedDispatch : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    // One registration serves every test: the host keeps registered code for good.
    static const void* update = host::fake::register_68k(emulated_update);
    g_digest[2].function = reinterpret_cast<void (*)()>(const_cast<void*>(update));
    g_cipher[3].function = g_digest[2].function;
    g_emulated_updates = 0;
    ASSERT_EQ(TSRL_PROVIDER_add_builtin(ctx_, "emu", emu_provider_init), 1);
    prov_ = TSRL_PROVIDER_load(ctx_, "emu");
    ASSERT_NE(prov_, nullptr);
  }
  void TearDown() override {
    TSRL_PROVIDER_unload(prov_);
    LibCtxTest::TearDown();
  }
  static int emulations() { return host::fake::last_emulation().calls; }
  TSRL_PROVIDER* prov_ = nullptr;
};

TEST_F(EmulatedDispatch, DigestUpdateInCodeOf68kRunsInTheEmulatorEachCall) {
  EVP_MD* md = EVP_MD_fetch(ctx_, "EMU-DIGEST", nullptr);
  ASSERT_NE(md, nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const unsigned char data[3] = {1, 2, 3};
  unsigned char out[EVP_MAX_MD_SIZE] = {};
  unsigned int outl = 0;
  const int before = emulations();
  ASSERT_EQ(EVP_DigestInit_ex2(ctx, md, nullptr), 1);
  EXPECT_EQ(emulations(), before) << "a native operation went through the emulator";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(EVP_DigestUpdate(ctx, data, sizeof data), 1);
  EXPECT_EQ(g_emulated_updates, 3);
  EXPECT_EQ(emulations(), before + 3);
  ASSERT_EQ(EVP_DigestFinal_ex(ctx, out, &outl), 1);
  EXPECT_EQ(outl, 4u);
  EXPECT_EQ(std::memcmp(out, "EMU!", 4), 0);
  EXPECT_EQ(emulations(), before + 3);
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
}

TEST_F(EmulatedDispatch, CipherUpdateInCodeOf68kRunsInTheEmulatorEachCall) {
  EVP_CIPHER* c = EVP_CIPHER_fetch(ctx_, "EMU-CIPHER", nullptr);
  ASSERT_NE(c, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const unsigned char in[5] = {1, 2, 3, 4, 5};
  unsigned char out[16];
  int outl = -1;
  const int before = emulations();
  ASSERT_EQ(EVP_EncryptInit_ex2(ctx, c, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(emulations(), before) << "a native operation went through the emulator";
  for (int i = 0; i < 2; ++i) EXPECT_EQ(EVP_EncryptUpdate(ctx, out, &outl, in, sizeof in), 1);
  EXPECT_EQ(g_emulated_updates, 2);
  EXPECT_EQ(emulations(), before + 2);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out, &outl), 1);
  EXPECT_EQ(outl, 0);
  EXPECT_EQ(emulations(), before + 2);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
}

}  // namespace
