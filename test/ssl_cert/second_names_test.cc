// Functions the API knows by two names: both names lead to one function, and the names the
// interface list gives reach it through their slots, with the behaviour of the function.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>

#include "host/loader.h"
#include "ssl_cert/cert_support.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/ssl.h"
#include "tessrel/x509.h"

namespace {

// Checks that the API's paired names resolve to one address, and that calls made by slot number
// through the host interface agree with direct calls. The fixture takes the interface from the
// opener and reads two certificates whose subjects supply the CA names. Slot calls go through
// slot(), and cn_at() turns a returned list into text that can be compared. The CA list test works
// on one context and one connection throughout, and its steps must keep their order because each
// reads the state the last one left.
template <typename F>
const void* address(F* f) {
  // Function pointers do not convert to const void* implicitly. Dropping the type lets functions
  // of different signatures share one array, where only their addresses are compared.
  return reinterpret_cast<const void*>(f);
}

// Two CA certificates certtool made: their subjects are the names the lists hold.
class SecondNames : public tsrl::test::SslCertTest {
 protected:
  void SetUp() override {
    SslCertTest::SetUp();
    a_ = opener().main();
    ca1_ = tsrl::test::read_cert("root.pem");
    ca2_ = tsrl::test::read_cert("inter.pem");
    ASSERT_NE(ca1_, nullptr);
    ASSERT_NE(ca2_, nullptr);
    cn1_ = cn_of(X509_get_subject_name(ca1_));
    cn2_ = cn_of(X509_get_subject_name(ca2_));
    // Equal names would make the list checks meaningless, since they tell the context's list from
    // the connection's by name. Two unreadable names also stop here, as both come back empty.
    ASSERT_NE(cn1_, cn2_);
  }
  void TearDown() override {
    X509_free(ca1_);
    X509_free(ca2_);
    SslCertTest::TearDown();
  }
  // A is deduced from the arguments, so callers cast them to the declared parameter types. A bare
  // nullptr, for instance, would be deduced as std::nullptr_t rather than as a pointer to a list.
  template <typename R, typename... A>
  R slot(uint32_t n, A... args) {
    EXPECT_NE(a_->vectors[n], nullptr) << "slot " << n << " is empty";
    return host::call_slot<R>(a_, n, args...);
  }
  // A result of zero or below gives the empty string, so a missing common name and an empty one
  // look the same to the caller.
  static std::string cn_of(const X509_NAME* nm) {
    char buf[128] = {};
    return X509_NAME_get_text_by_NID(nm, NID_commonName, buf, sizeof buf) > 0 ? buf : "";
  }
  // The common name of entry i of a name list, or "" when there is none.
  static std::string cn_at(const TESSREL_STACK* names, int i) {
    // A missing list yields text that fails the comparison instead of a crash inside the test.
    if (names == nullptr || i >= TESSREL_sk_num(names)) return "";
    return cn_of(static_cast<const X509_NAME*>(TESSREL_sk_value(names, i)));
  }

  host::Interface* a_ = nullptr;
  // The fixture owns both certificates until TearDown, so anything a test stores beyond a call
  // needs its own copy.
  X509* ca1_ = nullptr;
  X509* ca2_ = nullptr;
  std::string cn1_, cn2_;
};

TEST_F(SecondNames, EachPairIsOneFunction) {
  // Equal behaviour is not enough here: a second function that merely forwarded to the first would
  // have an address of its own and fail.
  const std::pair<const void*, const void*> pairs[] = {
      {address(SSL_client_hello_get_extension), address(SSL_client_hello_get0_ext)},
      {address(SSL_get_shared_sigalg), address(SSL_get_shared_sigalgs)},
      {address(SSL_get_peer_sigalg), address(SSL_get_sigalgs)},
      {address(SSL_get_own_signature_nid), address(SSL_get_signature_type_nid)},
      {address(SSL_get_peer_signature_nid), address(SSL_get_peer_signature_type_nid)},
      {address(SSL_get_ex_data_X509_STORE_CTX_idx), address(SSL_get_verify_ex_index)},
      {address(SSL_CTX_get0_CA_list), address(SSL_CTX_get0_ca_names)},
      {address(SSL_CTX_get_client_CA_list), address(SSL_CTX_get_client_ca_names)},
      {address(SSL_get0_CA_list), address(SSL_get0_ca_names)},
      {address(SSL_get_client_CA_list), address(SSL_get_client_ca_names)},
      {address(SSL_get0_peer_CA_list), address(SSL_get0_peer_ca_names)},
      {address(SSL_CTX_set0_CA_list), address(SSL_CTX_set0_ca_names)},
      {address(SSL_CTX_set_client_CA_list), address(SSL_CTX_set_client_ca_names)},
      {address(SSL_set0_CA_list), address(SSL_set0_ca_names)},
      {address(SSL_set_client_CA_list), address(SSL_set_client_ca_names)},
      {address(SSL_CTX_add1_to_CA_list), address(SSL_CTX_add1_ca_name)},
      {address(SSL_CTX_add_client_CA), address(SSL_CTX_add_client_ca_name)},
      {address(SSL_add1_to_CA_list), address(SSL_add1_ca_name)},
      {address(SSL_add_client_CA), address(SSL_add_client_ca_name)},
  };
  // The index identifies the failing pair, as raw addresses would say little: 0 is the ClientHello
  // lookup, 6 the context's CA list getter.
  for (size_t i = 0; i < std::size(pairs); ++i) EXPECT_EQ(pairs[i].first, pairs[i].second) << i;
}

// Without a handshake nothing is shared, sent or chosen, whichever name asks.
TEST_F(SecondNames, SignatureQueriesUnderBothNames) {
  // -1 is a marker: both signature queries must return 0 and leave it untouched, which is checked
  // after them.
  int nid = -1;
  EXPECT_EQ(SSL_get_own_signature_nid(ssl_, &nid), 0);
  EXPECT_EQ(SSL_get_peer_signature_nid(ssl_, &nid), 0);
  EXPECT_EQ(SSL_get_shared_sigalg(ssl_, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(SSL_get_peer_sigalg(ssl_, -1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(nid, -1);
  const unsigned char* p = nullptr;
  // 7 is a marker too, showing that a failed lookup does not write the length.
  size_t len = 7;
  EXPECT_EQ(SSL_client_hello_get_extension(ssl_, 0, &p, &len), 0);  // no ClientHello held
  EXPECT_EQ(len, 7u);
}

TEST_F(SecondNames, VerificationIndexThroughItsSlot) {
  constexpr uint32_t kVerifyIndex = 1551;
  // The first answer is kept so that the direct call and a second slot call can be held against
  // it. An index allocated afresh on each call would differ.
  const int idx = slot<int>(kVerifyIndex);
  EXPECT_GE(idx, 0);
  EXPECT_EQ(idx, SSL_get_verify_ex_index());
  EXPECT_EQ(slot<int>(kVerifyIndex), idx);  // registered once
}

TEST_F(SecondNames, CaNameListsThroughTheirSlots) {
  // The numbers fall into two groups that reach separate lists: 1510 to 1515 handle client CA
  // names, 4944 to 4950 the certificate_authorities names, including the peer's.
  constexpr uint32_t kSetClientCaList = 1510, kCtxSetClientCaList = 1511, kGetClientCaList = 1512,
                     kCtxGetClientCaList = 1513, kAddClientCa = 1514, kCtxAddClientCa = 1515,
                     kAdd1ToCaList = 4944, kSet0CaList = 4945, kCtxSet0CaList = 4946,
                     kGet0CaList = 4947, kGet0PeerCaList = 4948, kCtxAdd1ToCaList = 4949,
                     kCtxGet0CaList = 4950;
  // Client CA names: the context's, then the connection's own, which a server sends.
  EXPECT_EQ(slot<int>(kCtxAddClientCa, ctx_, ca1_), 1);
  EXPECT_EQ(cn_at(slot<TESSREL_STACK*>(kCtxGetClientCaList, static_cast<const SSL_CTX*>(ctx_)), 0),
            cn1_);
  // The role is set before the connection's list is read, because on a client this getter answers
  // with the names the server sent.
  SSL_set_accept_state(ssl_);
  EXPECT_EQ(cn_at(slot<TESSREL_STACK*>(kGetClientCaList, static_cast<const SSL*>(ssl_)), 0), cn1_);
  // The first addition starts a list of the connection's own. Entry 0 is then cn2_, so the
  // context's cn1_ was not copied in ahead of it.
  EXPECT_EQ(slot<int>(kAddClientCa, ssl_, ca2_), 1);
  EXPECT_EQ(cn_at(slot<TESSREL_STACK*>(kGetClientCaList, static_cast<const SSL*>(ssl_)), 0), cn2_);
  EXPECT_EQ(slot<int>(kAddClientCa, ssl_, static_cast<X509*>(nullptr)), 0);
  // Replacing a list frees the old one with its names.
  TESSREL_STACK* fresh = TESSREL_sk_new_null();
  ASSERT_NE(fresh, nullptr);
  // The subject name belongs to the certificate, while the list frees its names. Without the copy,
  // the name would be freed again with ca1_ in TearDown.
  ASSERT_GT(TESSREL_sk_push(fresh, X509_NAME_dup(X509_get_subject_name(ca1_))), 0);
  // Ownership of fresh passes to the connection, so the test does not free it. The pointer
  // comparison that follows shows the list itself was kept, not a copy.
  slot<void>(kSetClientCaList, ssl_, fresh);
  EXPECT_EQ(SSL_get_client_ca_names(ssl_), fresh);
  slot<void>(kCtxSetClientCaList, ctx_, TESSREL_sk_new_null());
  EXPECT_EQ(TESSREL_sk_num(SSL_CTX_get_client_ca_names(ctx_)), 0);

  // The names of certificate_authorities: a connection without its own answers with the
  // context's.
  EXPECT_EQ(slot<int>(kCtxAdd1ToCaList, ctx_, static_cast<const X509*>(ca2_)), 1);
  EXPECT_EQ(cn_at(slot<TESSREL_STACK*>(kCtxGet0CaList, static_cast<const SSL_CTX*>(ctx_)), 0),
            cn2_);
  // Pointers are compared, not names: without a list of its own, the connection hands out the
  // context's list object.
  EXPECT_EQ(slot<TESSREL_STACK*>(kGet0CaList, static_cast<const SSL*>(ssl_)),
            SSL_CTX_get0_ca_names(ctx_));
  EXPECT_EQ(slot<int>(kAdd1ToCaList, ssl_, static_cast<const X509*>(ca1_)), 1);
  TESSREL_STACK* own = slot<TESSREL_STACK*>(kGet0CaList, static_cast<const SSL*>(ssl_));
  EXPECT_NE(own, SSL_CTX_get0_ca_names(ctx_));
  EXPECT_EQ(cn_at(own, 0), cn1_);
  // Null drops the connection's list and brings the context's back into view. The pointer in own
  // must not be used from here on.
  slot<void>(kSet0CaList, ssl_, static_cast<TESSREL_STACK*>(nullptr));
  EXPECT_EQ(slot<TESSREL_STACK*>(kGet0CaList, static_cast<const SSL*>(ssl_)),
            SSL_CTX_get0_ca_names(ctx_));
  // The context's list is cleared last, since the fallback check before it would prove nothing if
  // both sides were null.
  slot<void>(kCtxSet0CaList, ctx_, static_cast<TESSREL_STACK*>(nullptr));
  EXPECT_EQ(SSL_CTX_get0_ca_names(ctx_), nullptr);
  // Nothing came from a peer.
  EXPECT_EQ(slot<TESSREL_STACK*>(kGet0PeerCaList, static_cast<const SSL*>(ssl_)), nullptr);
}

}  // namespace
