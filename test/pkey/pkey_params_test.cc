// Settings on a context: generation parameters and their strict form, the cached identifier,
// and controls routed to a legacy method.
#include <cstring>
#include <string>
#include <vector>

#include "pkey_fixture.h"

namespace pkeytest {
namespace {

// Follows a setting from the public call to where it lands: a provider's key generation, the
// identifier fields of the context itself, or the callbacks of a legacy method. The legacy tests
// share g_ctrls, where the callbacks log what they receive and from which rec_ctrl takes its
// answer; the fixture resets it for each test. Ordinary controls need an operation to be started
// first. The identifier does not: it waits in the context until evp_pkey_ctx_use_cached_data
// passes it on.
TEST_F(PkeyTest, GenerationParametersReachTheKeymgmt) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(ctx_, "EC", "provider=alpha");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(EVP_PKEY_keygen_init(c), 1);
  const TSRL_PARAM* settable = EVP_PKEY_CTX_settable_params(c);
  ASSERT_NE(settable, nullptr);
  EXPECT_NE(TSRL_PARAM_locate_const(settable, "group"), nullptr);
  EXPECT_EQ(EVP_PKEY_CTX_gettable_params(c), nullptr);
  // The parameters point at these buffers and do not hold the text, so the buffers must live until
  // the calls that read them are done.
  char g2[] = "g2", g3[] = "g3";
  int bits = 8;
  // One key the key management does not advertise refuses the whole array.
  TSRL_PARAM mixed[] = {TSRL_PARAM_construct_utf8_string("group", g3, 0),
                        TSRL_PARAM_construct_int("bits", &bits), TSRL_PARAM_construct_end()};
  EXPECT_EQ(evp_pkey_ctx_set_params_strict(c, mixed), -2);
  TSRL_PARAM good[] = {TSRL_PARAM_construct_utf8_string("group", g2, 0),
                       TSRL_PARAM_construct_end()};
  EXPECT_EQ(evp_pkey_ctx_set_params_strict(c, good), 1);
  // A null context gives 0 here, not the -2 that stands for an unadvertised key.
  EXPECT_EQ(evp_pkey_ctx_set_params_strict(nullptr, good), 0);
  EVP_PKEY* pk = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen(c, &pk), 1);
  // The group of the accepted array shows up in the generated key, so the strict form delivers as
  // well as checks.
  EXPECT_EQ(data(pk)->group, "g2");
  // The key management answers no generation gets.
  int n = 0;
  TSRL_PARAM get[] = {TSRL_PARAM_construct_int("bits", &n), TSRL_PARAM_construct_end()};
  // The same request fails in two ways: the plain get reports 0, the strict one finds that "bits"
  // is not advertised and reports -2.
  EXPECT_EQ(EVP_PKEY_CTX_get_params(c, get), 0);
  EXPECT_EQ(evp_pkey_ctx_get_params_strict(c, get), -2);
  EVP_PKEY_free(pk);
  EVP_PKEY_CTX_free(c);
}

TEST_F(PkeyTest, IdentifierIsCachedWithoutAnOperation) {
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(ctx_, "EC", "provider=alpha");
  ASSERT_NE(c, nullptr);
  const unsigned char id[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(EVP_PKEY_CTX_set1_id(c, id, sizeof(id)), 1);
  ASSERT_TRUE(c->dist_id_set);
  EXPECT_EQ(c->dist_id_len, sizeof(id));
  EXPECT_EQ(std::memcmp(c->dist_id, id, sizeof(id)), 0);
  // The identifier came by the numeric control, so no text name is recorded with it; the text form
  // below does record one.
  EXPECT_EQ(c->dist_id_name, nullptr);
  EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(c, "distid", "abc"), 1);
  EXPECT_EQ(c->dist_id_len, 4u);  // with its terminator
  EXPECT_STREQ(reinterpret_cast<char*>(c->dist_id), "abc");
  EXPECT_STREQ(c->dist_id_name, "distid");
  // Any other control needs an operation.
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(c, -1, -1, 1, 0, nullptr), -1);
  EXPECT_EQ(last_reason(), EVP_R_NO_OPERATION_SET);
  // Of another key type: refused.
  ERR_clear_error();
  // Command 15 is the identifier control, accepted above on this context. Only the key type
  // differs here, RSA against the context's EC, and that alone gets it refused.
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(c, EVP_PKEY_RSA, -1, 15, 1, const_cast<unsigned char*>(id)), -1);
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(nullptr, -1, -1, 15, 0, nullptr), -2);
  EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(nullptr, "distid", "x"), -2);
  ERR_clear_error();
  EVP_PKEY_CTX_free(c);
}

// A legacy method's controls, recorded.
struct Ctrls {
  // cmds, p1s and data grow together in rec_ctrl, so one index describes one call in all three.
  // Text controls go to strs and leave no entry here.
  std::vector<int> cmds;
  std::vector<int> p1s;
  std::vector<std::string> data;
  std::vector<std::string> strs;
  // What rec_ctrl returns. A test sets it to -2 to act as a method that does not know the command.
  int answer = 1;
};
Ctrls g_ctrls;

// p1 is taken as the byte count of p2, and p2 is read only if it is set and p1 is positive.
// Command 4242 with 7 and a null pointer is therefore logged with empty data.
int rec_ctrl(EVP_PKEY_CTX*, int cmd, int p1, void* p2) {
  g_ctrls.cmds.push_back(cmd);
  g_ctrls.p1s.push_back(p1);
  g_ctrls.data.emplace_back(p2 != nullptr && p1 > 0
                                ? std::string(static_cast<const char*>(p2), static_cast<size_t>(p1))
                                : std::string());
  return g_ctrls.answer;
}
int rec_ctrl_str(EVP_PKEY_CTX*, const char* name, const char* value) {
  g_ctrls.strs.push_back(std::string(name) + "=" + value);
  return 1;
}
int keygen_init(EVP_PKEY_CTX*) { return 1; }
int keygen(EVP_PKEY_CTX*, EVP_PKEY*) { return 0; }

class LegacyCtrlTest : public PkeyTest {
 protected:
  void SetUp() override {
    PkeyTest::SetUp();
    // Assigning a fresh value also puts answer back to 1, in case an earlier test stopped while it
    // was -2.
    g_ctrls = {};
    meth_ = EVP_PKEY_meth_new(EVP_PKEY_X448, 0);
    ASSERT_NE(meth_, nullptr);
    EVP_PKEY_meth_set_ctrl(meth_, rec_ctrl, rec_ctrl_str);
    EVP_PKEY_meth_set_keygen(meth_, keygen_init, keygen);
    ASSERT_EQ(EVP_PKEY_meth_add0(meth_), 1);
    // The context is created last, because the lookup by type can find only a registered method.
    ASSERT_NE(c_ = EVP_PKEY_CTX_new_id(EVP_PKEY_X448, nullptr), nullptr);
  }
  void TearDown() override {
    // The context refers to the method and goes first; the method then leaves the registry before
    // its memory is released.
    EVP_PKEY_CTX_free(c_);
    EVP_PKEY_meth_remove(meth_);
    EVP_PKEY_meth_free(meth_);
    PkeyTest::TearDown();
  }
  EVP_PKEY_METHOD* meth_ = nullptr;
  EVP_PKEY_CTX* c_ = nullptr;
};

TEST_F(LegacyCtrlTest, ControlsReachTheMethod) {
  ASSERT_EQ(EVP_PKEY_keygen_init(c_), 1);
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(c_, -1, EVP_PKEY_OP_KEYGEN, 4242, 7, nullptr), 1);
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(c_, EVP_PKEY_X25519, -1, 4242, 7, nullptr), -1);  // other type
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(c_, -1, EVP_PKEY_OP_SIGN, 4242, 7, nullptr), -1);
  EXPECT_EQ(last_reason(), EVP_R_INVALID_OPERATION);
  // The method's own -2 is passed back to the caller, with a reason added to the queue. The call
  // did reach the method, so 4243 is in the log.
  g_ctrls.answer = -2;
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(c_, -1, -1, 4243, 0, nullptr), -2);
  EXPECT_EQ(last_reason(), EVP_R_COMMAND_NOT_SUPPORTED);
  g_ctrls.answer = 1;
  const unsigned char key[] = {'k', 'e', 'y'};
  EXPECT_EQ(EVP_PKEY_CTX_set_mac_key(c_, key, 3), 1);
  // Hex text is decoded before delivery: "0102" arrives as two bytes with a length of 2.
  EXPECT_EQ(EVP_PKEY_CTX_hex2ctrl(c_, 77, "0102"), 1);
  EXPECT_EQ(EVP_PKEY_CTX_hex2ctrl(c_, 77, "012"), 0);  // odd digits do not decode
  // The text arrives with length 4, without its terminator, unlike the "distid" text, which is
  // stored with it.
  EXPECT_EQ(EVP_PKEY_CTX_str2ctrl(c_, 78, "text"), 1);
  EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(c_, "mode", "fast"), 1);
  // Of the nine calls, five reach rec_ctrl, 6 being the MAC key command. The wrong type, the wrong
  // operation and the odd hex text are stopped earlier, and "mode" goes to the text callback.
  EXPECT_EQ(g_ctrls.cmds, (std::vector<int>{4242, 4243, 6, 77, 78}));
  EXPECT_EQ(g_ctrls.data, (std::vector<std::string>{"", "", "key", "\x01\x02", "text"}));
  EXPECT_EQ(g_ctrls.strs, (std::vector<std::string>{"mode=fast"}));
  ERR_clear_error();
}

TEST_F(LegacyCtrlTest, CachedIdentifierIsPassedOnAndReapplied) {
  const unsigned char id[] = {9, 8, 7};
  EXPECT_EQ(EVP_PKEY_CTX_set1_id(c_, id, sizeof(id)), 1);
  EXPECT_TRUE(g_ctrls.cmds.empty());  // only cached: no operation
  ASSERT_EQ(EVP_PKEY_keygen_init(c_), 1);
  // Starting the operation sends nothing by itself; this call delivers the three stored bytes.
  // With the operation running, the next set1_id needs no such step and its two bytes go straight
  // through.
  EXPECT_EQ(evp_pkey_ctx_use_cached_data(c_), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set1_id(c_, id, 2), 1);  // stored and passed on at once
  EXPECT_EQ(g_ctrls.cmds, (std::vector<int>{15, 15}));
  EXPECT_EQ(g_ctrls.data, (std::vector<std::string>{"\x09\x08\x07", "\x09\x08"}));
}

TEST_F(LegacyCtrlTest, DigestTextControlNamesADigest) {
  ASSERT_EQ(EVP_PKEY_keygen_init(c_), 1);
  ERR_clear_error();
  // The digest name is looked up before anything is sent, so an unknown one fails with 0 and its
  // own reason, and rec_ctrl is not called.
  EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(c_, "digest", "NO-SUCH-DIGEST"), 0);
  EXPECT_EQ(last_reason(), EVP_R_INVALID_DIGEST);
  ERR_clear_error();
  EXPECT_TRUE(g_ctrls.cmds.empty());
}

TEST_F(PkeyTest, MacKeyComesFromTheDefaultProvider) {
  const unsigned char key[16] = {};
  ERR_clear_error();
  EVP_PKEY* pk = EVP_PKEY_new_mac_key(EVP_PKEY_HMAC, nullptr, key, sizeof(key));
  ASSERT_NE(pk, nullptr);
  EXPECT_TRUE(EVP_PKEY_is_a(pk, "HMAC"));
  EVP_PKEY_free(pk);
  EXPECT_EQ(EVP_PKEY_CTX_set_mac_key(nullptr, key, 1), -2);
  ERR_clear_error();
}

}  // namespace
}  // namespace pkeytest
