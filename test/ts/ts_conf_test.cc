// The authority's section of a configuration file, read from a file: the keys a TSA needs, the
// lists, the yes/no keys, and the errors that name the section and key.
#include <gtest/gtest.h>

#include <string>

#include "support/peer_tool.h"
#include "ts/ts_fixture.h"

namespace tsrl::test::ts {
namespace {

// Each test writes its section body to a file in dir_, parses it into conf_ and applies keys from
// there to ctx_ through the TS_CONF_set_ calls.
class TsConfTest : public OpenerTest {
 protected:
  // Members would otherwise live until the fixture's destructor, which runs after TearDown, so
  // both objects are released by hand before the base class tears down.
  void TearDown() override {
    conf_.reset();
    ctx_.reset();
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  // Loads a configuration whose "tsa" section points at section "my_tsa", holding body.
  void load(const std::string& body) {
    // The body lands directly under the "my_tsa" header, so callers pass plain key lines, and an
    // empty body gives a section that exists but has no keys.
    const std::string text = "[ tsa ]\ndefault_tsa = my_tsa\n\n[ my_tsa ]\n" + body;
    const std::string path = dir_.write("tsa.cnf", text);
    // Both objects are replaced on each call, so a test that loads several bodies in a loop
    // carries no setting from one case into the next.
    conf_.reset(NCONF_new(nullptr));
    ctx_.reset(TS_RESP_CTX_new());
    ASSERT_TRUE(conf_ && ctx_);
    // On a parse failure the assertion prints this line number of the generated file.
    long eline = 0;
    ASSERT_EQ(NCONF_load(conf_.get(), path.c_str(), &eline), 1) << eline;
  }

  TempDir dir_;
  TsPtr<CONF> conf_;
  TsPtr<TS_RESP_CTX> ctx_;
};

// Applies a section with nearly every key set, expects each call to succeed without queuing an
// error, and then sends a request through the context to show that the values took effect.
TEST_F(TsConfTest, FullSectionConfiguresTheAuthority) {
  load("signer_cert = " + data_path("tsa.pem") + "\ncerts = " + data_path("ca.pem") +
       "\nsigner_key = " + data_path("tsa.key") +
       "\nsigner_digest = sha256\ndefault_policy = 1.3.6.1.4.1.99.1\n"
       "other_policies = 1.3.6.1.4.1.99.2, 1.3.6.1.4.1.99.3\ndigests = sha256, sha384\n"
       "accuracy = secs:1, millisecs:500, microsecs:100\nclock_precision_digits = 3\n"
       "ordering = yes\ntsa_name = yes\ness_cert_id_chain = no\n"
       "crypto_device = builtin\nserial = /nonexistent/tsaserial\n");
  // With no name given, the section comes from default_tsa under "tsa"; DefaultsOfOptionalKeys
  // covers the case where a name is passed in.
  const char* section = TS_CONF_get_tsa_section(conf_.get(), nullptr);
  ASSERT_NE(section, nullptr);
  EXPECT_STREQ(section, "my_tsa");
  TS_RESP_CTX* c = ctx_.get();
  // The null arguments in these calls stand for an override that is not given, so the values come
  // from the section.
  EXPECT_EQ(TS_CONF_set_crypto_device(conf_.get(), section, nullptr), 1);
  EXPECT_EQ(TS_CONF_set_signer_cert(conf_.get(), section, nullptr, c), 1);
  EXPECT_EQ(TS_CONF_set_certs(conf_.get(), section, nullptr, c), 1);
  EXPECT_EQ(TS_CONF_set_signer_key(conf_.get(), section, nullptr, nullptr, c), 1);
  EXPECT_EQ(TS_CONF_set_signer_digest(conf_.get(), section, nullptr, c), 1);
  EXPECT_EQ(TS_CONF_set_def_policy(conf_.get(), section, nullptr, c), 1);
  EXPECT_EQ(TS_CONF_set_policies(conf_.get(), section, c), 1);
  EXPECT_EQ(TS_CONF_set_digests(conf_.get(), section, c), 1);
  EXPECT_EQ(TS_CONF_set_accuracy(conf_.get(), section, c), 1);
  EXPECT_EQ(TS_CONF_set_clock_precision_digits(conf_.get(), section, c), 1);
  EXPECT_EQ(TS_CONF_set_ordering(conf_.get(), section, c), 1);
  EXPECT_EQ(TS_CONF_set_tsa_name(conf_.get(), section, c), 1);
  EXPECT_EQ(TS_CONF_set_ess_cert_id_chain(conf_.get(), section, c), 1);
  // The section has no key for this setting, so the call succeeds on its default. The serial key
  // is the reverse: it is in the section, but TS_CONF_set_serial is not called.
  EXPECT_EQ(TS_CONF_set_ess_cert_id_digest(conf_.get(), section, c), 1);
  EXPECT_EQ(drain_errors(), std::vector<std::string>{});

  // A request under a listed policy with a SHA-384 imprint is accepted by these settings: the
  // refusal comes only from the extension it carries.
  TsPtr<TS_REQ> req = request(0, true, "1.3.6.1.4.1.99.3");
  TsPtr<TS_MSG_IMPRINT> m(TS_MSG_IMPRINT_new());
  X509_ALGOR* alg = X509_ALGOR_new();
  X509_ALGOR_set0(alg, OBJ_nid2obj(NID_sha384), V_ASN1_UNDEF, nullptr);
  ASSERT_EQ(TS_MSG_IMPRINT_set_algo(m.get(), alg), 1);
  X509_ALGOR_free(alg);
  // 48 bytes is the length of a SHA-384 digest. The length has to fit the algorithm set above; the
  // content can stay zero because a time-stamp request carries only a hash, with no message to
  // compare it to.
  unsigned char digest[48] = {};
  ASSERT_EQ(TS_MSG_IMPRINT_set_msg(m.get(), digest, 48), 1);
  ASSERT_EQ(TS_REQ_set_msg_imprint(req.get(), m.get()), 1);
  TsPtr<ASN1_STRING> value(ASN1_OCTET_STRING_new());
  TsPtr<ASN1_OBJECT> oid(OBJ_txt2obj("1.3.6.1.4.1.99.7", 1));
  X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, oid.get(), 0, value.get());
  ASSERT_EQ(TS_REQ_add_ext(req.get(), ext, -1), 1);
  X509_EXTENSION_free(ext);
  TsPtr<BIO> in = request_bio(req.get());
  TsPtr<TS_RESP> rsp(TS_RESP_create_response(c, in.get()));
  ASSERT_TRUE(rsp);
  TsPtr<BIO> mem(BIO_new(BIO_s_mem()));
  TS_STATUS_INFO_print_bio(mem.get(), TS_RESP_get_status_info(rsp.get()));
  // The description is what proves the settings: an unlisted policy or digest would be refused
  // with a different text, as the cases in RefusalsCarryTheirTextAndBit show.
  EXPECT_EQ(mem_text(mem.get()),
            "Status: Rejected.\nStatus description: Unsupported extension.\n"
            "Failure info: the requested extension is not supported by the TSA\n");
}

TEST_F(TsConfTest, ErrorsNameSectionAndKey) {
  struct Case {
    const char* body;
    // Lambdas without captures convert to this one pointer type, which lets setters with different
    // parameter lists share a table.
    int (*call)(CONF*, TS_RESP_CTX*);
    int reason;
    const char* data;
  };
  // A missing key and a bad value give different reasons: no digests line is "cannot find", while
  // an empty one is "bad value". The numeric rows sit just past a limit, 1000 where 999 is the
  // largest millisecond value and 7 where 6 digits are the most. Only yes and no count for
  // ordering, so "true" fails. When a certificate or key file cannot be loaded, the last error
  // carries no section and key text.
  const Case cases[] = {
      {"", [](CONF* f, TS_RESP_CTX* c) { return TS_CONF_set_digests(f, "my_tsa", c); },
       TS_R_CANNOT_FIND_CONFIG_VARIABLE, "my_tsa::digests"},
      {"digests =\n", [](CONF* f, TS_RESP_CTX* c) { return TS_CONF_set_digests(f, "my_tsa", c); },
       TS_R_VAR_BAD_VALUE, "my_tsa::digests"},
      {"digests = sha256, nosuchdigest\n",
       [](CONF* f, TS_RESP_CTX* c) { return TS_CONF_set_digests(f, "my_tsa", c); },
       TS_R_VAR_BAD_VALUE, "my_tsa::digests"},
      {"accuracy = secs:1, hours:2\n",
       [](CONF* f, TS_RESP_CTX* c) { return TS_CONF_set_accuracy(f, "my_tsa", c); },
       TS_R_VAR_BAD_VALUE, "my_tsa::accuracy"},
      {"accuracy = millisecs:1000\n",
       [](CONF* f, TS_RESP_CTX* c) { return TS_CONF_set_accuracy(f, "my_tsa", c); },
       TS_R_VAR_BAD_VALUE, "my_tsa::accuracy"},
      {"clock_precision_digits = 7\n",
       [](CONF* f, TS_RESP_CTX* c) { return TS_CONF_set_clock_precision_digits(f, "my_tsa", c); },
       TS_R_VAR_BAD_VALUE, "my_tsa::clock_precision_digits"},
      {"ordering = true\n",
       [](CONF* f, TS_RESP_CTX* c) { return TS_CONF_set_ordering(f, "my_tsa", c); },
       TS_R_VAR_BAD_VALUE, "my_tsa::ordering"},
      {"default_policy = not.a.policy\n",
       [](CONF* f, TS_RESP_CTX* c) { return TS_CONF_set_def_policy(f, "my_tsa", nullptr, c); },
       TS_R_VAR_BAD_VALUE, "my_tsa::default_policy"},
      {"", [](CONF* f, TS_RESP_CTX* c) { return TS_CONF_set_serial(f, "my_tsa", nullptr, c); },
       TS_R_CANNOT_FIND_CONFIG_VARIABLE, "my_tsa::serial"},
      {"signer_cert = /nonexistent/tsa.pem\n",
       [](CONF* f, TS_RESP_CTX* c) { return TS_CONF_set_signer_cert(f, "my_tsa", nullptr, c); },
       TS_R_CANNOT_LOAD_CERT, ""},
      {"signer_key = /nonexistent/tsa.key\n",
       [](CONF* f, TS_RESP_CTX* c) {
         return TS_CONF_set_signer_key(f, "my_tsa", nullptr, nullptr, c);
       },
       TS_R_CANNOT_LOAD_KEY, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    load(c.body);
    EXPECT_EQ(c.call(conf_.get(), ctx_.get()), 0);
    // Peeking leaves the entry in the queue for last_error_data, which reads the same one. The
    // queue is cleared afterwards so that the next case cannot pass on an old error.
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), c.reason);
    EXPECT_EQ(last_error_data(), c.data);
    ERR_clear_error();
  }
}

// The section exists but is empty, so each call below meets an absent key. All of them must return
// 1 and leave the error queue empty, unlike digests and serial, which fail when absent.
TEST_F(TsConfTest, DefaultsOfOptionalKeys) {
  load("");
  TS_RESP_CTX* c = ctx_.get();
  // The braced list needs one common function type; the crypto device and certs calls take an
  // extra argument and so stand apart.
  for (auto call :
       {TS_CONF_set_policies, TS_CONF_set_accuracy, TS_CONF_set_ordering, TS_CONF_set_tsa_name,
        TS_CONF_set_ess_cert_id_chain, TS_CONF_set_ess_cert_id_digest})
    EXPECT_EQ(call(conf_.get(), "my_tsa", c), 1);
  EXPECT_EQ(TS_CONF_set_clock_precision_digits(conf_.get(), "my_tsa", c), 1);
  EXPECT_EQ(TS_CONF_set_crypto_device(conf_.get(), "my_tsa", nullptr), 1);
  EXPECT_EQ(TS_CONF_set_certs(conf_.get(), "my_tsa", nullptr, c), 1);
  EXPECT_EQ(drain_errors(), std::vector<std::string>{});

  // Without the "tsa" section's default the look-up fails naming it.
  conf_.reset(NCONF_new(nullptr));
  // The new configuration was never loaded and has no sections at all, which is why a name passed
  // by the caller, as in the last check, must come back without a look-up.
  EXPECT_EQ(TS_CONF_get_tsa_section(conf_.get(), nullptr), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), TS_R_CANNOT_FIND_CONFIG_VARIABLE);
  EXPECT_EQ(last_error_data(), "tsa::default_tsa");
  EXPECT_STREQ(TS_CONF_get_tsa_section(conf_.get(), "given"), "given");
}

TEST_F(TsConfTest, LoadCertsKeepsFileOrder) {
  const std::string both = read_file(data_path("tsa.pem")) + read_file(data_path("ca.pem"));
  // The deleter frees the certificates together with the stack, so an early exit through an
  // assertion releases both.
  std::unique_ptr<TESSREL_STACK, void (*)(TESSREL_STACK*)> certs(
      TS_CONF_load_certs(dir_.write("both.pem", both).c_str()), [](TESSREL_STACK* s) {
        TESSREL_sk_pop_free(s, [](void* x) { X509_free(static_cast<X509*>(x)); });
      });
  ASSERT_TRUE(certs);
  ASSERT_EQ(TESSREL_sk_num(certs.get()), 2);
  TsPtr<X509> tsa = load_cert("tsa.pem");
  // X509_cmp gives 0 for equal certificates. tsa.pem was written first, so it has to be entry 0.
  EXPECT_EQ(X509_cmp(static_cast<X509*>(TESSREL_sk_value(certs.get(), 0)), tsa.get()), 0);
}

}  // namespace
}  // namespace tsrl::test::ts
