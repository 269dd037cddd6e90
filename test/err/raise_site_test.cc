// Errors raised inside a lambda carry the name of the function the lambda is in: the names
// worked out from both compilers' decorated names, and failures of public calls that the
// library raises from a local failure helper.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "err_test_util.h"
#include "internal/func_name.h"
#include "ssl/record/recordmethod.h"
#include "ssl/record/rlayer.h"
#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/params.h"
#include "tessrel/ssl.h"
#include "tessrel/x509.h"

namespace {

using tsrl::func_name::enclosing;
using tsrl::func_name::lambda_site;

struct Decorated {
  std::string_view pretty;
  std::string_view name;
};

// What g++ 12 and clang 14 give as __PRETTY_FUNCTION__ inside lambdas.
constexpr Decorated kDecorated[] = {
    {"int ns::S::m(int) const::<lambda(int)>", "m"},
    {"ns::S::make()::<lambda()>", "make"},
    {"ns::tf<double>(double)::<lambda(auto:1)> [with auto:1 = int]", "tf"},
    {"ns::{anonymous}::anon(int (*)(int))::<lambda()>::<lambda()>", "anon"},
    {"cfun(const char*)::<lambda()>", "cfun"},
    {"auto ns::S::m(int)::(anonymous class)::operator()(int) const", "m"},
    {"auto ns::tf(double)::(anonymous class)::operator()(auto) const [auto:1 = int]", "tf"},
    {"auto ns::(anonymous namespace)::anon(int (*)(int))::(anonymous class)::operator()()::"
     "(anonymous class)::operator()() const",
     "anon"},
    {"auto f(SSL *)::(lambda at ssl/x.cc:12:3)::operator()(int) const", "f"},
    // A lambda outside any function has no name to give.
    {"<lambda()>", ""},
    {"auto (anonymous class)::operator()() const", ""},
};

consteval bool all_decorated_names_read() {
  for (const Decorated& d : kDecorated)
    if (enclosing(d.pretty) != d.name) return false;
  return true;
}
static_assert(all_decorated_names_read());
// Outside lambdas, and in a class's own call operator, the name is __func__'s.
static_assert(lambda_site("m", "int ns::S::m(int) const").s[0] == '\0');
static_assert(lambda_site("operator()", "int ns::F::operator()(int) const").s[0] == '\0');

std::string name_in_lambda() {
  return [] { return std::string(TSRL_FUNC_NAME); }();
}

TEST(RaiseSiteName, ALambdaNamesTheFunctionItIsIn) {
  EXPECT_EQ(name_in_lambda(), "name_in_lambda");
  EXPECT_EQ([] { return [] { return std::string(TSRL_FUNC_NAME); }(); }(), "TestBody");
  EXPECT_STREQ(TSRL_FUNC_NAME, "TestBody");
}

class RaisedInALambda : public tsrl::test::ErrTest {};

struct Site {
  const char* call;
  std::function<void()> fail;
  int lib;
  const char* func;  // the function the raising lambda is in
};

TEST_F(RaisedInALambda, NamesTheEnclosingFunction) {
  const Site sites[] = {
      {"ASN1_get_object of a high tag with no octet after it",
       [] {
         const unsigned char der[] = {0x1f};
         const unsigned char* p = der;
         long len = 0;
         int tag = 0, cls = 0;
         EXPECT_EQ(ASN1_get_object(&p, &len, &tag, &cls, sizeof der), 0x80);
       },
       ERR_LIB_ASN1, "ASN1_get_object"},
      {"d2i_X509 of an INTEGER",
       [] {
         const unsigned char der[] = {0x02, 0x01, 0x00};
         const unsigned char* p = der;
         EXPECT_EQ(d2i_X509(nullptr, &p, sizeof der), nullptr);
       },
       ERR_LIB_ASN1, "check_tlen"},
      {"BIO_sendmmsg on a memory BIO",
       [] {
         BIO* b = BIO_new(BIO_s_mem());
         ASSERT_NE(b, nullptr);
         size_t done = 1;
         EXPECT_EQ(BIO_sendmmsg(b, nullptr, sizeof(BIO_MSG), 0, 0, &done), 0);
         EXPECT_EQ(done, 0u);
         BIO_free(b);
       },
       ERR_LIB_BIO, "mmsg_intern"},
      {"SSL_CTX_set_tlsext_use_srtp with an unknown profile",
       [] {
         SSL_CTX* ctx = SSL_CTX_new(TLS_method());
         ASSERT_NE(ctx, nullptr);
         ERR_clear_error();
         EXPECT_EQ(SSL_CTX_set_tlsext_use_srtp(ctx, "SRTP_NO_SUCH_PROFILE"), 1);
         SSL_CTX_free(ctx);
       },
       ERR_LIB_SSL, "ssl_ctx_make_profiles"},
      {"a stream record layer given its mode as text",
       [] {
         char text[] = "none";
         const TSRL_PARAM options[] = {TSRL_PARAM_construct_utf8_string(kRlParamMode, text, 0),
                                       TSRL_PARAM_construct_end()};
         TSRL_RECORD_LAYER* rl = nullptr;
         EXPECT_EQ(tls_record_method.new_record_layer(
                       nullptr, nullptr, TLS1_2_VERSION, 0, RLAYER_DIR_READ, RLAYER_LEVEL_NONE, 0,
                       nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, 0, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       options, nullptr, nullptr, nullptr, &rl),
                   RLAYER_RET_FATAL);
       },
       ERR_LIB_SSL, "tls_set_options"},
  };
  for (const Site& site : sites) {
    SCOPED_TRACE(site.call);
    ERR_clear_error();
    site.fail();
    // The oldest error of the library: a call the failing step made may have raised first.
    const char* func = nullptr;
    unsigned long e;
    while ((e = ERR_get_error_all(nullptr, nullptr, &func, nullptr, nullptr)) != 0 &&
           ERR_GET_LIB(e) != site.lib) {
    }
    ASSERT_NE(e, 0u);
    EXPECT_STREQ(func, site.func);
  }
  ERR_clear_error();
}

}  // namespace
