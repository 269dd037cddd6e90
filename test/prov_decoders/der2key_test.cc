// The DER-to-key decoders through their dispatch tables: the Ed25519 example of RFC 8410
// section 10.3 (its public key is the one of section 10.1), the selection rules, the export by
// reference, and damaged input ending empty-handed.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "internal/core_bio.h"
#include "internal/prov_decoders.h"
#include "internal/provider_ctx.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/opener_fixture.h"
#include "support/vectors.h"
#include "tessrel/bio.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/params.h"
#include "tessrel/pem.h"
#include "tessrel/provider.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

// RFC 7748 section 6.1: Alice's X25519 private key in the RFC 8410 form, and its public key.
constexpr char kAlicePrivate[] =
    "302e020100300506032b656e0422042077076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51d"
    "b92c2a";
constexpr char kAlicePublic[] = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";

// Walks the table to its closing entry, whose function_id is 0, and gives null for an id it lacks.
// The cast takes Fn on the caller's word, so id and function type must be changed together. Many
// callers below call the result at once, so their table must have the entry.
template <typename Fn>
Fn* op(const TSRL_DISPATCH* fns, int id) {
  for (; fns->function_id != 0; ++fns)
    if (fns->function_id == id) return reinterpret_cast<Fn*>(fns->function);
  return nullptr;
}

// What one decode reported.
struct Report {
  // Counted apart from the decode result: a decoder that finds nothing for itself can still return
  // 1, so a test needs both numbers to tell a key from an empty-handed run.
  int calls = 0;
  // The tests expect 2 for key material, 3 for a certificate and 4 for a revocation list.
  int type = 0;
  std::string data_type;
  void* key = nullptr;
  // Size in bytes of the "reference" parameter; stays 0 when a step hands over "data" instead of a
  // key.
  size_t ref_size = 0;
  std::string pub;  // hex of the exported "pub", when export was asked for
  std::string data_structure;
  std::string data;  // hex of a structural step's output
  // Set by decode() before the decoder runs, because on_object needs the table and the context to
  // export the key from inside the callback.
  const TSRL_DISPATCH* fns = nullptr;
  // Usable during the callback alone: decode() frees the context before it returns the report, so
  // the copy a test receives is a dangling pointer.
  void* dctx = nullptr;
};

// Called by the export with the parameters of the key. A key without "pub" leaves the field empty,
// and 1 is returned either way, so a missing public key is noticed by the test's comparison and
// not by a failing export.
int collect_pub(const TSRL_PARAM params[], void* arg) {
  auto* r = static_cast<Report*>(arg);
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "pub"))
    r->pub = to_hex(static_cast<const unsigned char*>(p->data), p->data_size);
  return 1;
}

// Serves both kinds of decoder: the key rows pass a "reference", the structural steps pass "data"
// with a "data-structure". Each parameter is looked up on its own and its field keeps the default
// when it is absent, so the tests can compare with an empty string or 0.
int on_object(const TSRL_PARAM params[], void* arg) {
  auto* r = static_cast<Report*>(arg);
  ++r->calls;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "data-structure"))
    r->data_structure = static_cast<const char*>(p->data);
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "data"))
    r->data = to_hex(static_cast<const unsigned char*>(p->data), p->data_size);
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "type"))
    (void)TSRL_PARAM_get_int(p, &r->type);
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "data-type"))
    r->data_type = static_cast<const char*>(p->data);
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "reference")) {
    r->ref_size = p->data_size;
    // The key lives only for the callback: export it now.
    auto* exp = op<TSRL_FUNC_decoder_export_object_fn>(r->fns, TSRL_FUNC_DECODER_EXPORT_OBJECT);
    // The result is not tested here; an export that fails leaves pub empty, which the tests that
    // compare pub then report. The report itself is the callback argument, so collect_pub fills
    // the same object.
    exp(r->dctx, p->data, p->data_size, collect_pub, r);
    // A reference of another size is refused.
    EXPECT_EQ(exp(r->dctx, p->data, p->data_size - 1, collect_pub, r), 0);
  }
  return 1;
}

// Gives each test the default provider's context, which newctx and the selection queries take, and
// the RFC 8410 keys as hex. The decoders are then called straight from their tables, with no
// fetching in between.
class Der2Key : public tsrl::test::LibCtxTest {
 protected:
  // The provider is loaded before the check for the vectors. GTEST_SKIP and a failed ASSERT both
  // leave this function early, but TearDown still runs, so it has to cope with whatever was set up
  // by then.
  void SetUp() override {
    LibCtxTest::SetUp();
    prov_ = TSRL_PROVIDER_load(ctx_, "default");
    ASSERT_NE(prov_, nullptr);
    provctx_ = TSRL_PROVIDER_get0_provider_ctx(prov_);
    if (tsrl::test::vectors_dir().empty()) GTEST_SKIP() << "no shared vectors";
    std::string err;
    auto doc =
        tsrl::test::json::parse_file(tsrl::test::vectors_dir() + "/standards/rfc8410.json", &err);
    ASSERT_TRUE(doc) << err;
    // Examples are picked by the start of their name, as rfind(prefix, 0) == 0 means "begins
    // with". The private keys keep the order of the file, and the tests rely on the version 1 form
    // being at index 0.
    for (const auto& e : doc->find("examples")->array()) {
      const std::string example = e.str("example");
      if (example.rfind("10.1", 0) == 0) rfc8410_public_ = e.str("raw_public_key");
      if (example.rfind("10.3", 0) == 0) rfc8410_private_.push_back(e.str("der_hex"));
    }
    ASSERT_FALSE(rfc8410_public_.empty());
    // Tests index this vector without a check of their own, so a file with another number of 10.3
    // examples has to stop here.
    ASSERT_EQ(rfc8410_private_.size(), 2U);
  }
  void TearDown() override {
    // Null when the load failed in SetUp. The provider was loaded after the base class had set up,
    // so it is given back before the base class tears down.
    if (prov_ != nullptr) TSRL_PROVIDER_unload(prov_);
    LibCtxTest::TearDown();
  }
  // Runs one decoder of fns over the bytes; the decode result in *ret.
  Report decode(const TSRL_DISPATCH* fns, const Bytes& in, int selection, int* ret) {
    // The callback gets the address of this local, so it must stay in place until the decoder has
    // returned.
    Report r;
    r.fns = fns;
    r.dctx = op<TSRL_FUNC_decoder_newctx_fn>(fns, TSRL_FUNC_DECODER_NEWCTX)(provctx_);
    EXPECT_NE(r.dctx, nullptr);
    // The stream is made over the bytes of in, which outlives it here. The two null arguments at
    // the end of the decode call mean that no pass-phrase callback is offered, so the inputs of
    // these tests must be readable without one.
    TSRL_CORE_BIO* cb = tsrl_core_bio_new_mem_buf(in.data(), static_cast<int>(in.size()));
    *ret = op<TSRL_FUNC_decoder_decode_fn>(fns, TSRL_FUNC_DECODER_DECODE)(
        r.dctx, cb, selection, on_object, &r, nullptr, nullptr);
    EXPECT_EQ(tsrl_core_bio_free(cb), 1);
    // Comes after the decode call because the export in on_object still works with this context.
    op<TSRL_FUNC_decoder_freectx_fn>(fns, TSRL_FUNC_DECODER_FREECTX)(r.dctx);
    return r;
  }
  TSRL_PROVIDER* prov_ = nullptr;
  void* provctx_ = nullptr;
  std::string rfc8410_public_;
  // The version 1 and version 2 forms; the PrivateKeyInfo item reads the first only.
  std::vector<std::string> rfc8410_private_;
};

// The version 1 structure holds the 32 private octets and no public key, so a matching pub shows
// that the decoder computed it from the private half.
TEST_F(Der2Key, Rfc8410PrivateKeysReportTheirPublicKeys) {
  struct Case {
    const TSRL_DISPATCH* fns;
    std::string der;
    const char* type;
    std::string pub;
  };
  const Case cases[] = {
      {tsrl_der2key_ed25519_pki_functions, rfc8410_private_[0], "ED25519", rfc8410_public_},
      {tsrl_der2key_x25519_pki_functions, kAlicePrivate, "X25519", kAlicePublic},
  };
  for (const auto& c : cases) {
    // Each value is either 0, which asks for anything, or has the private bit 1: 3 adds the public
    // bit 2, and 0x87 adds the bits of 0x84 to 3. A row for private keys has to accept them all
    // and give the same key.
    for (int selection : {0, 1, 3, 0x87}) {
      SCOPED_TRACE(c.der + " " + std::to_string(selection));
      int ret = 0;
      const Report r = decode(c.fns, from_hex(c.der), selection, &ret);
      EXPECT_EQ(ret, 1);
      EXPECT_EQ(r.calls, 1);
      EXPECT_EQ(r.type, 2);
      EXPECT_EQ(r.data_type, c.type);
      // The reference has the size of a pointer, not of the key's encoding; on_object relies on
      // this when it offers one byte less and expects a refusal.
      EXPECT_EQ(r.ref_size, sizeof(void*));
      EXPECT_EQ(r.pub, c.pub);
    }
  }
}

// Covers two ways of not matching: rows that read the same PrivateKeyInfo for another algorithm,
// and the type-specific rows, which expect a bare RSA or EC structure.
TEST_F(Der2Key, KeyOfAnotherTypeEndsEmptyHanded) {
  for (const TSRL_DISPATCH* fns :
       {tsrl_der2key_x25519_pki_functions, tsrl_der2key_ed448_pki_functions,
        tsrl_der2key_rsa_pki_functions, tsrl_der2key_ec_pki_functions,
        tsrl_der2key_rsa_type_specific_functions, tsrl_der2key_ec_type_specific_functions}) {
    int ret = 0;
    EXPECT_EQ(decode(fns, from_hex(rfc8410_private_[0]), 0, &ret).calls, 0);
    // Result 1 without a callback means "not mine", which lets a chain go on to the next decoder;
    // 0 would end it.
    EXPECT_EQ(ret, 1);
    ERR_clear_error();
  }
}

TEST_F(Der2Key, SelectionOutsideTheStructureIsRefused) {
  ERR_clear_error();
  // Starts at 1 so that the 0 expected below must have been written by the decode call.
  int ret = 1;
  // A PrivateKeyInfo carries no parameters-only or public-only selection.
  EXPECT_EQ(
      decode(tsrl_der2key_ed25519_pki_functions, from_hex(rfc8410_private_[0]), 2, &ret).calls, 0);
  EXPECT_EQ(ret, 0);
  const unsigned long e = ERR_peek_last_error();
  EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_PROV);
  // The constant is masked so that bits outside the reason field cannot spoil the comparison.
  EXPECT_EQ(ERR_GET_REASON(e), ERR_R_PASSED_INVALID_ARGUMENT & ERR_REASON_MASK);
  ERR_clear_error();
}

// The classes are looked at in the order private, public, parameters, and the first one present in
// the selection decides. So 3 suits a row for private keys although such a row refuses 2, and a
// row for public keys refuses 3.
TEST_F(Der2Key, DoesSelectionGoesByTheFirstClassAskedFor) {
  struct Case {
    const TSRL_DISPATCH* fns;
    int selection;
    int want;
  };
  // 0 asks for anything and is accepted, while 0x40 is not 0 but names no known class and is
  // refused. One bit of the parameter class is enough, as 0x04 and 0x80 show for EC, and RSA
  // refuses 0x84 since it has no parameters to read.
  const Case cases[] = {
      {tsrl_der2key_rsa_pki_functions, 0, 1},
      {tsrl_der2key_rsa_pki_functions, 1, 1},
      {tsrl_der2key_rsa_pki_functions, 3, 1},
      {tsrl_der2key_rsa_pki_functions, 2, 0},
      {tsrl_der2key_rsa_pki_functions, 0x84, 0},
      {tsrl_der2key_rsa_type_specific_functions, 2, 1},
      {tsrl_der2key_rsa_type_specific_functions, 0x84, 0},
      {tsrl_der2key_ec_type_specific_functions, 0x04, 1},
      {tsrl_der2key_ec_type_specific_functions, 0x02, 0},
      {tsrl_der2key_ec_ec_functions, 0x80, 1},
      {tsrl_der2key_rsa_rsa_functions, 0x40, 0},  // no class at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selection);
    auto* fn = op<TSRL_FUNC_decoder_does_selection_fn>(c.fns, TSRL_FUNC_DECODER_DOES_SELECTION);
    ASSERT_NE(fn, nullptr);
    // This query takes the provider's context, not a decoder's, so it can be asked before newctx.
    EXPECT_EQ(fn(provctx_, c.selection), c.want);
  }
}

TEST_F(Der2Key, DamagedInputNeverYieldsAKey) {
  const Bytes good = from_hex(rfc8410_private_[0]);
  // Takes each proper prefix, from no bytes at all to one byte short. The full length is left out
  // because it would decode.
  for (size_t n = 0; n < good.size(); ++n) {
    int ret = 0;
    EXPECT_EQ(
        decode(tsrl_der2key_ed25519_pki_functions, Bytes(good.begin(), good.begin() + n), 0, &ret)
            .calls,
        0)
        << n;
    EXPECT_EQ(ret, 1);
  }
  // Flipped bits in the structure (not the key octets) make it something else.
  for (size_t byte = 0; byte < 16; ++byte) {
    Bytes bad = good;
    // The first 16 bytes are the headers before the private octets. At byte 11, for instance, 0x70
    // becomes 0x71, which ends the identifier of Ed448 and no longer that of Ed25519.
    bad[byte] ^= 0x01;
    int ret = 0;
    const Report r = decode(tsrl_der2key_ed25519_pki_functions, bad, 0, &ret);
    EXPECT_EQ(ret, 1);
    // A flip may leave something that still decodes, so a key is not ruled out here. If one is
    // reported it must be whole: 32 public octets, which are 64 hex digits.
    if (r.calls != 0) {
      EXPECT_EQ(r.pub.size(), 64U) << byte;
    }
  }
  ERR_clear_error();
}

TEST_F(Der2Key, PropertyQueryIsSettable) {
  const TSRL_DISPATCH* fns = tsrl_der2key_rsa_pki_functions;
  void* dctx = op<TSRL_FUNC_decoder_newctx_fn>(fns, TSRL_FUNC_DECODER_NEWCTX)(provctx_);
  auto* set = op<TSRL_FUNC_decoder_set_ctx_params_fn>(fns, TSRL_FUNC_DECODER_SET_CTX_PARAMS);
  auto* settable =
      op<TSRL_FUNC_decoder_settable_ctx_params_fn>(fns, TSRL_FUNC_DECODER_SETTABLE_CTX_PARAMS);
  EXPECT_STREQ(settable(provctx_)[0].key, "properties");
  // 255 characters are the longest query accepted and 256 the shortest refused. The strings are
  // not const because the parameter constructor takes a plain char pointer, and its size argument
  // of 0 leaves the length to be measured.
  std::string fits(255, 'x');
  std::string too_long(256, 'x');
  const TSRL_PARAM ok[] = {TSRL_PARAM_construct_utf8_string("properties", fits.data(), 0),
                           TSRL_PARAM_construct_end()};
  const TSRL_PARAM bad[] = {TSRL_PARAM_construct_utf8_string("properties", too_long.data(), 0),
                            TSRL_PARAM_construct_end()};
  EXPECT_EQ(set(dctx, ok), 1);
  EXPECT_EQ(set(dctx, bad), 0);
  op<TSRL_FUNC_decoder_freectx_fn>(fns, TSRL_FUNC_DECODER_FREECTX)(dctx);
  ERR_clear_error();
}

// PEM armour around the RFC 8410 key under a label, with header lines.
std::string pem_of(const std::string& label, const std::string& header, const Bytes& der) {
  BIO* mem = BIO_new(BIO_s_mem());
  EXPECT_EQ(PEM_write_bio(mem, label.c_str(), header.c_str(), der.data(),
                          static_cast<long>(der.size())) > 0,
            true);
  char* p = nullptr;
  // Hands out a pointer into the buffer the BIO owns, with the length as the result, so the text
  // must be copied before BIO_free.
  const long n = BIO_ctrl(mem, BIO_CTRL_INFO, 0, &p);
  std::string out(p, static_cast<size_t>(n));
  BIO_free(mem);
  return out;
}

// Fixes three outcomes of the PEM step: a known label gives one object, a block that cannot be
// used ends the search with result 0, and input that is no PEM gives 1 so that another decoder can
// try.
TEST_F(Der2Key, PemLabelsNameTheStructure) {
  // The same Ed25519 bytes go under each label, even "RSA-PSS PRIVATE KEY", which is then reported
  // as RSA. The description thus comes from the label; the body is decoded from base64 but not
  // examined.
  const Bytes der = from_hex(rfc8410_private_[0]);
  struct Case {
    const char* label;
    const char* header;
    int calls;
    int type;
    const char* data_type;
    const char* structure;
  };
  // Labels that name an algorithm fill data_type and give "type-specific". Generic ones such as
  // "PRIVATE KEY" leave it empty, because the algorithm is named inside the structure and a later
  // step has to find it.
  const Case cases[] = {
      {"PRIVATE KEY", "", 1, 2, "", "PrivateKeyInfo"},
      {"ENCRYPTED PRIVATE KEY", "", 1, 2, "", "EncryptedPrivateKeyInfo"},
      {"RSA-PSS PRIVATE KEY", "", 1, 2, "RSA", "type-specific"},
      {"RSA-PSS PUBLIC KEY", "", 1, 2, "RSA", "type-specific"},
      {"SM2 PRIVATE KEY", "", 1, 2, "SM2", "type-specific"},
      {"X9.42 DH PARAMETERS", "", 1, 2, "X9.42 DH", "type-specific"},
      {"X509 CRL", "", 1, 4, "", "CertificateList"},
      {"TRUSTED CERTIFICATE", "", 1, 3, "", "Certificate"},
      {"PRIVATE KEY", "Note: 1\n", 1, 2, "", "PrivateKeyInfo"},  // 10 characters: not encrypted
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string pem = pem_of(c.label, c.header, der);
    int ret = 0;
    const Report r =
        decode(tsrl_pem_to_der_decoder_functions, Bytes(pem.begin(), pem.end()), 0, &ret);
    EXPECT_EQ(ret, 1);
    EXPECT_EQ(r.calls, c.calls);
    if (c.calls == 0) continue;
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.data_type, c.data_type);
    EXPECT_EQ(r.data_structure, c.structure);
    EXPECT_EQ(r.data, rfc8410_private_[0]);
  }
  // A legacy encryption header naming an unknown cipher fails the block.
  const std::string pem =
      pem_of("RSA PRIVATE KEY", "Proc-Type: 4,ENCRYPTED\nDEK-Info: NO-SUCH-CIPHER,00\n", der);
  // Set to 1 first, so that the 0 below can come only from the decoder.
  int ret = 1;
  EXPECT_EQ(decode(tsrl_pem_to_der_decoder_functions, Bytes(pem.begin(), pem.end()), 0, &ret).calls,
            0);
  EXPECT_EQ(ret, 0);
  // A whole block of a type no decoder takes, and a block whose body is no base64, end the
  // search at them, saying why: no other decoder may read their text as something else.
  const std::string request = pem_of("CERTIFICATE REQUEST", "", der);
  const std::string broken = "-----BEGIN X-----\n!!\n-----END X-----\n";
  // The first element spells out std::pair so that the type of the list can be deduced; the second
  // is then converted to it.
  for (const auto& [input, data] : {std::pair{request, "PEM type CERTIFICATE REQUEST"},
                                    {broken, "PEM block: bad base64 decode"}}) {
    SCOPED_TRACE(data);
    ERR_clear_error();
    ret = 1;
    EXPECT_EQ(
        decode(tsrl_pem_to_der_decoder_functions, Bytes(input.begin(), input.end()), 0, &ret).calls,
        0);
    EXPECT_EQ(ret, 0);
    const char* text = nullptr;
    int flags = 0;
    // Takes the oldest entry off the queue along with its text. The queue was cleared before the
    // decode, so finding it empty afterwards proves that exactly one error was recorded.
    const unsigned long e = ERR_get_error_all(nullptr, nullptr, nullptr, &text, &flags);
    EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_PROV);
    EXPECT_EQ(ERR_GET_REASON(e), ERR_GET_REASON(ERR_R_UNSUPPORTED));
    EXPECT_STREQ(text, data);
    EXPECT_EQ(ERR_get_error(), 0u);
  }
  // Not PEM at all: input for another decoder.
  EXPECT_EQ(decode(tsrl_pem_to_der_decoder_functions, der, 0, &ret).calls, 0);
  EXPECT_EQ(ret, 1);
  // Declining must leave no error behind, or a later decoder's success would come with a stale
  // entry in the queue.
  EXPECT_EQ(ERR_peek_error(), 0u);
  ERR_clear_error();
}

// A chain can send plain and encrypted keys alike through this step. A plain one goes through
// unchanged and without a pass phrase, as decode() offers no callback for one.
TEST_F(Der2Key, PlainPrivateKeyInfoPassesTheDecryptionStep) {
  int ret = 0;
  const Report r =
      decode(tsrl_epki_to_pki_decoder_functions, from_hex(rfc8410_private_[0]), 0, &ret);
  EXPECT_EQ(ret, 1);
  ASSERT_EQ(r.calls, 1);
  // Read from the algorithm identifier inside the structure, so the next step can go straight to
  // the right key type.
  EXPECT_EQ(r.data_type, "ED25519");
  EXPECT_EQ(r.data_structure, "PrivateKeyInfo");
  EXPECT_EQ(r.data, rfc8410_private_[0]);
  // Something else is not for this step.
  EXPECT_EQ(decode(tsrl_epki_to_pki_decoder_functions, from_hex("020105"), 0, &ret).calls, 0);
  // 020105 is a well-formed INTEGER, so what is declined here is the kind of object and not a
  // broken encoding.
  EXPECT_EQ(ret, 1);
  EXPECT_EQ(ERR_peek_error(), 0UL);
}

// RFC 8410 section 10.1's Ed25519 key, the P-256 key of Wycheproof's ecdsa_secp256r1_sha256
// tests, and the same point under the SM2 curve's identifier.
constexpr char kEd25519Spki[] =
    "302a300506032b657003210019bf44096984cdfe8541bac167dc3b96c85086aa30b6b6cb0c5c38ad703166e1";
constexpr char kP256Spki[] =
    "3059301306072a8648ce3d020106082a8648ce3d0301070342000404aaec73635726f213fb8a9e64da3b8632e41495"
    "a944d0045b522eba7240fad587d9315798aaa3a5ba01775787ced05eaaf7b4e09fc81d6d1aa546e8365d525d";
constexpr char kSm2CurveSpki[] =
    "3059301306072a8648ce3d020106082a811ccf5501822d0342000404aaec73635726f213fb8a9e64da3b8632e41495"
    "a944d0045b522eba7240fad587d9315798aaa3a5ba01775787ced05eaaf7b4e09fc81d6d1aa546e8365d525d";

TEST_F(Der2Key, SubjectPublicKeyInfoRowsReadPublicKeysOnly) {
  const Bytes ed = from_hex(kEd25519Spki);
  // None of these has the private bit 1; 0x86 is the public bit 2 together with 0x84.
  for (int selection : {0, 2, 0x86}) {
    SCOPED_TRACE(selection);
    int ret = 0;
    const Report r = decode(tsrl_der2key_ed25519_spki_functions, ed, selection, &ret);
    EXPECT_EQ(ret, 1);
    ASSERT_EQ(r.calls, 1);
    EXPECT_EQ(r.type, 2);
    EXPECT_EQ(r.data_type, "ED25519");
    EXPECT_EQ(r.pub, rfc8410_public_);
  }
  // A private-key selection: refused outright alone, empty-handed beside the public bit.
  ERR_clear_error();
  int ret = 1;
  EXPECT_EQ(decode(tsrl_der2key_ed25519_spki_functions, ed, 1, &ret).calls, 0);
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_PASSED_INVALID_ARGUMENT & ERR_REASON_MASK);
  ERR_clear_error();
  // The selection 3 shares the public bit with what this row holds, so it is not an invalid
  // argument. The private key it also asks for is not in the structure, hence result 1 and no key.
  EXPECT_EQ(decode(tsrl_der2key_ed25519_spki_functions, ed, 3, &ret).calls, 0);
  EXPECT_EQ(ret, 1);
  auto* does = op<TSRL_FUNC_decoder_does_selection_fn>(tsrl_der2key_ed25519_spki_functions,
                                                       TSRL_FUNC_DECODER_DOES_SELECTION);
  // Stricter than decode above: the private class is met first and settles the answer, so 3 gives
  // 0 here although decode returns 1 for it.
  EXPECT_EQ(does(provctx_, 3), 0);
  EXPECT_EQ(does(provctx_, 2), 1);
  EXPECT_EQ(does(provctx_, 0x84), 0);

  // The X25519 key of RFC 7748, and the P-256 key under "EC" but not under "SM2".
  int r2 = 0;
  // The 12 bytes in front are the headers for an X25519 key: 0x21 is 33, one octet for the unused
  // bits and 32 for the key, and 0x2a is 42, the 7 bytes of the algorithm plus the 35 of the bit
  // string.
  const Report x = decode(tsrl_der2key_x25519_spki_functions,
                          from_hex(std::string("302a300506032b656e032100") + kAlicePublic), 0, &r2);
  ASSERT_EQ(x.calls, 1);
  EXPECT_EQ(x.pub, kAlicePublic);
  const Report ec = decode(tsrl_der2key_ec_spki_functions, from_hex(kP256Spki), 0, &r2);
  ASSERT_EQ(ec.calls, 1);
  EXPECT_EQ(ec.data_type, "EC");
  // 52 hex digits are the 26 bytes before the point: 2 + 2 for the sequence headers, 9 + 10 for
  // the two identifiers and 3 for the start of the bit string. What remains is the uncompressed
  // point, 04 and 64 octets.
  EXPECT_EQ(ec.pub, std::string(kP256Spki).substr(52));
  EXPECT_EQ(decode(tsrl_der2key_sm2_spki_functions, from_hex(kP256Spki), 0, &r2).calls, 0);
  // Both rows share the algorithm identifier, so it is the curve that makes this key one for EC
  // and not for SM2.
  EXPECT_EQ(r2, 1);

  // The Ed25519 key is for none of the other rows.
  for (const TSRL_DISPATCH* fns :
       {tsrl_der2key_dh_spki_functions, tsrl_der2key_dhx_spki_functions,
        tsrl_der2key_dsa_spki_functions, tsrl_der2key_ec_spki_functions,
        tsrl_der2key_sm2_spki_functions, tsrl_der2key_x25519_spki_functions,
        tsrl_der2key_x448_spki_functions, tsrl_der2key_ed448_spki_functions,
        tsrl_der2key_rsa_spki_functions, tsrl_der2key_rsapss_spki_functions}) {
    EXPECT_EQ(decode(fns, ed, 0, &ret).calls, 0);
    EXPECT_EQ(ret, 1);
  }
  // Truncated at every byte.
  for (size_t n = 0; n < ed.size(); ++n) {
    EXPECT_EQ(
        decode(tsrl_der2key_ed25519_spki_functions, Bytes(ed.begin(), ed.begin() + n), 0, &ret)
            .calls,
        0)
        << n;
    EXPECT_EQ(ret, 1);
  }
  ERR_clear_error();
}

TEST_F(Der2Key, SubjectPublicKeyInfoIsLabelledWithItsKeyType) {
  // In the last row the identifier's bytes 81 b3 3a are one number in base 128: 1 * 16384 + 0x33 *
  // 128 + 0x3a = 22970. The leading 2b is 43 = 40 * 1 + 3, which gives the "1.3" at the front.
  const struct {
    const char* der;
    const char* data_type;
  } cases[] = {
      {kEd25519Spki, "ED25519"},
      {kP256Spki, "id-ecPublicKey"},
      {kSm2CurveSpki, "SM2"},
      // An algorithm without a name gives its dotted form.
      {"3019300d06092b0601040181b33a000500030800aabbccddeeff00", "1.3.6.1.4.1.22970.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data_type);
    int ret = 0;
    const Report r = decode(tsrl_spki_to_typespki_decoder_functions, from_hex(c.der), 0, &ret);
    EXPECT_EQ(ret, 1);
    ASSERT_EQ(r.calls, 1);
    EXPECT_EQ(r.type, 2);
    // The P-256 and SM2 rows have the same algorithm identifier and differ in the curve, so the
    // step must look at the curve to say "SM2". It does not check the point, which was made for
    // P-256 in both.
    EXPECT_EQ(r.data_type, c.data_type);
    EXPECT_EQ(r.data_structure, "SubjectPublicKeyInfo");
    // The step adds a label and passes the encoding on byte for byte, for a key decoder to read
    // afterwards.
    EXPECT_EQ(r.data, c.der);
  }
  // Not a SubjectPublicKeyInfo, and one cut short: not for this step.
  const Bytes ed = from_hex(kEd25519Spki);
  int ret = 0;
  // Dropping the last byte leaves an outer length that promises more than there is, so no complete
  // object can be read.
  for (const Bytes& in : {from_hex(rfc8410_private_[0]), Bytes(ed.begin(), ed.end() - 1)}) {
    EXPECT_EQ(decode(tsrl_spki_to_typespki_decoder_functions, in, 0, &ret).calls, 0);
    EXPECT_EQ(ret, 1);
  }
  ERR_clear_error();
}

}  // namespace
