// The key-blob and PVK decoders through their dispatch tables: which blob each row takes under
// each selection, the pass-phrase rules, headers that are short or claim too much, and the error
// mark of the PVK decoder. Keys are RSA keys generated here and DSA keys on the domain of
// RFC 6979 section A.2.1; the files come from the blob and PVK writers (round trips: the known
// answers of the format are in the pem_interop suite).
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "internal/core_bio.h"
#include "internal/prov_decoders.h"
#include "internal/pvk.h"
#include "support/bio_test_util.h"
#include "support/key_encoder_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/params.h"
#include "tessrel/pem.h"
#include "tessrel/provider.h"

namespace {

using enctest::Bytes;
using tsrl::test::from_hex;

// RFC 6979 section A.2.1: the 1024-bit DSA domain (q of 160 bits, as the blob format needs).
constexpr char kDsaP[] =
    "86F5CA03DCFEB225063FF830A0C769B9DD9D6153AD91D7CE27F787C43278B447E6533B86B18BED6E8A48B784A14C"
    "252C5BE0DBF60B86D6385BD2F12FB763ED8873ABFD3F5BA2E0A8C0A59082EAC056935E529DAF7C610467899C77A"
    "DEDFC846C881870B7B19B2B58F9BE0521A17002E3BDD6B86685EE90B3D9A1B02B782B1779";
constexpr char kDsaQ[] = "996F967F6C8E388D9E28D01E205FBA957A5698B1";
constexpr char kDsaG[] =
    "07B0F92546150B62514BB771E2A0C0CE387F03BDA6C56B505209FF25FD3C133D89BBCD97E904E09114D9A7DEFDE"
    "ADFC9078EA544D2E401AEECC40BB9FBBF78FD87995A10A1C27CB7789B594BA7EFB5C4326A9FE59A070E136DB771"
    "75464ADCA417BE5DCE2F40D10A46A3A3943F26AB7FD9C0398FF8C76EE0A56826A8A88F1DBD";

constexpr char kPass[] = "pvk pass phrase";

template <typename Fn>
Fn* op(const TSRL_DISPATCH* fns, int id) {
  for (; fns->function_id != 0; ++fns)
    if (fns->function_id == id) return reinterpret_cast<Fn*>(fns->function);
  return nullptr;
}

// What one decode reported, with the parameter names of the exported key.
struct Report {
  int ret = -1;
  int calls = 0;
  int type = 0;
  std::string data_type;
  std::set<std::string> exported;
  const TSRL_DISPATCH* fns = nullptr;
  void* dctx = nullptr;
};

int collect_names(const TSRL_PARAM params[], void* arg) {
  for (const TSRL_PARAM* p = params; p->key != nullptr; ++p)
    static_cast<Report*>(arg)->exported.insert(p->key);
  return 1;
}

int on_object(const TSRL_PARAM params[], void* arg) {
  auto* r = static_cast<Report*>(arg);
  ++r->calls;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "type"))
    (void)TSRL_PARAM_get_int(p, &r->type);
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "data-type"))
    r->data_type = static_cast<const char*>(p->data);
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "reference")) {
    // The key lives only for the callback: export it now.
    auto* exp = op<TSRL_FUNC_decoder_export_object_fn>(r->fns, TSRL_FUNC_DECODER_EXPORT_OBJECT);
    EXPECT_EQ(exp(r->dctx, p->data, p->data_size, collect_names, r), 1);
    EXPECT_EQ(exp(r->dctx, p->data, p->data_size + 1, collect_names, r), 0);
  }
  return 1;
}

struct PassAnswer {
  const char* pass;  // null: the callback fails
  int asks = 0;
};

int pass_cb(char* pass, size_t size, size_t* len, const TSRL_PARAM*, void* arg) {
  auto* a = static_cast<PassAnswer*>(arg);
  ++a->asks;
  if (a->pass == nullptr) return 0;
  const size_t n = std::strlen(a->pass);
  if (n > size) return 0;
  std::memcpy(pass, a->pass, n);
  *len = n;
  return 1;
}

class MsDecoders : public enctest::EncoderTest {
 protected:
  void SetUp() override {
    EncoderTest::SetUp();
    ASSERT_NE(default_ = TSRL_PROVIDER_load(ctx_, "default"), nullptr);
    // RC4 and the PVK key derivation live in the legacy provider.
    ASSERT_NE(legacy_ = TSRL_PROVIDER_load(ctx_, "legacy"), nullptr);
    provctx_ = TSRL_PROVIDER_get0_provider_ctx(default_);
    EVP_PKEY* rsa = generate("RSA", nullptr, 1024);
    EVP_PKEY* dsa = generate_on("DSA", kDsaP, kDsaQ, kDsaG);
    ASSERT_NE(rsa, nullptr);
    ASSERT_NE(dsa, nullptr);
    rsa_ = static_cast<const RSA*>(rsa->keydata);
    dsa_ = static_cast<const DSA*>(dsa->keydata);
  }
  void TearDown() override {
    ERR_clear_error();
    TSRL_PROVIDER_unload(legacy_);
    TSRL_PROVIDER_unload(default_);
    EncoderTest::TearDown();
  }

  static Bytes blob(const RSA* rsa, const DSA* dsa, int ispub) {
    unsigned char* buf = nullptr;
    const int n = tsrl_i2b_key(&buf, rsa, dsa, ispub);
    if (n < 0) return {};
    Bytes out(buf, buf + n);
    CRYPTO_clear_free(buf, static_cast<size_t>(n), __FILE__, __LINE__);
    return out;
  }
  Bytes pvk(const RSA* rsa, const DSA* dsa, int level) {
    BIO* out = BIO_new(BIO_s_mem());
    EXPECT_GT(tsrl_i2b_PVK_key_bio(out, rsa, dsa, level, nullptr, const_cast<char*>(kPass), ctx_,
                                   nullptr),
              0);
    const std::string text = tsrl::test::bio::pending_text(out);
    BIO_free(out);
    return Bytes(text.begin(), text.end());
  }

  // Runs one decoder over the bytes.
  Report decode(const TSRL_DISPATCH* fns, const Bytes& in, int selection,
                PassAnswer* answer = nullptr) {
    Report r;
    r.fns = fns;
    r.dctx = op<TSRL_FUNC_decoder_newctx_fn>(fns, TSRL_FUNC_DECODER_NEWCTX)(provctx_);
    EXPECT_NE(r.dctx, nullptr);
    TSRL_CORE_BIO* cb = tsrl_core_bio_new_mem_buf(in.data(), static_cast<int>(in.size()));
    r.ret = op<TSRL_FUNC_decoder_decode_fn>(fns, TSRL_FUNC_DECODER_DECODE)(
        r.dctx, cb, selection, on_object, &r, answer != nullptr ? pass_cb : nullptr, answer);
    EXPECT_EQ(tsrl_core_bio_free(cb), 1);
    op<TSRL_FUNC_decoder_freectx_fn>(fns, TSRL_FUNC_DECODER_FREECTX)(r.dctx);
    return r;
  }

  TSRL_PROVIDER* default_ = nullptr;
  TSRL_PROVIDER* legacy_ = nullptr;
  void* provctx_ = nullptr;
  const RSA* rsa_ = nullptr;
  const DSA* dsa_ = nullptr;
};

TEST_F(MsDecoders, EachRowTakesItsKindOfBlobUnderTheSelection) {
  const Bytes rsa_priv = blob(rsa_, nullptr, 0), rsa_pub = blob(rsa_, nullptr, 1);
  const Bytes dsa_priv = blob(nullptr, dsa_, 0), dsa_pub = blob(nullptr, dsa_, 1);
  const TSRL_DISPATCH* rsa = tsrl_msblob_to_rsa_decoder_functions;
  const TSRL_DISPATCH* dsa = tsrl_msblob_to_dsa_decoder_functions;
  struct Case {
    const char* name;
    const TSRL_DISPATCH* fns;
    const Bytes& in;
    int selection;
    const char* key_type;  // null: empty-handed
    const char* secret;    // an exported parameter only the private key has
  };
  const Case cases[] = {
      {"RSA private, any", rsa, rsa_priv, 0, "RSA", "d"},
      {"RSA private, private", rsa, rsa_priv, 1, "RSA", "d"},
      {"RSA private, public only", rsa, rsa_priv, 2, nullptr, nullptr},
      {"RSA public, private only", rsa, rsa_pub, 1, nullptr, nullptr},
      {"RSA public, public", rsa, rsa_pub, 2, "RSA", nullptr},
      {"RSA public, key pair", rsa, rsa_pub, 3, "RSA", nullptr},
      {"DSS blob to the RSA row", rsa, dsa_priv, 0, nullptr, nullptr},
      {"DSA private, any", dsa, dsa_priv, 0, "DSA", "priv"},
      {"DSA public, key pair", dsa, dsa_pub, 3, "DSA", nullptr},
      {"RSA blob to the DSA row", dsa, rsa_pub, 0, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassAnswer answer{kPass};
    const Report r = decode(c.fns, c.in, c.selection, &answer);
    EXPECT_EQ(r.ret, 1);
    EXPECT_EQ(answer.asks, 0);  // a blob is never encrypted
    if (c.key_type == nullptr) {
      EXPECT_EQ(r.calls, 0);
      continue;
    }
    ASSERT_EQ(r.calls, 1);
    EXPECT_EQ(r.type, 2);
    EXPECT_EQ(r.data_type, c.key_type);
    EXPECT_FALSE(r.exported.empty());
    if (c.secret != nullptr)
      EXPECT_EQ(r.exported.count(c.secret), 1u);
    else
      EXPECT_EQ(r.exported.count("d") + r.exported.count("priv"), 0u);
  }
  // A private blob is read only with a pass-phrase source, as the decoders' contract asks.
  const Report r = decode(rsa, rsa_priv, 1);
  EXPECT_EQ(r.ret, 0);
  EXPECT_EQ(r.calls, 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_PASSED_NULL_PARAMETER);
  // A public blob needs none.
  EXPECT_EQ(decode(rsa, rsa_pub, 0).calls, 1);
}

TEST_F(MsDecoders, DoesSelection) {
  auto* blob = op<TSRL_FUNC_decoder_does_selection_fn>(tsrl_msblob_to_rsa_decoder_functions,
                                                       TSRL_FUNC_DECODER_DOES_SELECTION);
  auto* pvk = op<TSRL_FUNC_decoder_does_selection_fn>(tsrl_pvk_to_dsa_decoder_functions,
                                                      TSRL_FUNC_DECODER_DOES_SELECTION);
  ASSERT_NE(blob, nullptr);
  ASSERT_NE(pvk, nullptr);
  for (int s : {0, 1, 2, 3, 0x87}) EXPECT_EQ(blob(provctx_, s), 1) << s;
  EXPECT_EQ(blob(provctx_, 0x84), 0);
  for (int s : {0, 1, 3, 0x87}) EXPECT_EQ(pvk(provctx_, s), 1) << s;
  for (int s : {2, 0x84}) EXPECT_EQ(pvk(provctx_, s), 0) << s;
}

// Short input, a body cut short and headers whose body would be huge: nothing, result 1.
TEST_F(MsDecoders, ShortAndOversizedBlobs) {
  const Bytes priv = blob(rsa_, nullptr, 0);
  struct Case {
    const char* name;
    Bytes in;
    int reason;  // the newest error, 0 for none
  };
  const Case cases[] = {
      {"15 header bytes", Bytes(priv.begin(), priv.begin() + 15), PEM_R_KEYBLOB_TOO_SHORT},
      {"body one byte short", Bytes(priv.begin(), priv.end() - 1), PEM_R_KEYBLOB_TOO_SHORT},
      // A private RSA blob of 1,000,000 bits.
      {"1,000,000 bits",
       from_hex("0702000000a4000052534132"
                "40420f00"),
       PEM_R_HEADER_TOO_LONG},
      // 0xfffffff9 bits: in 32-bit arithmetic (bits + 7) / 8 wraps to 0, a 4-byte body.
      {"wrapping bit length",
       from_hex("0602000000a4000052534131"
                "f9ffffff"
                "01000100"),
       PEM_R_HEADER_TOO_LONG},
      // A header's own errors are cleared.
      {"bad magic",
       from_hex("0702000000a4000058585858"
                "00040000"),
       0},
      {"bad version",
       from_hex("0703000000a4000052534132"
                "00040000"),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ERR_clear_error();
    PassAnswer answer{kPass};
    const Report r = decode(tsrl_msblob_to_rsa_decoder_functions, c.in, 0, &answer);
    EXPECT_EQ(r.ret, 1);
    EXPECT_EQ(r.calls, 0);
    const unsigned long e = ERR_peek_last_error();
    EXPECT_EQ(e != 0 ? ERR_GET_REASON(e) : 0, c.reason);
  }
}

TEST_F(MsDecoders, PvkFilesOfEveryLevel) {
  for (int level : {0, 1, 2}) {
    SCOPED_TRACE(level);
    const Bytes rfile = pvk(rsa_, nullptr, level);
    const Bytes dfile = pvk(nullptr, dsa_, level);
    PassAnswer answer{kPass};
    Report r = decode(tsrl_pvk_to_rsa_decoder_functions, rfile, 0, &answer);
    EXPECT_EQ(r.ret, 1);
    ASSERT_EQ(r.calls, 1);
    EXPECT_EQ(r.data_type, "RSA");
    EXPECT_EQ(r.exported.count("d"), 1u);
    EXPECT_EQ(answer.asks, level != 0 ? 1 : 0);
    answer = {kPass};
    r = decode(tsrl_pvk_to_dsa_decoder_functions, dfile, 1, &answer);
    ASSERT_EQ(r.calls, 1);
    EXPECT_EQ(r.data_type, "DSA");
    EXPECT_EQ(r.exported.count("priv"), 1u);
    // A DSA file is no RSA key, and the other row's input is no error.
    answer = {kPass};
    r = decode(tsrl_pvk_to_rsa_decoder_functions, dfile, 0, &answer);
    EXPECT_EQ(r.ret, 1);
    EXPECT_EQ(r.calls, 0);
    // A public-key selection is not this decoder's: no pass phrase is asked.
    answer = {kPass};
    r = decode(tsrl_pvk_to_rsa_decoder_functions, rfile, 2, &answer);
    EXPECT_EQ(r.ret, 1);
    EXPECT_EQ(r.calls, 0);
    EXPECT_EQ(answer.asks, 0);
    ERR_clear_error();
  }
}

// Refused PVK headers are input of another kind: result 1, no key, no pass phrase asked.
TEST_F(MsDecoders, RefusedPvkHeaders) {
  struct Case {
    const char* name;
    const char* hex;  // magic, reserved, key type, encrypted, salt length, key length
    int reason;       // the newest error, 0 for none
  };
  const Case cases[] = {
      {"20 bytes", "1ef1b5b000000000010000000000000000000000", PEM_R_PVK_DATA_TOO_SHORT},
      {"salt of 10241 bytes",
       "1ef1b5b000000000010000000100000001280000"
       "54020000",
       0},
      {"key of 102401 bytes",
       "1ef1b5b000000000010000000000000000000000"
       "01900100",
       0},
      {"encrypted without salt",
       "1ef1b5b000000000010000000100000000000000"
       "54020000",
       PEM_R_INCONSISTENT_HEADER},
      {"bad magic",
       "1ef1b5b100000000010000000000000000000000"
       "54020000",
       PEM_R_BAD_MAGIC_NUMBER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ERR_clear_error();
    PassAnswer answer{kPass};
    const Report r = decode(tsrl_pvk_to_rsa_decoder_functions, from_hex(c.hex), 0, &answer);
    EXPECT_EQ(r.ret, 1);
    EXPECT_EQ(r.calls, 0);
    EXPECT_EQ(answer.asks, 0);
    const unsigned long e = ERR_peek_last_error();
    EXPECT_EQ(e != 0 ? ERR_GET_REASON(e) : 0, c.reason);
  }
}

// A wrong or missing pass phrase ends the chain with the reader's error kept, under the
// decoder's own error mark: the caller's mark stays where it was.
TEST_F(MsDecoders, PvkPassPhraseFailuresAreFatal) {
  const Bytes rfile = pvk(rsa_, nullptr, 2);
  struct Case {
    const char* name;
    const char* pass;  // null: the callback fails
    int reason;
  };
  for (const Case c : {Case{"wrong pass phrase", "wrong", PEM_R_BAD_DECRYPT},
                       Case{"callback fails", nullptr, PEM_R_BAD_PASSWORD_READ}}) {
    SCOPED_TRACE(c.name);
    ERR_clear_error();
    ERR_raise(ERR_LIB_PROV, ERR_R_INTERNAL_ERROR);  // an entry of the caller's, kept
    ASSERT_EQ(ERR_set_mark(), 1);
    PassAnswer answer{c.pass};
    const Report r = decode(tsrl_pvk_to_rsa_decoder_functions, rfile, 0, &answer);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.calls, 0);
    EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_PEM);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), c.reason);
    // The caller's mark is still there: popping to it leaves the caller's entry alone.
    EXPECT_EQ(ERR_pop_to_mark(), 1);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_INTERNAL_ERROR);
  }
  // No pass-phrase callback at all.
  ERR_clear_error();
  const Report r = decode(tsrl_pvk_to_rsa_decoder_functions, rfile, 0);
  EXPECT_EQ(r.ret, 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_PASSED_NULL_PARAMETER);
}

TEST_F(MsDecoders, PvkPropertyQueryIsSettable) {
  const TSRL_DISPATCH* fns = tsrl_pvk_to_rsa_decoder_functions;
  const TSRL_PARAM* list = op<TSRL_FUNC_decoder_settable_ctx_params_fn>(
      fns, TSRL_FUNC_DECODER_SETTABLE_CTX_PARAMS)(provctx_);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list[0].key, "properties");
  void* dctx = op<TSRL_FUNC_decoder_newctx_fn>(fns, TSRL_FUNC_DECODER_NEWCTX)(provctx_);
  auto* set = op<TSRL_FUNC_decoder_set_ctx_params_fn>(fns, TSRL_FUNC_DECODER_SET_CTX_PARAMS);
  const std::string fits(255, 'a'), too_long(256, 'a');
  for (const auto& [value, want] : {std::pair{fits, 1}, std::pair{too_long, 0}}) {
    const TSRL_PARAM params[] = {
        TSRL_PARAM_construct_utf8_string("properties", const_cast<char*>(value.c_str()), 0),
        TSRL_PARAM_construct_end()};
    EXPECT_EQ(set(dctx, params), want) << value.size();
  }
  op<TSRL_FUNC_decoder_freectx_fn>(fns, TSRL_FUNC_DECODER_FREECTX)(dctx);
}

}  // namespace
