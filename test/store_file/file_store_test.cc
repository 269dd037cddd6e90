// The "file" store loader's dispatch table on real files: paths and "file:" URIs, the errors of
// each refused form, a file holding several DER objects handed out one per load, an attached
// stream, and the context parameters.
#include "internal/file_store.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "internal/core_bio.h"
#include "internal/evp_pkey.h"
#include "internal/pvk.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/bio.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"
#include "tessrel/provider.h"

namespace filestore {
namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;

template <typename F>
F* fn(int id) {
  for (const TSRL_DISPATCH* t = tsrl_file_store_functions; t->function_id != 0; ++t)
    if (t->function_id == id) return reinterpret_cast<F*>(t->function);
  return nullptr;
}

// Three DER objects of no key type: an INTEGER, a SEQUENCE of two, an OCTET STRING.
constexpr char kObjects[] =
    "020105"
    "3006020101020102"
    "0403616263";
const std::vector<std::string> kEach = {"020105", "3006020101020102", "0403616263"};

struct Found {
  std::vector<int> types;
  std::vector<std::string> data;
};

int collect(const TSRL_PARAM params[], void* arg) {
  auto* f = static_cast<Found*>(arg);
  int type = -1;
  const void* data = nullptr;
  size_t len = 0;
  if (!TSRL_PARAM_get_int(TSRL_PARAM_locate_const(params, "type"), &type) ||
      !TSRL_PARAM_get_octet_string_ptr(TSRL_PARAM_locate_const(params, "data"), &data, &len))
    return 0;
  f->types.push_back(type);
  f->data.push_back(tsrl::test::to_hex(static_cast<const unsigned char*>(data), len));
  return 1;
}

class FileStoreTest : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    ASSERT_NE(prov_ = TSRL_PROVIDER_load(ctx_, "default"), nullptr);
    provctx_ = TSRL_PROVIDER_get0_provider_ctx(prov_);
    const Bytes objects = from_hex(kObjects);
    file_ = dir_.write("objects.der", std::string(objects.begin(), objects.end()));
  }
  void TearDown() override {
    EXPECT_EQ(TSRL_PROVIDER_unload(prov_), 1);
    LibCtxTest::TearDown();
  }
  void* open(const std::string& uri) {
    return fn<TSRL_FUNC_store_open_fn>(TSRL_FUNC_STORE_OPEN)(provctx_, uri.c_str());
  }
  int load(void* lctx, Found* f) {
    return fn<TSRL_FUNC_store_load_fn>(TSRL_FUNC_STORE_LOAD)(lctx, collect, f, nullptr, nullptr);
  }
  static int eof(void* lctx) { return fn<TSRL_FUNC_store_eof_fn>(TSRL_FUNC_STORE_EOF)(lctx); }
  static int close(void* lctx) { return fn<TSRL_FUNC_store_close_fn>(TSRL_FUNC_STORE_CLOSE)(lctx); }
  static int set(void* lctx, const TSRL_PARAM* params) {
    return fn<TSRL_FUNC_store_set_ctx_params_fn>(TSRL_FUNC_STORE_SET_CTX_PARAMS)(lctx, params);
  }
  // Loads until the end; every object found.
  Found load_all(void* lctx) {
    Found f;
    for (int i = 0; i < 10 && !eof(lctx); ++i) (void)load(lctx, &f);
    return f;
  }
  // The error queue as (library, reason, data) entries, oldest first; empties it.
  struct Entry {
    int lib;
    int reason;
    std::string data;
  };
  static std::vector<Entry> drain() {
    std::vector<Entry> out;
    const char* data = nullptr;
    int flags = 0;
    while (unsigned long e = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags))
      out.push_back({ERR_GET_LIB(e), ERR_GET_REASON(e),
                     data != nullptr && (flags & ERR_TXT_STRING) != 0 ? data : ""});
    return out;
  }

  tsrl::test::TempDir dir_;
  std::string file_;
  TSRL_PROVIDER* prov_ = nullptr;
  void* provctx_ = nullptr;
};

TEST_F(FileStoreTest, PathsAndUrisOfOneFile) {
  const std::string forms[] = {file_, "file:" + file_, "file://" + file_,
                               "FILE://LOCALHOST" + file_, "File://localhost" + file_};
  for (const auto& uri : forms) {
    SCOPED_TRACE(uri);
    void* lctx = open(uri);
    ASSERT_NE(lctx, nullptr);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(eof(lctx), 0);
    const Found f = load_all(lctx);
    EXPECT_EQ(f.data, kEach);
    EXPECT_EQ(f.types, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(eof(lctx), 1);
    // The end of the objects leaves no error behind.
    for (const auto& e : drain()) ADD_FAILURE() << e.lib << " " << e.reason << " " << e.data;
    EXPECT_EQ(close(lctx), 1);
  }
}

TEST_F(FileStoreTest, ForeignAuthorityIsRefusedWithoutLookingAtFiles) {
  EXPECT_EQ(open("file://example/a"), nullptr);
  const auto errs = drain();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].lib, ERR_LIB_PROV);
  EXPECT_EQ(errs[0].reason, PROV_R_URI_AUTHORITY_UNSUPPORTED);
}

TEST_F(FileStoreTest, RelativeFileUriFailsAfterTheWholeUriIsTried) {
  EXPECT_EQ(open("file:rel/x"), nullptr);
  const auto errs = drain();
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(errs[0].lib, ERR_LIB_SYS);
  EXPECT_EQ(errs[0].data, "calling stat(file:rel/x)");
  EXPECT_EQ(errs[1].lib, ERR_LIB_PROV);
  EXPECT_EQ(errs[1].reason, PROV_R_PATH_MUST_BE_ABSOLUTE);
  EXPECT_EQ(errs[1].data, "Given path=rel/x");
}

TEST_F(FileStoreTest, MissingPathGivesOneStatusError) {
  const std::string missing = dir_.path() + "/none";
  EXPECT_EQ(open(missing), nullptr);
  const auto errs = drain();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].lib, ERR_LIB_SYS);
  EXPECT_EQ(errs[0].data, "calling stat(" + missing + ")");
  // A "file:" URI of a missing file tries both candidates.
  EXPECT_EQ(open("file:" + missing), nullptr);
  EXPECT_EQ(drain().size(), 2u);
}

// The platform has no directory listing: opening one fails with error number 22.
TEST_F(FileStoreTest, DirectoryOpenFailsWithoutListing) {
  EXPECT_EQ(open(dir_.path()), nullptr);
  const auto errs = drain();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].lib, ERR_LIB_SYS);
  EXPECT_EQ(errs[0].reason, 22);
  EXPECT_EQ(errs[0].data, "Calling TESSREL_DIR_read(\"" + dir_.path() + "\")");
}

TEST_F(FileStoreTest, ContextParametersOfAFile) {
  void* lctx = open(file_);
  ASSERT_NE(lctx, nullptr);
  EXPECT_EQ(set(lctx, nullptr), 1);
  int expect = 3;
  char props[] = "provider=default";
  char input[] = "DER";
  const TSRL_PARAM ok[] = {TSRL_PARAM_construct_int("expect", &expect),
                           TSRL_PARAM_construct_utf8_string("properties", props, 0),
                           TSRL_PARAM_construct_utf8_string("input-type", input, 0),
                           TSRL_PARAM_construct_end()};
  EXPECT_EQ(set(lctx, ok), 1);
  // A name search is for directories only.
  unsigned char name[] = {0x30, 0x00};
  const TSRL_PARAM subject[] = {TSRL_PARAM_construct_octet_string("subject", name, sizeof(name)),
                                TSRL_PARAM_construct_end()};
  EXPECT_EQ(set(lctx, subject), 0);
  const auto errs = drain();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].reason, PROV_R_SEARCH_ONLY_SUPPORTED_FOR_DIRECTORIES);
  // A value of the wrong type is refused.
  const TSRL_PARAM bad[] = {TSRL_PARAM_construct_utf8_string("expect", props, 0),
                            TSRL_PARAM_construct_end()};
  EXPECT_EQ(set(lctx, bad), 0);
  EXPECT_EQ(load_all(lctx).data, kEach);
  // The chain built on the first load keeps its input type when a new one is set.
  char other[] = "PEM";
  const TSRL_PARAM later[] = {TSRL_PARAM_construct_utf8_string("input-type", other, 0),
                              TSRL_PARAM_construct_end()};
  EXPECT_EQ(set(lctx, later), 1);
  Found after;
  EXPECT_EQ(load(lctx, &after), 0);
  EXPECT_TRUE(after.data.empty());
  EXPECT_EQ(close(lctx), 1);
  ERR_clear_error();
}

TEST_F(FileStoreTest, AttachedStream) {
  const Bytes objects = from_hex(kObjects);
  BIO* mem = BIO_new_mem_buf(objects.data(), static_cast<int>(objects.size()));
  ASSERT_NE(mem, nullptr);
  TSRL_CORE_BIO* cin = tsrl_core_bio_new_from_bio(mem);
  ASSERT_NE(cin, nullptr);
  void* lctx = fn<TSRL_FUNC_store_attach_fn>(TSRL_FUNC_STORE_ATTACH)(provctx_, cin);
  ASSERT_NE(lctx, nullptr);
  EXPECT_EQ(load_all(lctx).data, kEach);
  EXPECT_EQ(eof(lctx), 1);
  EXPECT_EQ(close(lctx), 1);
  EXPECT_EQ(tsrl_core_bio_free(cin), 1);
  BIO_free(mem);
  EXPECT_TRUE(drain().empty());
}

// A Microsoft key blob and a PVK file, each alone in a file, come out whole as key objects.
TEST_F(FileStoreTest, KeyBlobAndPvkFilesAreKeyObjects) {
  EVP_PKEY_CTX* gctx = EVP_PKEY_CTX_new_from_name(ctx_, "RSA", "provider=default");
  ASSERT_NE(gctx, nullptr);
  size_t bits = 1024;
  const TSRL_PARAM gen[] = {TSRL_PARAM_construct_size_t("bits", &bits), TSRL_PARAM_construct_end()};
  EVP_PKEY* pk = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen_init(gctx), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_params(gctx, gen), 1);
  ASSERT_EQ(EVP_PKEY_generate(gctx, &pk), 1);
  EVP_PKEY_CTX_free(gctx);
  const RSA* rsa = static_cast<const RSA*>(pk->keydata);

  unsigned char* blob = nullptr;
  const int blob_len = tsrl_i2b_key(&blob, rsa, nullptr, 0);
  ASSERT_GT(blob_len, 16);
  const std::string blob_bytes(reinterpret_cast<char*>(blob), static_cast<size_t>(blob_len));
  CRYPTO_clear_free(blob, static_cast<size_t>(blob_len), __FILE__, __LINE__);

  BIO* mem = BIO_new(BIO_s_mem());
  ASSERT_NE(mem, nullptr);
  ASSERT_GT(tsrl_i2b_PVK_key_bio(mem, rsa, nullptr, 0, nullptr, nullptr, ctx_, nullptr), 24);
  char* pvk_data = nullptr;
  const long pvk_len = BIO_ctrl(mem, BIO_CTRL_INFO, 0, &pvk_data);
  const std::string pvk_bytes(pvk_data, static_cast<size_t>(pvk_len));
  BIO_free(mem);
  EVP_PKEY_free(pk);

  for (const auto& [name, bytes] : {std::pair{"key.blob", blob_bytes}, {"key.pvk", pvk_bytes}}) {
    SCOPED_TRACE(name);
    void* lctx = open(dir_.write(name, bytes));
    ASSERT_NE(lctx, nullptr);
    const Found f = load_all(lctx);
    EXPECT_EQ(f.types, std::vector<int>{2});
    EXPECT_EQ(f.data, std::vector<std::string>{tsrl::test::to_hex(
                          reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())});
    EXPECT_EQ(close(lctx), 1);
    ERR_clear_error();
  }
}

// Blob headers whose body would be larger than the loader reads, or whose bit length would wrap
// the 32-bit body formula to a few bytes, give no object.
TEST_F(FileStoreTest, BlobHeadersClaimingHugeBodiesGiveNothing) {
  const char* headers[] = {
      // A private RSA blob of 1,000,000 bits.
      "0702000000a40000525341324042"
      "0f00",
      // A private RSA blob of 0xfffffff0 bits.
      "0702000000a4000052534132f0ff"
      "ffff",
      // A public RSA blob of 0xfffffff9 bits: (bits + 7) / 8 wraps to 0, a 4-byte body.
      "0602000000a4000052534131f9ff"
      "ffff",
      // A PVK file claiming a key of 0x7fffffff bytes.
      "1ef1b5b000000000020000000000000000000000ffffff7f",
  };
  for (const char* h : headers) {
    SCOPED_TRACE(h);
    const Bytes head = from_hex(std::string(h) + "0100010000000000");
    void* lctx = open(dir_.write("huge", std::string(head.begin(), head.end())));
    ASSERT_NE(lctx, nullptr);
    // The header bytes may read as a short DER object; no key object comes out.
    const Found f = load_all(lctx);
    for (size_t i = 0; i < f.types.size(); ++i) EXPECT_NE(f.types[i], 2) << f.data[i];
    EXPECT_EQ(close(lctx), 1);
    ERR_clear_error();
  }
}

TEST_F(FileStoreTest, SettableParameters) {
  const TSRL_PARAM* list =
      fn<TSRL_FUNC_store_settable_ctx_params_fn>(TSRL_FUNC_STORE_SETTABLE_CTX_PARAMS)(provctx_);
  ASSERT_NE(list, nullptr);
  std::vector<std::string> names;
  for (const TSRL_PARAM* p = list; p->key != nullptr; ++p) names.emplace_back(p->key);
  EXPECT_EQ(names, (std::vector<std::string>{"properties", "expect", "subject", "input-type"}));
}

}  // namespace
}  // namespace filestore
