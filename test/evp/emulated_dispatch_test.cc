// A provider method with an operation in 68k code: the digest, cipher, MAC, KDF, random and
// key-management front ends settle once per fetched method whether its operations are native,
// and a method holding any 68k operation
// must still enter the emulator on every call of that operation (a direct call would jump into
// the registration record).
#include <cstring>

#include "host/fake.h"
#include "internal/evp_pkey.h"
#include "support/opener_fixture.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/provider.h"
#include "tessrel/rand.h"

namespace {

// One counter serves all six operation kinds. Each test drives a single algorithm, so the count
// can still be tied to one operation, provided SetUp clears it first.
int g_emulated_updates = 0;

// The 68k update of the digest, cipher and MAC, the KDF's derive and the generator's generate:
// counts its calls and succeeds without reading its arguments.
uintptr_t emulated_update(const host::fake::Cpu68k&) {
  ++g_emulated_updates;
  // The tests compare the front-end calls with 1, so this result has to come back from the
  // emulated code as 1 for them to pass.
  return 1;
}

// Stands in for the state of every kind of context here and for the key data of the key-management
// table. The operations ignore it; it only gives each constructor a distinct non-null pointer to
// return and free_ctx something of the right type to delete.
struct Ctx {
  int unused;
};
void* new_ctx(void*) { return new Ctx{}; }
void free_ctx(void* c) { delete static_cast<Ctx*>(c); }

int digest_init(void*, const TSRL_PARAM[]) { return 1; }
// Refuses a buffer shorter than 4 bytes before touching out or outl. The 4 bytes it writes must
// agree with the size that digest_params reports.
int digest_final(void*, unsigned char* out, size_t* outl, size_t outsz) {
  if (outsz < 4) return 0;
  std::memcpy(out, "EMU!", 4);
  *outl = 4;
  return 1;
}
// Answers only what the caller asked for: a name missing from params is skipped and still counts
// as success, so 0 comes back only when a value that was found could not be set.
int digest_params(TSRL_PARAM params[]) {
  TSRL_PARAM* p;
  if ((p = TSRL_PARAM_locate(params, "size")) && !TSRL_PARAM_set_size_t(p, 4)) return 0;
  if ((p = TSRL_PARAM_locate(params, "blocksize")) && !TSRL_PARAM_set_size_t(p, 16)) return 0;
  return 1;
}

// Fills both the encrypt and the decrypt slot of g_cipher. It accepts null key and IV pointers
// because it looks at none of its arguments, which the cipher test relies on.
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

int mac_init(void*, const unsigned char*, size_t, const TSRL_PARAM[]) { return 1; }
int mac_final(void*, unsigned char* out, size_t* outl, size_t outsz) {
  if (outsz < 4) return 0;
  std::memcpy(out, "MAC!", 4);
  *outl = 4;
  return 1;
}
// When "size" was not requested, p is null and the first half of the condition already gives 1.
// Otherwise the result is that of the setter, and the 4 has to match what mac_final writes.
int mac_ctx_params(void*, TSRL_PARAM params[]) {
  TSRL_PARAM* p = TSRL_PARAM_locate(params, "size");
  return p == nullptr || TSRL_PARAM_set_size_t(p, 4);
}

// A generator's constructor also receives a parent and the parent's dispatch table, so new_ctx,
// with its single parameter, cannot fill this slot. The object is the same Ctx, which lets
// free_ctx release it.
void* rand_new_ctx(void*, void*, const TSRL_DISPATCH*) { return new Ctx{}; }
int rand_instantiate(void*, unsigned int, int, const unsigned char*, size_t, const TSRL_PARAM[]) {
  return 1;
}
int rand_uninstantiate(void*) { return 1; }
// The generator test asks for 16 bytes at a time, well within the 1024 reported here, so a request
// has no need to be split and three generate calls can be expected to give exactly three
// emulations.
int rand_ctx_params(void*, TSRL_PARAM params[]) {
  TSRL_PARAM* p = TSRL_PARAM_locate(params, "max_request");
  return p == nullptr || TSRL_PARAM_set_size_t(p, 1024);
}

int key_has(const void*, int) { return 1; }

// The cipher dispatch ids: context pair 1 and 7, encrypt and decrypt init 2 and 3, update 4,
// final 5, constants 9.
constexpr int kCipherNewctx = 1, kCipherEncryptInit = 2, kCipherDecryptInit = 3, kCipherUpdate = 4,
              kCipherFinal = 5, kCipherFreectx = 7, kCipherGetParams = 9;

// Dispatch tables hold one generic function pointer type, so each entry is cast to it and must be
// cast back to its real signature before being called. The id beside an entry is what tells the
// caller which signature that is.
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
// SetUp fills the null slot by position, not by id: entry 3 here, counting new context 0, encrypt
// init 1, decrypt init 2. Inserting or reordering entries in any of these six tables means
// changing the matching index in SetUp. The tables are not const for the same reason.
TSRL_DISPATCH g_cipher[] = {
    {kCipherNewctx, FN(new_ctx)},          {kCipherEncryptInit, FN(cipher_init)},
    {kCipherDecryptInit, FN(cipher_init)}, {kCipherUpdate, nullptr},
    {kCipherFinal, FN(cipher_final)},      {kCipherFreectx, FN(free_ctx)},
    {kCipherGetParams, FN(cipher_params)}, {0, nullptr},
};
TSRL_DISPATCH g_mac[] = {
    {TSRL_FUNC_MAC_NEWCTX, FN(new_ctx)},
    {TSRL_FUNC_MAC_FREECTX, FN(free_ctx)},
    {TSRL_FUNC_MAC_INIT, FN(mac_init)},
    {TSRL_FUNC_MAC_UPDATE, nullptr},
    {TSRL_FUNC_MAC_FINAL, FN(mac_final)},
    {TSRL_FUNC_MAC_GET_CTX_PARAMS, FN(mac_ctx_params)},
    {0, nullptr},
};
TSRL_DISPATCH g_kdf[] = {
    {TSRL_FUNC_KDF_NEWCTX, FN(new_ctx)},
    {TSRL_FUNC_KDF_FREECTX, FN(free_ctx)},
    {TSRL_FUNC_KDF_DERIVE, nullptr},
    {0, nullptr},
};
TSRL_DISPATCH g_rand[] = {
    {TSRL_FUNC_RAND_NEWCTX, FN(rand_new_ctx)},
    {TSRL_FUNC_RAND_FREECTX, FN(free_ctx)},
    {TSRL_FUNC_RAND_INSTANTIATE, FN(rand_instantiate)},
    {TSRL_FUNC_RAND_UNINSTANTIATE, FN(rand_uninstantiate)},
    {TSRL_FUNC_RAND_GENERATE, nullptr},
    {TSRL_FUNC_RAND_GET_CTX_PARAMS, FN(rand_ctx_params)},
    {0, nullptr},
};
TSRL_DISPATCH g_keymgmt[] = {
    {TSRL_FUNC_KEYMGMT_NEW, FN(new_ctx)},
    {TSRL_FUNC_KEYMGMT_FREE, FN(free_ctx)},
    {TSRL_FUNC_KEYMGMT_HAS, FN(key_has)},
    {TSRL_FUNC_KEYMGMT_VALIDATE, nullptr},
    {0, nullptr},
};
// The entry points at g_digest instead of copying it, so the address that SetUp writes later is
// seen through this constant list. The all-null entry ends the list, and the five lists below have
// the same shape.
const TSRL_ALGORITHM kDigests[] = {{"EMU-DIGEST", "provider=emu", g_digest, nullptr},
                                   {nullptr, nullptr, nullptr, nullptr}};
const TSRL_ALGORITHM kCiphers[] = {{"EMU-CIPHER", "provider=emu", g_cipher, nullptr},
                                   {nullptr, nullptr, nullptr, nullptr}};

const TSRL_ALGORITHM kMacs[] = {{"EMU-MAC", "provider=emu", g_mac, nullptr},
                                {nullptr, nullptr, nullptr, nullptr}};
const TSRL_ALGORITHM kKdfs[] = {{"EMU-KDF", "provider=emu", g_kdf, nullptr},
                                {nullptr, nullptr, nullptr, nullptr}};
const TSRL_ALGORITHM kRands[] = {{"EMU-RAND", "provider=emu", g_rand, nullptr},
                                 {nullptr, nullptr, nullptr, nullptr}};
const TSRL_ALGORITHM kKeymgmt[] = {{"EMU-KEY", "provider=emu", g_keymgmt, nullptr},
                                   {nullptr, nullptr, nullptr, nullptr}};

// Offers one algorithm for each of six operation kinds and null for any other, so a new kind of
// test needs a case here as well as its own tables.
const TSRL_ALGORITHM* emu_query(void*, int operation_id, int* no_store) {
  *no_store = 0;
  switch (operation_id) {
    case TSRL_OP_DIGEST:
      return kDigests;
    case TSRL_OP_CIPHER:
      return kCiphers;
    case TSRL_OP_MAC:
      return kMacs;
    case TSRL_OP_KDF:
      return kKdfs;
    case TSRL_OP_RAND:
      return kRands;
    case TSRL_OP_KEYMGMT:
      return kKeymgmt;
    default:
      return nullptr;
  }
}
// Nothing to release: the tables are static and emu_provider_init hands out a null provider
// context.
void emu_teardown(void*) {}
const TSRL_DISPATCH kEmuDispatch[] = {
    {TSRL_FUNC_PROVIDER_TEARDOWN, FN(emu_teardown)},
    {TSRL_FUNC_PROVIDER_QUERY_OPERATION, FN(emu_query)},
    {0, nullptr},
};
#undef FN

// The core's handle and dispatch table are ignored, since no operation here calls back into the
// core. The null provider context is harmless to new_ctx and emu_query, which never read theirs.
int emu_provider_init(const TSRL_CORE_HANDLE*, const TSRL_DISPATCH*, const TSRL_DISPATCH** out,
                      void** provctx) {
  *out = kEmuDispatch;
  *provctx = nullptr;
  return 1;
}

class EmulatedDispatch : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    // The base class goes first because the provider is registered and loaded in ctx_ below.
    LibCtxTest::SetUp();
    // One registration serves every test: the host keeps registered code for good.
    static const void* update = host::fake::register_68k(emulated_update);
    // All six slots are filled before the provider is loaded, hence before any fetch. A method
    // settles its way of calling when it is fetched, so a slot filled afterwards could be missed.
    // Later tests write the same address again, as update is set only once per process.
    g_digest[2].function = reinterpret_cast<void (*)()>(const_cast<void*>(update));
    g_cipher[3].function = g_digest[2].function;
    g_mac[3].function = g_digest[2].function;
    g_kdf[2].function = g_digest[2].function;
    g_rand[4].function = g_digest[2].function;
    g_keymgmt[3].function = g_digest[2].function;
    // The tests check this counter as an absolute number, so calls left over from an earlier test
    // would break them. The emulator's own count is not reset, and is compared with a starting
    // value instead.
    g_emulated_updates = 0;
    ASSERT_EQ(TSRL_PROVIDER_add_builtin(ctx_, "emu", emu_provider_init), 1);
    prov_ = TSRL_PROVIDER_load(ctx_, "emu");
    ASSERT_NE(prov_, nullptr);
  }
  void TearDown() override {
    // Reverse order of SetUp: the provider is unloaded while the context it was loaded into is
    // still there.
    TSRL_PROVIDER_unload(prov_);
    LibCtxTest::TearDown();
  }
  // A running total, so a test saves it first and checks the difference.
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
  // Taken after the fetch, so whatever the fetch itself does stays out of the count.
  const int before = emulations();
  ASSERT_EQ(EVP_DigestInit_ex2(ctx, md, nullptr), 1);
  EXPECT_EQ(emulations(), before) << "a native operation went through the emulator";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(EVP_DigestUpdate(ctx, data, sizeof data), 1);
  // The two counters prove different things: this one that the registered function ran, the next
  // that each run went through the emulator. With three updates both must rise by exactly 3, so a
  // method that entered the emulator only on its first call would fail.
  EXPECT_EQ(g_emulated_updates, 3);
  EXPECT_EQ(emulations(), before + 3);
  ASSERT_EQ(EVP_DigestFinal_ex(ctx, out, &outl), 1);
  EXPECT_EQ(outl, 4u);
  EXPECT_EQ(std::memcmp(out, "EMU!", 4), 0);
  // Checked again after the final, to show that a native operation is still called directly once
  // the same method has been through the emulator.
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
  // Key, IV and parameters are all null, which cipher_init accepts; only the route of the call
  // matters here.
  ASSERT_EQ(EVP_EncryptInit_ex2(ctx, c, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(emulations(), before) << "a native operation went through the emulator";
  for (int i = 0; i < 2; ++i) EXPECT_EQ(EVP_EncryptUpdate(ctx, out, &outl, in, sizeof in), 1);
  EXPECT_EQ(g_emulated_updates, 2);
  EXPECT_EQ(emulations(), before + 2);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out, &outl), 1);
  // The 0 is the length cipher_final stores; the emulated update never writes one.
  EXPECT_EQ(outl, 0);
  EXPECT_EQ(emulations(), before + 2);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
}

TEST_F(EmulatedDispatch, MacUpdateInCodeOf68kRunsInTheEmulatorEachCall) {
  EVP_MAC* mac = EVP_MAC_fetch(ctx_, "EMU-MAC", nullptr);
  ASSERT_NE(mac, nullptr);
  // Saved before the context is made, so the native constructor falls within the stretch that must
  // leave the count unchanged.
  const int before = emulations();
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  ASSERT_NE(ctx, nullptr);
  const unsigned char key[4] = {9, 9, 9, 9}, data[3] = {1, 2, 3};
  ASSERT_EQ(EVP_MAC_init(ctx, key, sizeof key, nullptr), 1);
  EXPECT_EQ(emulations(), before) << "a native operation went through the emulator";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(EVP_MAC_update(ctx, data, sizeof data), 1);
  EXPECT_EQ(g_emulated_updates, 3);
  EXPECT_EQ(emulations(), before + 3);
  unsigned char out[8] = {};
  size_t outl = 0;
  ASSERT_EQ(EVP_MAC_final(ctx, out, &outl, sizeof out), 1);
  EXPECT_EQ(outl, 4u);
  EXPECT_EQ(std::memcmp(out, "MAC!", 4), 0);
  EXPECT_EQ(emulations(), before + 3);
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
}

TEST_F(EmulatedDispatch, KdfDeriveInCodeOf68kRunsInTheEmulatorEachCall) {
  EVP_KDF* kdf = EVP_KDF_fetch(ctx_, "EMU-KDF", nullptr);
  ASSERT_NE(kdf, nullptr);
  const int before = emulations();
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(emulations(), before) << "a native operation went through the emulator";
  // Left uninitialised because the emulated derive writes nothing and the test never reads the
  // buffer.
  unsigned char out[8];
  for (int i = 0; i < 2; ++i) EXPECT_EQ(EVP_KDF_derive(ctx, out, sizeof out, nullptr), 1);
  EXPECT_EQ(g_emulated_updates, 2);
  EXPECT_EQ(emulations(), before + 2);
  EVP_KDF_CTX_free(ctx);
  // This table has no native operation to run after the derive except freeing the context, so that
  // is the call used to show that native entries stay direct.
  EXPECT_EQ(emulations(), before + 2);
  EVP_KDF_free(kdf);
}

TEST_F(EmulatedDispatch, RandGenerateInCodeOf68kRunsInTheEmulatorEachCall) {
  EVP_RAND* rand = EVP_RAND_fetch(ctx_, "EMU-RAND", nullptr);
  ASSERT_NE(rand, nullptr);
  const int before = emulations();
  // Made without a parent generator, which suits rand_new_ctx since it ignores both parent
  // arguments.
  EVP_RAND_CTX* ctx = EVP_RAND_CTX_new(rand, nullptr);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(EVP_RAND_instantiate(ctx, 0, 0, nullptr, 0, nullptr), 1);
  EXPECT_EQ(emulations(), before) << "a native operation went through the emulator";
  unsigned char out[16];
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(EVP_RAND_generate(ctx, out, sizeof out, 0, 0, nullptr, 0), 1);
  EXPECT_EQ(g_emulated_updates, 3);
  EXPECT_EQ(emulations(), before + 3);
  EXPECT_EQ(EVP_RAND_uninstantiate(ctx), 1);
  EXPECT_EQ(emulations(), before + 3);
  EVP_RAND_CTX_free(ctx);
  EVP_RAND_free(rand);
}

TEST_F(EmulatedDispatch, KeyValidateInCodeOf68kRunsInTheEmulatorEachCall) {
  EVP_KEYMGMT* km = EVP_KEYMGMT_fetch(ctx_, "EMU-KEY", nullptr);
  ASSERT_NE(km, nullptr);
  const int before = emulations();
  // The key data is a Ctx from new_ctx. It must go back through evp_keymgmt_freedata with the same
  // method, while km is still held, so that free_ctx deletes it.
  void* keydata = evp_keymgmt_newdata(km);
  ASSERT_NE(keydata, nullptr);
  // Runs a native query on the same key data before the emulated validation, so that the unchanged
  // count covers both the constructor and key_has.
  EXPECT_EQ(evp_keymgmt_has(km, keydata, EVP_SEL_ALL), 1);
  EXPECT_EQ(emulations(), before) << "a native operation went through the emulator";
  for (int i = 0; i < 2; ++i) EXPECT_EQ(evp_keymgmt_validate(km, keydata, EVP_SEL_ALL, 0), 1);
  EXPECT_EQ(g_emulated_updates, 2);
  EXPECT_EQ(emulations(), before + 2);
  evp_keymgmt_freedata(km, keydata);
  EXPECT_EQ(emulations(), before + 2);
  EVP_KEYMGMT_free(km);
}

}  // namespace
