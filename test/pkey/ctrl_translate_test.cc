// The control translation: the context table as data in the command, text and parameter
// directions, the fixups' conversions, and the drivers on provider and legacy contexts.
#include <cstring>
#include <string>
#include <vector>

#include "internal/ctrl_params_translate.h"
#include "internal/ffc.h"
#include "internal/mem.h"
#include "pkey_fixture.h"
#include "tessrel/objects.h"
#include "tessrel/rsa_reasons.h"

namespace pkeytest {
namespace {

using namespace tsrl::xlate;

// Checks the translation at three levels. The table tests search ctx_table with partly filled
// templates and compare the result with kRows. FixupTest takes one entry and runs its fixup stage
// by stage on a Work record, writing the operation's answer by hand between the pre and post
// stages. The remaining tests use the public context calls: a toy provider receives commands as
// parameters, while legacy methods receive parameters as commands. Those methods record what
// reached them in g_sent and g_cek, globals that must be reset before use.
constexpr int kAnyType = 1036;  // a key type no specific row names (HKDF)
// Numbers from here on are reused between algorithms: K + 1 is "pbits" for key type 28, "group"
// for 408 and "pad-mode" for 6. A command therefore means something only together with a key type
// and an operation.
constexpr int K = 0x1000;

// The rows as the command numbers, names and parameters they must translate to.
struct Row {
  // cmd is -1 where a setting has no command, as in the group rows of 1034 and 1035. The key type
  // and operation are one sample that the entry accepts, not its full range.
  int action, keytype, optype, cmd;
  // A null str or hexstr means the setting cannot be given in that text form.
  const char *str, *hexstr, *key;
  unsigned type;
};

// N marks commands that both set and get. Their direction is settled only in the fixup, from p1.
constexpr int G = kActionGet, S = kActionSet, N = kActionNone;
constexpr unsigned I = kTypeInt, U = kTypeUint, T = kTypeUtf8, O = kTypeOctets, OP = kTypeOctetPtr;

// Because the rows hold samples, other tests may reach the same entry differently: "saltlen" is
// listed here under 912 and 0x20, yet PssSaltLengths finds it with 6 and 0x10.
const Row kRows[] = {
    {S, kAnyType, 0x10, 15, "distid", "hexdistid", "distid", O},
    {G, kAnyType, 0x10, 16, nullptr, nullptr, "distid", OP},
    {G, kAnyType, 0x10, 17, nullptr, nullptr, "distid", OP},
    {N, 920, 0x800, K + 6, nullptr, nullptr, "kdf-type", T},
    {S, 920, 0x800, K + 7, nullptr, nullptr, "kdf-digest", T},
    {G, 920, 0x800, K + 8, nullptr, nullptr, "kdf-digest", T},
    {S, 920, 0x800, K + 9, nullptr, nullptr, "kdf-outlen", U},
    {G, 920, 0x800, K + 10, nullptr, nullptr, "kdf-outlen", U},
    {S, 920, 0x800, K + 11, nullptr, nullptr, "kdf-ukm", O},
    {G, 920, 0x800, K + 12, nullptr, nullptr, "kdf-ukm", OP},
    {S, 920, 0x800, K + 13, nullptr, nullptr, "cekalg", T},
    {G, 920, 0x800, K + 14, nullptr, nullptr, "cekalg", T},
    {S, 920, 0x2, K + 5, "dh_paramgen_type", nullptr, "type", T},
    {S, 920, 0x2, K + 1, "dh_paramgen_prime_len", nullptr, "pbits", U},
    {S, 920, 0x4, K + 15, "dh_param", nullptr, "group", T},
    {S, 920, 0x4, K + 3, "dh_rfc5114", nullptr, "group", T},
    {S, 28, 0x2, K + 5, "dh_paramgen_type", nullptr, "type", T},
    {S, 28, 0x2, K + 1, "dh_paramgen_prime_len", nullptr, "pbits", U},
    {S, 28, 0x4, K + 15, "dh_param", nullptr, "group", T},
    {S, 28, 0x4, K + 3, "dh_rfc5114", nullptr, "group", T},
    {S, 28, 0x2, K + 2, "dh_paramgen_generator", nullptr, "safeprime-generator", I},
    {S, 920, 0x2, K + 4, "dh_paramgen_subprime_len", nullptr, "qbits", U},
    {S, 28, 0x800, K + 16, "dh_pad", nullptr, "pad", U},
    {S, 116, 0x2, K + 1, "dsa_paramgen_bits", nullptr, "pbits", U},
    {S, 116, 0x2, K + 2, "dsa_paramgen_q_bits", nullptr, "qbits", U},
    {S, 116, 0x2, K + 3, "dsa_paramgen_md", nullptr, "digest", T},
    {S, 408, 0x4, K + 2, "ec_param_enc", nullptr, "encoding", T},
    {S, 408, 0x4, K + 1, "ec_paramgen_curve", nullptr, "group", T},
    {N, 408, 0x800, K + 3, "ecdh_cofactor_mode", nullptr, "ecdh-cofactor-mode", I},
    {N, 408, 0x800, K + 4, nullptr, nullptr, "kdf-type", T},
    {S, 408, 0x800, K + 5, "ecdh_kdf_md", nullptr, "kdf-digest", T},
    {G, 408, 0x800, K + 6, nullptr, nullptr, "kdf-digest", T},
    {S, 408, 0x800, K + 7, nullptr, nullptr, "kdf-outlen", U},
    {G, 408, 0x800, K + 8, nullptr, nullptr, "kdf-outlen", U},
    {S, 408, 0x800, K + 9, nullptr, nullptr, "kdf-ukm", O},
    {G, 408, 0x800, K + 10, nullptr, nullptr, "kdf-ukm", OP},
    {S, 1172, 0x4, K + 2, "ec_param_enc", nullptr, "encoding", T},
    {S, 1172, 0x4, K + 1, "ec_paramgen_curve", nullptr, "group", T},
    {N, 1172, 0x800, K + 3, "ecdh_cofactor_mode", nullptr, "ecdh-cofactor-mode", I},
    {N, 1172, 0x800, K + 4, nullptr, nullptr, "kdf-type", T},
    {S, 1172, 0x800, K + 5, "ecdh_kdf_md", nullptr, "kdf-digest", T},
    {G, 1172, 0x800, K + 6, nullptr, nullptr, "kdf-digest", T},
    {S, 1172, 0x800, K + 7, nullptr, nullptr, "kdf-outlen", U},
    {G, 1172, 0x800, K + 8, nullptr, nullptr, "kdf-outlen", U},
    {S, 1172, 0x800, K + 9, nullptr, nullptr, "kdf-ukm", O},
    {G, 1172, 0x800, K + 10, nullptr, nullptr, "kdf-ukm", OP},
    {S, 6, 0x200, K + 1, "rsa_padding_mode", nullptr, "pad-mode", T},
    {G, 912, 0x10, K + 6, nullptr, nullptr, "pad-mode", T},
    {S, 912, 0x400, K + 5, "rsa_mgf1_md", nullptr, "mgf1-digest", T},
    {G, 6, 0x10, K + 8, nullptr, nullptr, "mgf1-digest", T},
    {S, 912, 0x20, K + 2, "rsa_pss_saltlen", nullptr, "saltlen", T},
    {G, 6, 0x80, K + 7, nullptr, nullptr, "saltlen", T},
    {S, 6, 0x200, K + 9, "rsa_oaep_md", nullptr, "digest", T},
    {G, 6, 0x400, K + 11, nullptr, nullptr, "digest", T},
    {S, 6, 0x200, K + 10, nullptr, "rsa_oaep_label", "oaep-label", O},
    {G, 6, 0x400, K + 12, nullptr, nullptr, "oaep-label", OP},
    {S, 6, 0x400, K + 14, nullptr, "rsa_pkcs1_implicit_rejection", "implicit-rejection", U},
    {S, 912, 0x2, 1, "rsa_pss_keygen_md", nullptr, "digest", T},
    {S, 912, 0x4, K + 5, "rsa_pss_keygen_mgf1_md", nullptr, "mgf1-digest", T},
    {S, 912, 0x4, K + 2, "rsa_pss_keygen_saltlen", nullptr, "saltlen", I},
    {S, 6, 0x4, K + 3, "rsa_keygen_bits", nullptr, "bits", U},
    {S, 912, 0x4, K + 4, "rsa_keygen_pubexp", nullptr, "e", U},
    {S, 6, 0x4, K + 13, "rsa_keygen_primes", nullptr, "primes", U},
    {S, kAnyType, 0x4000, 14, "digestsize", nullptr, "size", U},
    {S, kAnyType, 0x800, K + 0, "md", nullptr, "digest", T},
    {S, kAnyType, 0x800, K + 1, "secret", "hexsecret", "secret", O},
    {S, kAnyType, 0x800, K + 2, "seed", "hexseed", "seed", O},
    {S, kAnyType, 0x800, K + 3, "md", nullptr, "digest", T},
    {S, kAnyType, 0x800, K + 4, "salt", "hexsalt", "salt", O},
    {S, kAnyType, 0x800, K + 5, "key", "hexkey", "key", O},
    {S, kAnyType, 0x800, K + 6, "info", "hexinfo", "info", O},
    {S, kAnyType, 0x800, K + 7, "mode", nullptr, "mode", T},
    {S, kAnyType, 0x800, K + 8, "pass", "hexpass", "pass", O},
    {S, kAnyType, 0x800, K + 9, "salt", "hexsalt", "salt", O},
    {S, kAnyType, 0x800, K + 10, "N", nullptr, "n", U},
    {S, kAnyType, 0x800, K + 11, "r", nullptr, "r", U},
    {S, kAnyType, 0x800, K + 12, "p", nullptr, "p", U},
    {S, kAnyType, 0x800, K + 13, "maxmem_bytes", nullptr, "maxmem_bytes", U},
    {S, kAnyType, 0x200, 12, nullptr, nullptr, "cipher", T},
    {S, kAnyType, 0x4, 6, "key", "hexkey", "priv", O},
    {S, kAnyType, 0x100, 1, nullptr, nullptr, "digest", T},
    {G, kAnyType, 0x8000, 13, nullptr, nullptr, "digest", T},
    {S, 1034, 0x4, -1, nullptr, nullptr, "group", T},
    {S, 1034, 0x2, -1, nullptr, nullptr, "group", T},
    {S, 1035, 0x4, -1, nullptr, nullptr, "group", T},
    {S, 1035, 0x2, -1, nullptr, nullptr, "group", T},
};

// The template is not const because a text search writes back into it which of the two names
// matched.
const Translation* find(Translation* tmpl) {
  size_t n = 0;
  const Translation* table = ctx_table(&n);
  return lookup_translation_entry(tmpl, table, n);
}

// A template describes a single context, so both key type fields carry the same number. The caller
// then fills in what to search by: a command, a parameter key or a text name.
Translation tmpl_of(const Row& r) {
  Translation t{};
  t.keytype1 = t.keytype2 = r.keytype;
  t.optype = r.optype;
  return t;
}

TEST(CtrlTranslateTable, EveryRowTranslatesInEachDirection) {
  size_t n = 0;
  (void)ctx_table(&n);
  // The loop below walks kRows only, so an entry added to the table without a row here would go
  // untested. The count makes that a failure.
  ASSERT_EQ(n, sizeof(kRows) / sizeof(kRows[0]));
  for (const Row& r : kRows) {
    SCOPED_TRACE(std::string(r.key) + " cmd " + std::to_string(r.cmd));
    // Command to parameter.
    Translation c = tmpl_of(r);
    c.ctrl_num = r.cmd;
    const Translation* e = find(&c);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->param_key, r.key);
    EXPECT_EQ(e->data_type, r.type);
    // The template left the action unset, so the direction is learnt from the entry.
    EXPECT_EQ(e->action, r.action);
    // Parameter to command: the entry found carries a command of this key and type.
    Translation p = tmpl_of(r);
    // A parameter request is either a set or a get, so a two-way row such as "kdf-type" is
    // searched for as a set.
    p.action = r.action == N ? S : r.action;
    p.param_key = r.key;
    e = find(&p);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->param_key, r.key);
    EXPECT_EQ(e->data_type, r.type);
    // The number need not equal r.cmd, since several commands can share a key: for type 28 and
    // operation 0x4, both K + 15 and K + 3 mean "group".
    EXPECT_NE(e->ctrl_num, 0);
    // Text and hex names, in capitals too.
    for (int hex = 0; hex < 2; ++hex) {
      const char* name = hex ? r.hexstr : r.str;
      if (name == nullptr || r.action == G) continue;
      std::string upper(name);
      for (char& ch : upper)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      Translation s = tmpl_of(r);
      s.action = S;
      // The caller cannot know which form a name is, so the same text goes into both fields and
      // the search clears the one that did not match. "HEXSALT" clears ctrl_str, while "SALT"
      // leaves it set.
      s.ctrl_str = s.ctrl_hexstr = upper.c_str();
      e = find(&s);
      ASSERT_NE(e, nullptr) << upper;
      // "md" and "salt" each appear in two rows of the any-type group, but both rows lead to the
      // same key, so it does not matter which is found.
      EXPECT_STREQ(e->param_key, r.key);
      EXPECT_EQ(s.ctrl_str == nullptr, hex == 1) << "the name left tells which one matched";
    }
  }
}

TEST(CtrlTranslateTable, LookupEdges) {
  Translation t{};
  t.keytype1 = t.keytype2 = kAnyType;
  // -1 places no limit on the operation, so the miss is due to the command number alone.
  t.optype = -1;
  t.ctrl_num = 4711;
  EXPECT_EQ(find(&t), nullptr);
  // The same command finds the DHX entry on a DHX context and nothing for plain DH.
  t.optype = 0x800;
  t.ctrl_num = K + 11;
  t.keytype1 = t.keytype2 = 920;
  ASSERT_NE(find(&t), nullptr);
  EXPECT_STREQ(find(&t)->param_key, "kdf-ukm");
  t.keytype1 = t.keytype2 = 28;  // plain DH finds the scrypt "r" of any key type
  // The only row of type 28 for operation 0x800 is K + 16, so K + 11 falls through to the entries
  // open to any key type.
  ASSERT_NE(find(&t), nullptr);
  EXPECT_STREQ(find(&t)->param_key, "r");
  // The earlier of two matching rows wins: "md" is command 0x1000.
  Translation s{};
  s.action = S;
  s.keytype1 = s.keytype2 = kAnyType;
  s.optype = 0x800;
  s.ctrl_str = s.ctrl_hexstr = "md";
  ASSERT_NE(find(&s), nullptr);
  EXPECT_EQ(find(&s)->ctrl_num, K);
  // A get entry is not found by a text control.
  s.optype = 0x10;
  s.keytype1 = s.keytype2 = 6;
  // Both names are filled in again because the previous search may have cleared one.
  s.ctrl_str = s.ctrl_hexstr = "pad-mode";
  EXPECT_EQ(find(&s), nullptr);
}

TEST(CtrlTranslateTable, DhGenerationTypeNames) {
  EXPECT_STREQ(tsrl_dh_gen_type_id_to_name(2), "fips186_4");
  EXPECT_STREQ(tsrl_dh_gen_type_id_to_name(0), "generator");
  EXPECT_EQ(tsrl_dh_gen_type_id_to_name(9), nullptr);
  // The answer depends on the second argument as well as the name: "generator" is unknown with
  // 0x1000 but has id 0 with 0. As 0 is a real id, failure has to be tested as -1.
  EXPECT_EQ(tsrl_dh_gen_type_name_to_id("generator", 0x1000), -1);
  EXPECT_EQ(tsrl_dh_gen_type_name_to_id("generator", 0), 0);
  EXPECT_EQ(tsrl_dh_gen_type_name_to_id("group", 0x1000), 3);
  EXPECT_EQ(tsrl_dh_gen_type_name_to_id("fips186_2", 0x1000), 1);
  EXPECT_EQ(tsrl_dh_gen_type_name_to_id("Group", 0), -1);
}

// One translation step on an entry found by command, without a context.
class FixupTest : public PkeyTest {
 protected:
  const Translation* entry(int keytype, int optype, int cmd) {
    Translation t{};
    t.keytype1 = t.keytype2 = keytype;
    t.optype = optype;
    t.ctrl_num = cmd;
    return find(&t);
  }
  // A zeroed record; the buffer the previous step allocated is released as a driver would.
  Work& fresh(int action, int p1, void* p2) {
    // The buffer goes first, because the next line zeroes the only pointer to it. Anything a slot
    // pointed to in the old record must not be read after this call.
    TSRL_free(w_.allocated_buf);
    w_ = Work{};
    w_.action = action;
    w_.p1 = p1;
    w_.p2 = p2;
    w_.params = slots_;
    // A fixup fills the first slot, and the second stays an end marker, so params is a terminated
    // list.
    slots_[0] = slots_[1] = TSRL_PARAM_construct_end();
    // This is the same w_ each time, so "w = fresh(...)" in the tests assigns the record to itself
    // and earlier references stay valid.
    return w_;
  }
  void TearDown() override {
    // No later fresh call will release the buffer of a test's last step.
    TSRL_free(w_.allocated_buf);
    ERR_clear_error();
    PkeyTest::TearDown();
  }
  TSRL_PARAM slots_[2];
  Work w_{};
};

TEST_F(FixupTest, RsaPaddingModes) {
  const Translation* set = entry(6, 0x200, K + 1);
  Work& w = fresh(S, 7, nullptr);  // 7 has no name: still sent as a number
  ASSERT_EQ(run_fixup(kStCtrlPre, set, &w), 1);
  EXPECT_STREQ(slots_[0].key, "pad-mode");
  // The entry's own type is text; the fixup switches to an integer for a mode that has no name.
  EXPECT_EQ(slots_[0].data_type, static_cast<unsigned>(TSRL_PARAM_INTEGER));
  EXPECT_EQ(*static_cast<int*>(slots_[0].data), 7);
  // Get by command: the name fetched becomes the number stored through p2.
  const Translation* get = entry(6, 0x200, K + 6);
  int mode = 0;
  w = fresh(G, 0, &mode);
  ASSERT_EQ(run_fixup(kStCtrlPre, get, &w), 1);
  // Plays the operation, which would write its answer into the buffer prepared by the pre stage.
  // Mode 4 has two spellings and both are understood when read. The size of 4 leaves out the
  // terminator.
  std::strcpy(static_cast<char*>(slots_[0].data), "oeap");
  slots_[0].return_size = 4;
  // p1 brings the operation's result into the post stage and leaves as the command's return value.
  // It must still be positive once the mode has gone out through p2.
  w.p1 = 1;
  EXPECT_EQ(run_fixup(kStCtrlPost, get, &w), 1);
  EXPECT_EQ(mode, 4);
  EXPECT_GT(w.p1, 0);
  // Parameter get: the number 4 is answered as "oaep", the first of its names.
  char out[16] = {};
  TSRL_PARAM caller = TSRL_PARAM_construct_utf8_string("pad-mode", out, sizeof(out));
  w = fresh(G, 0, nullptr);
  w.params = &caller;
  // Here the caller owns the parameter and the command side is internal. The pre stage points w.p2
  // at an int, the test stores 4 there as a legacy method would, and the post stage writes the
  // name into out.
  ASSERT_EQ(run_fixup(kStParamsPre, get, &w), 1);
  *static_cast<int*>(w.p2) = 4;
  EXPECT_EQ(run_fixup(kStParamsPost, get, &w), 1);
  EXPECT_STREQ(out, "oaep");
  // A number parameter gets the number itself.
  int num = 0;
  // The entry is the same as before; the type of the caller's parameter decides whether a name or
  // a number comes back.
  caller = TSRL_PARAM_construct_int("pad-mode", &num);
  w = fresh(G, 0, nullptr);
  w.params = &caller;
  ASSERT_EQ(run_fixup(kStParamsPre, get, &w), 1);
  *static_cast<int*>(w.p2) = 6;
  EXPECT_EQ(run_fixup(kStParamsPost, get, &w), 1);
  EXPECT_EQ(num, 6);
  // Unknown names and numbers.
  char bad[] = "oaepp";
  // A size of 0 makes the constructor measure the string. The extra letter shows that a name must
  // match whole, not just at its start.
  caller = TSRL_PARAM_construct_utf8_string("pad-mode", bad, 0);
  w = fresh(S, 0, nullptr);
  w.params = &caller;
  EXPECT_EQ(run_fixup(kStParamsPre, set, &w), -2);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), RSA_R_UNKNOWN_PADDING_TYPE);
  caller = TSRL_PARAM_construct_utf8_string("pad-mode", out, sizeof(out));
  w = fresh(G, 0, nullptr);
  w.params = &caller;
  ASSERT_EQ(run_fixup(kStParamsPre, get, &w), 1);
  *static_cast<int*>(w.p2) = 7;
  // A mode without a name can be sent by command, as 7 was at the top, but it cannot be returned
  // in a text parameter.
  EXPECT_EQ(run_fixup(kStParamsPost, get, &w), -2);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EVP_R_COMMAND_NOT_SUPPORTED);
}

TEST_F(FixupTest, PssSaltLengths) {
  const Translation* set = entry(6, 0x10, K + 2);
  struct {
    int n;
    const char* text;
  } cases[] = {{-3, "max"}, {-1, "digest"}, {-2, "auto"}, {20, "20"}, {0, "0"}};
  // Each pair is tried both ways. The command value -3 must produce the text "max", and the
  // parameter "max" must give back p1 = -3. Zero and above travel as plain decimal digits.
  for (const auto& c : cases) {
    Work& w = fresh(S, c.n, nullptr);
    ASSERT_EQ(run_fixup(kStCtrlPre, set, &w), 1);
    EXPECT_STREQ(static_cast<const char*>(slots_[0].data), c.text);
    char text[16];
    // The constructor takes a writable pointer, so the literal is copied into a local array first.
    std::strcpy(text, c.text);
    TSRL_PARAM caller = TSRL_PARAM_construct_utf8_string("saltlen", text, 0);
    w = fresh(S, 0, nullptr);
    w.params = &caller;
    ASSERT_EQ(run_fixup(kStParamsPre, set, &w), 1);
    EXPECT_EQ(w.p1, c.n);
    EXPECT_EQ(w.p2, nullptr);
  }
  const Translation* get = entry(6, 0x10, K + 7);
  int len = 0;
  Work& w = fresh(G, 0, &len);
  ASSERT_EQ(run_fixup(kStCtrlPre, get, &w), 1);
  std::strcpy(static_cast<char*>(slots_[0].data), "25");
  slots_[0].return_size = 2;
  // The text "25" is parsed and stored through p2 as the int 25.
  EXPECT_EQ(run_fixup(kStCtrlPost, get, &w), 1);
  EXPECT_EQ(len, 25);
}

TEST_F(FixupTest, KdfTypesAndEncodings) {
  // p1 = -2 makes the DHX KDF-type command a get; its result is the type number.
  const Translation* kdf = entry(920, 0x800, K + 6);
  Work& w = fresh(N, -2, nullptr);
  ASSERT_EQ(run_fixup(kStCtrlPre, kdf, &w), 1);
  EXPECT_EQ(w.action, G);
  std::strcpy(static_cast<char*>(slots_[0].data), "x942kdf-asn1");
  slots_[0].return_size = 12;
  // For a KDF type the answer is the return value itself, so it is read from p1 and no p2 is
  // needed.
  EXPECT_EQ(run_fixup(kStCtrlPost, kdf, &w), 1);
  EXPECT_EQ(w.p1, 2);
  w = fresh(N, -2, nullptr);
  ASSERT_EQ(run_fixup(kStCtrlPre, kdf, &w), 1);
  std::strcpy(static_cast<char*>(slots_[0].data), "X963KDF");
  // The name is good for key type 408 but not for 920, so the same word is refused here. A bad
  // answer from the operation gives -1, while a bad value from the caller gives -2 before anything
  // is sent.
  EXPECT_EQ(run_fixup(kStCtrlPost, kdf, &w), -1);
  w = fresh(N, 2, nullptr);
  ASSERT_EQ(run_fixup(kStCtrlPre, entry(408, 0x800, K + 4), &w), 1);
  // The same number means different things by key type: 2 is "X963KDF" for 408 and "x942kdf-asn1"
  // for 920.
  EXPECT_STREQ(static_cast<const char*>(slots_[0].data), "X963KDF");
  w = fresh(N, 5, nullptr);
  EXPECT_EQ(run_fixup(kStCtrlPre, kdf, &w), -2);
  // EC parameter encodings.
  const Translation* enc = entry(408, 0x4, K + 2);
  w = fresh(S, 1, nullptr);
  ASSERT_EQ(run_fixup(kStCtrlPre, enc, &w), 1);
  EXPECT_STREQ(static_cast<const char*>(slots_[0].data), "named_curve");
  ERR_clear_error();
  w = fresh(S, 2, nullptr);
  EXPECT_EQ(run_fixup(kStCtrlPre, enc, &w), -2);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EVP_R_COMMAND_NOT_SUPPORTED);
  // HKDF modes.
  const Translation* mode = entry(kAnyType, 0x800, K + 7);
  w = fresh(S, 2, nullptr);
  ASSERT_EQ(run_fixup(kStCtrlPre, mode, &w), 1);
  EXPECT_STREQ(static_cast<const char*>(slots_[0].data), "EXPAND_ONLY");
  w = fresh(S, 3, nullptr);
  // An unknown mode returns 0, where an unknown encoding above returned -2. Callers have to treat
  // both as failure.
  EXPECT_EQ(run_fixup(kStCtrlPre, mode, &w), 0);
  // The cofactor mode by command: -2 is a get, 2 is out of range.
  const Translation* cof = entry(408, 0x800, K + 3);
  w = fresh(N, -2, nullptr);
  ASSERT_EQ(run_fixup(kStCtrlPre, cof, &w), 1);
  EXPECT_EQ(w.action, G);
  // Plays an operation that answers with a mode out of range. The answer is checked after the call
  // just as the caller's value is checked before it.
  w.p1 = 3;
  EXPECT_EQ(run_fixup(kStCtrlPost, cof, &w), -1);
  w = fresh(N, 2, nullptr);
  EXPECT_EQ(run_fixup(kStCtrlPre, cof, &w), -2);
}

TEST_F(FixupTest, NumbersGotByCommandReachTheCaller) {
  const Translation* outlen = entry(408, 0x800, K + 8);
  int len = -1;
  Work& w = fresh(G, 0, &len);
  ASSERT_EQ(run_fixup(kStCtrlPre, outlen, &w), 1);
  // The parameter points straight into the record, so the answer lands in w.p1. The post stage
  // therefore has to run on this same Work object, not on a copy.
  ASSERT_EQ(slots_[0].data, &w.p1);
  w.p1 = 48;  // what the operation answered
  ASSERT_EQ(run_fixup(kStCtrlPost, outlen, &w), 1);
  EXPECT_EQ(len, 48);
  // The length has moved to the caller's variable, so p1 is replaced by a plain success value and
  // the command does not return 48.
  EXPECT_EQ(w.p1, 1);
}

TEST_F(FixupTest, CekAlgorithmAndDigestGetsDeliverObjects) {
  const Translation* cek = entry(920, 0x800, K + 14);
  ASN1_OBJECT* obj = nullptr;
  Work& w = fresh(G, 0, &obj);
  ASSERT_EQ(run_fixup(kStCtrlPre, cek, &w), 1);
  std::strcpy(static_cast<char*>(slots_[0].data), "2.16.840.1.101.3.4.1.5");
  // The dotted text has 22 characters, without its terminator.
  slots_[0].return_size = 22;
  ASSERT_EQ(run_fixup(kStCtrlPost, cek, &w), 1);
  ASSERT_NE(obj, nullptr);
  char text[64];
  // The last argument asks for the dotted form even when the object has a registered name, so the
  // comparison does not depend on the object table.
  ASSERT_GT(OBJ_obj2txt(text, sizeof(text), obj, 1), 0);
  EXPECT_STREQ(text, "2.16.840.1.101.3.4.1.5");
  // And back: the object is sent as its text.
  const Translation* set = entry(920, 0x800, K + 13);
  w = fresh(S, 0, obj);
  ASSERT_EQ(run_fixup(kStCtrlPre, set, &w), 1);
  // The object was built from dotted text but is sent by its registered name.
  EXPECT_STREQ(static_cast<const char*>(slots_[0].data), "id-aes128-wrap");
  // The get handed the object to the test, and sending it did not take it away, so it is freed
  // once, here.
  ASN1_OBJECT_free(obj);
  const Translation* md = entry(kAnyType, 0x10, 13);
  const EVP_MD* got = nullptr;
  w = fresh(G, 0, &got);
  ASSERT_EQ(run_fixup(kStCtrlPre, md, &w), 1);
  std::strcpy(static_cast<char*>(slots_[0].data), "SHA256");
  ASSERT_EQ(run_fixup(kStCtrlPost, md, &w), 1);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(EVP_MD_get_size(got), 32);
}

TEST_F(FixupTest, DistinguishingIdentifierAndItsLength) {
  unsigned char id[8] = {};
  size_t len = 0;
  unsigned char stored[] = {'a', 'l', 'i', 'c', 'e'};
  for (int cmd : {16, 17}) {
    const Translation* e = entry(kAnyType, 0x10, cmd);
    // What p2 must point to depends on the command: 16 copies the bytes into a buffer, which the
    // caller must make large enough, and 17 stores only their count in a size_t.
    Work& w = fresh(G, 0, cmd == 16 ? static_cast<void*>(id) : &len);
    ASSERT_EQ(run_fixup(kStCtrlPre, e, &w), 1);
    // Plays the operation, which answers with a pointer to bytes it keeps. The post stage then
    // copies or measures them.
    ASSERT_EQ(TSRL_PARAM_set_octet_ptr(&slots_[0], stored, sizeof(stored)), 1);
    EXPECT_EQ(run_fixup(kStCtrlPost, e, &w), 1);
  }
  EXPECT_EQ(std::memcmp(id, "alice", 5), 0);
  EXPECT_EQ(len, 5u);
}

TEST_F(FixupTest, DhGroupsAndGenerationTypes) {
  const Translation* rfc = entry(28, 0x4, K + 3);
  Work& w = fresh(S, 2, nullptr);
  ASSERT_EQ(run_fixup(kStCtrlPre, rfc, &w), 1);
  // The expected name is looked up from the group table, so the test checks the conversion from
  // number to group and not a fixed spelling.
  EXPECT_STREQ(static_cast<const char*>(slots_[0].data),
               tsrl_ffc_named_group_get_name(tsrl_ffc_uid_to_dh_named_group(2)));
  w = fresh(S, 999, nullptr);
  EXPECT_EQ(run_fixup(kStCtrlPre, rfc, &w), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EVP_R_INVALID_VALUE);
  const Translation* type = entry(28, 0x2, K + 5);
  w = fresh(S, 2, nullptr);
  ASSERT_EQ(run_fixup(kStCtrlPre, type, &w), 1);
  EXPECT_STREQ(static_cast<const char*>(slots_[0].data), "fips186_4");
  // 9 has no name, as DhGenerationTypeNames shows, so nothing can be sent.
  w = fresh(S, 9, nullptr);
  EXPECT_EQ(run_fixup(kStCtrlPre, type, &w), 0);
}

TEST_F(FixupTest, DefaultStepRefusals) {
  ERR_clear_error();
  Work& w = fresh(S, 0, nullptr);
  // A null entry is what a failed search gives, so this is the answer for an unknown command.
  EXPECT_EQ(default_fixup_args(kStCtrlPre, nullptr, &w), -2);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EVP_R_COMMAND_NOT_SUPPORTED);
  const Translation* bits = entry(6, 0x4, K + 3);
  // The default step does not accept the cleanup stage quietly: it returns 0 and leaves an error.
  EXPECT_EQ(default_fixup_args(kStCtrlCleanup, bits, &w), 0);
  EXPECT_NE(ERR_peek_last_error(), 0u);
  // A big number may be set by command but not got.
  BIGNUM* e = BN_new();
  ASSERT_EQ(BN_set_word(e, 0x010203), 1);
  w = fresh(S, 0, e);
  const Translation* pub = entry(6, 0x4, K + 4);
  ASSERT_EQ(run_fixup(kStCtrlPre, pub, &w), 1);
  // 0x010203 needs 17 bits, so the shortest form takes three bytes.
  ASSERT_EQ(slots_[0].data_size, 3u);
  // Starting from null makes the call allocate a new number, which is freed separately from e.
  BIGNUM* back = nullptr;
  ASSERT_EQ(TSRL_PARAM_get_BN(&slots_[0], &back), 1);
  EXPECT_EQ(BN_get_word(back), 0x010203u);
  BN_free(back);
  BN_free(e);
}

// Commands and text controls on a context served by the toy key management.
TEST_F(PkeyTest, CommandsBecomeGenerationParameters) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(ctx_, "EC", "provider=alpha");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(EVP_PKEY_keygen_init(c), 1);
  // The command carries the curve as a number; the provider receives its name, as the group stored
  // in the key shows.
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(c, EVP_PKEY_EC, EVP_PKEY_OP_KEYGEN, K + 1, OBJ_sn2nid("secp384r1"),
                              nullptr),
            1);
  EVP_PKEY* pk = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen(c, &pk), 1);
  EXPECT_EQ(data(pk)->group, "secp384r1");
  EVP_PKEY_free(pk);
  // A non-null pointer would be taken as an existing key to fill, so it is cleared before
  // generating again.
  pk = nullptr;
  EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(c, "EC_PARAMGEN_CURVE", "g1"), 1);
  ASSERT_EQ(EVP_PKEY_keygen(c, &pk), 1);
  EXPECT_EQ(data(pk)->group, "g1");
  EVP_PKEY_free(pk);
  // The text control's own name, when no entry knows it, is tried as a parameter key.
  EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(c, "group", "g2"), 1);
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(c, "colour", "blue"), -2);
  EXPECT_EQ(last_reason(), EVP_R_COMMAND_NOT_SUPPORTED);
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(c, -1, -1, 4711, 0, nullptr), -2);
  EXPECT_EQ(last_reason(), EVP_R_COMMAND_NOT_SUPPORTED);
  // The key-generation bits are not advertised: the strict set refuses.
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(c, -1, EVP_PKEY_OP_KEYGEN, K + 2, 1, nullptr), -2);
  ERR_clear_error();
  EVP_PKEY_CTX_free(c);
}

struct Sent {
  std::vector<int> cmds;
  std::vector<std::string> data;
};
// The method callbacks are plain functions with no argument for test data, so their record has to
// be global.
Sent g_sent;

// Keeps one entry in each list per call, so the two stay in step. The bytes are copied because p2
// is only known to be good during the call; without a buffer or a positive length an empty string
// is stored.
int sent_ctrl(EVP_PKEY_CTX*, int cmd, int p1, void* p2) {
  g_sent.cmds.push_back(cmd);
  g_sent.data.emplace_back(p2 != nullptr && p1 > 0
                               ? std::string(static_cast<const char*>(p2), static_cast<size_t>(p1))
                               : std::string());
  return 1;
}
int sent_ctrl_str(EVP_PKEY_CTX*, const char*, const char*) { return 1; }
int sent_keygen_init(EVP_PKEY_CTX*) { return 1; }
// The tests need only the init step to succeed. Generation is never asked for, so it simply fails.
int sent_keygen(EVP_PKEY_CTX*, EVP_PKEY*) { return 0; }

// Parameters on a context served by a legacy method become its commands.
class ParamsToCommandsTest : public PkeyTest {
 protected:
  void SetUp() override {
    PkeyTest::SetUp();
    // The record outlives a test, so commands left from an earlier one are dropped here.
    g_sent = {};
    ASSERT_NE(meth_ = EVP_PKEY_meth_new(EVP_PKEY_X448, 0), nullptr);
    EVP_PKEY_meth_set_ctrl(meth_, sent_ctrl, sent_ctrl_str);
    EVP_PKEY_meth_set_keygen(meth_, sent_keygen_init, sent_keygen);
    // Registration has to come before the context is made, since the lookup by id has to find this
    // method.
    ASSERT_EQ(EVP_PKEY_meth_add0(meth_), 1);
    ASSERT_NE(c_ = EVP_PKEY_CTX_new_id(EVP_PKEY_X448, nullptr), nullptr);
    ASSERT_EQ(EVP_PKEY_keygen_init(c_), 1);
  }
  void TearDown() override {
    // The context uses the method, so it goes first. The method is then taken off the registered
    // list before it is freed, or the list would keep a dangling pointer.
    EVP_PKEY_CTX_free(c_);
    EVP_PKEY_meth_remove(meth_);
    EVP_PKEY_meth_free(meth_);
    ERR_clear_error();
    PkeyTest::TearDown();
  }
  // Both start as null because TearDown runs even when SetUp stops at a failed assertion.
  EVP_PKEY_METHOD* meth_ = nullptr;
  EVP_PKEY_CTX* c_ = nullptr;
};

TEST_F(ParamsToCommandsTest, ParametersAreSentAsCommands) {
  EXPECT_EQ(EVP_PKEY_CTX_set_params(c_, nullptr), 1);
  unsigned char key[] = {1, 2, 3};
  TSRL_PARAM priv[] = {TSRL_PARAM_construct_octet_string("priv", key, sizeof(key)),
                       TSRL_PARAM_construct_end()};
  EXPECT_EQ(EVP_PKEY_CTX_set_params(c_, priv), 1);
  // The list is exact, so it also shows that the null parameter list above succeeded without
  // sending a command.
  EXPECT_EQ(g_sent.cmds, (std::vector<int>{6}));
  // The length is given because these are raw bytes, not text.
  EXPECT_EQ(g_sent.data, (std::vector<std::string>{std::string("\x01\x02\x03", 3)}));
  // The group of X448 is its own name: no command is sent; another name is refused.
  char x448[] = "x448", x25519[] = "X25519";
  TSRL_PARAM group[] = {TSRL_PARAM_construct_utf8_string("group", x448, 0),
                        TSRL_PARAM_construct_end()};
  // The lower-case spelling is accepted for X448, so case does not matter in this comparison.
  EXPECT_EQ(EVP_PKEY_CTX_set_params(c_, group), 1);
  group[0] = TSRL_PARAM_construct_utf8_string("group", x25519, 0);
  EXPECT_EQ(EVP_PKEY_CTX_set_params(c_, group), 0);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  // The count is still the one from "priv": neither the accepted nor the refused group reached the
  // method.
  EXPECT_EQ(g_sent.cmds.size(), 1u);
  ERR_clear_error();
  int n = 1;
  TSRL_PARAM unknown[] = {TSRL_PARAM_construct_int("colour", &n), TSRL_PARAM_construct_end()};
  // An unknown name fails with 0 on this path, while the text control gives -2 for the same word.
  EXPECT_EQ(EVP_PKEY_CTX_set_params(c_, unknown), 0);
  EXPECT_EQ(last_reason(), EVP_R_COMMAND_NOT_SUPPORTED);
}

// The CEK algorithm set by parameter on a legacy DHX method reaches its command as an object
// the command takes over; one the command refuses is freed, not left behind (the opener's pool
// must be empty at close).
struct CekSeen {
  // The value cek_ctrl returns for the CEK command; the test sets it before each call.
  int result = 1;
  std::string text;
};
CekSeen g_cek;

int cek_ctrl(EVP_PKEY_CTX*, int cmd, int, void* p2) {
  if (cmd != K + 13) return 1;  // the DH KDF object identifier
  auto* obj = static_cast<ASN1_OBJECT*>(p2);
  char text[64] = {};
  if (obj != nullptr) (void)OBJ_obj2txt(text, sizeof(text), obj, 1);
  // The text is copied out before the object may be freed on the next line. On refusal the object
  // is left alone, because the caller still owns it and a second free would corrupt memory.
  g_cek.text = text;
  if (g_cek.result > 0) ASN1_OBJECT_free(obj);  // the method owns what it took
  return g_cek.result;
}
int cek_derive_init(EVP_PKEY_CTX*) { return 1; }
int cek_derive(EVP_PKEY_CTX*, unsigned char*, size_t*) { return 0; }

TEST_F(PkeyTest, CekObjectRefusedByTheCommandIsFreed) {
  EVP_PKEY_METHOD* meth = EVP_PKEY_meth_new(EVP_PKEY_DHX, 0);
  ASSERT_NE(meth, nullptr);
  EVP_PKEY_meth_set_ctrl(meth, cek_ctrl, sent_ctrl_str);
  EVP_PKEY_meth_set_derive(meth, cek_derive_init, cek_derive);
  ASSERT_EQ(EVP_PKEY_meth_add0(meth), 1);
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_DHX, nullptr);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(EVP_PKEY_derive_init(c), 1);
  char oid[] = "1.2.3.4.5";
  TSRL_PARAM cek[] = {TSRL_PARAM_construct_utf8_string("cekalg", oid, 0),
                      TSRL_PARAM_construct_end()};
  // One accepting result and two kinds of refusal. The parameter call reduces both 0 and -2 to 0.
  for (const int result : {1, 0, -2}) {
    SCOPED_TRACE(result);
    // Clearing the text on each pass keeps an earlier pass from hiding a command that was never
    // sent.
    g_cek = {result, ""};
    EXPECT_EQ(EVP_PKEY_CTX_set_params(c, cek), result > 0 ? 1 : 0);
    EXPECT_EQ(g_cek.text, "1.2.3.4.5");
  }
  EVP_PKEY_CTX_free(c);
  EVP_PKEY_meth_remove(meth);
  EVP_PKEY_meth_free(meth);
  ERR_clear_error();
}

}  // namespace
}  // namespace pkeytest
