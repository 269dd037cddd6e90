// TLS 1.3 KeyUpdates between our client and our server, each end in turn the one that receives
// them: several in a row, in every order of the two request values, keep both ends on the same
// keys, a long run of them without data moves both ends through fresh keys, and a requested
// update is answered while the request is read, before any data of ours.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "conn_pair.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"

namespace {

constexpr int kHandshake = 22;
constexpr int kMtKeyUpdate = 24;

// The KeyUpdates an end wrote and read, with their request byte: ">1" written, "<0" read.
void record(int write_p, int, int content_type, const void* buf, size_t len, SSL*, void* arg) {
  const auto* b = static_cast<const unsigned char*>(buf);
  if (content_type != kHandshake || len != 5 || b[0] != kMtKeyUpdate) return;
  *static_cast<std::string*>(arg) += (write_p ? ">" : "<") + std::to_string(b[4]) + " ";
}

// The secrets each connection put in the key log, by label; the callback has no argument.
std::map<const SSL*, std::map<std::string, std::vector<std::string>>> g_keylog;

void keylog(const SSL* s, const char* line) {
  std::istringstream in(line);
  std::string label, random, secret;
  in >> label >> random >> secret;
  g_keylog[s][label].push_back(secret);
}

class KeyUpdates : public tsrl::test::ConnPair {
 protected:
  void SetUp() override {
    ConnPair::SetUp();
    max_version(TLS1_3_VERSION);
    ASSERT_NO_FATAL_FAILURE(fresh_pair());
  }
  // A new connected pair whose KeyUpdates are recorded from here on.
  void fresh_pair() {
    ASSERT_NO_FATAL_FAILURE(connect_objects());
    ASSERT_TRUE(handshake()) << errors();
    for (SSL* s : {client_, server_}) {
      seen(s).clear();
      SSL_set_msg_callback(s, record);
      SSL_ctrl(s, SSL_CTRL_SET_MSG_CALLBACK_ARG, 0, &seen(s));
    }
  }
  std::string& seen(SSL* s) { return s == client_ ? client_seen_ : server_seen_; }
  // The sender writes a KeyUpdate of each type in turn, with no data between them.
  void send_updates(SSL* from, const std::vector<int>& types) {
    for (int type : types) {
      ASSERT_EQ(SSL_key_update(from, type), 1) << errors();
      ASSERT_EQ(SSL_do_handshake(from), 1) << errors();
    }
  }
  std::string client_seen_, server_seen_;
};

TEST_F(KeyUpdates, SeveralInARowKeepBothEndsOnTheSameKeys) {
  struct Case {
    std::vector<int> types;
    const char* receiver_sees;  // what the receiving end read and answered
  };
  const int req = SSL_KEY_UPDATE_REQUESTED;
  const int none = SSL_KEY_UPDATE_NOT_REQUESTED;
  const Case cases[] = {
      {{req, none}, "<1 >0 <0 "},
      {{req, req}, "<1 >0 <1 >0 "},
      {{none, req}, "<0 <1 >0 "},
      {{req, none, req, req}, "<1 >0 <0 <1 >0 <1 >0 "},
  };
  for (bool server_receives : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(server_receives ? "server" : "client") + " receives " +
                   c.receiver_sees);
      ASSERT_NO_FATAL_FAILURE(fresh_pair());
      SSL* from = server_receives ? client_ : server_;
      SSL* to = server_receives ? server_ : client_;
      ASSERT_NO_FATAL_FAILURE(send_updates(from, c.types));
      // The receiver reads the updates and then data under the sender's newest keys.
      ASSERT_EQ(SSL_write(from, "after", 5), 5) << errors();
      char buf[16];
      ASSERT_EQ(SSL_read(to, buf, sizeof(buf)), 5) << errors();
      EXPECT_EQ(std::string(buf, 5), "after");
      EXPECT_EQ(seen(to), c.receiver_sees);
      EXPECT_EQ(SSL_get_key_update_type(to), SSL_KEY_UPDATE_NONE);
      // And both directions go on.
      ASSERT_NO_FATAL_FAILURE(exchange("and on"));
    }
  }
}

// A peer may send any number of KeyUpdates without data between them (a peer with a key limit
// asks for one on every record it reads until our answer comes). Each is taken and answered,
// and each moves the keys on: the receiver's read secrets follow the sender's write secrets,
// every one of them new.
TEST_F(KeyUpdates, AHundredInARowWithoutDataAreEachApplied) {
  constexpr size_t kRun = 100;
  for (SSL_CTX* ctx : {sctx_, cctx_}) SSL_CTX_set_keylog_callback(ctx, keylog);
  for (bool server_receives : {false, true}) {
    SCOPED_TRACE(server_receives ? "server receives" : "client receives");
    g_keylog.clear();
    ASSERT_NO_FATAL_FAILURE(fresh_pair());
    SSL* from = server_receives ? client_ : server_;
    SSL* to = server_receives ? server_ : client_;
    ASSERT_NO_FATAL_FAILURE(send_updates(from, std::vector<int>(kRun, SSL_KEY_UPDATE_REQUESTED)));
    ASSERT_EQ(SSL_write(from, "after", 5), 5) << errors();
    char buf[16];
    ASSERT_EQ(SSL_read(to, buf, sizeof(buf)), 5) << errors();
    EXPECT_EQ(std::string(buf, 5), "after");
    std::string answered;
    for (size_t i = 0; i < kRun; ++i) answered += "<1 >0 ";
    EXPECT_EQ(seen(to), answered);
    // The sender reads the answers before the data, and both directions go on.
    ASSERT_NO_FATAL_FAILURE(exchange("and on"));

    const char* sender = server_receives ? "CLIENT" : "SERVER";
    const char* receiver = server_receives ? "SERVER" : "CLIENT";
    auto secrets = [](SSL* s, const char* side, const char* n) {
      return g_keylog[s][std::string(side) + "_TRAFFIC_SECRET_" + n];
    };
    const std::vector<std::string> sent = secrets(from, sender, "N");
    const std::vector<std::string> answers = secrets(to, receiver, "N");
    ASSERT_EQ(sent.size(), kRun);
    ASSERT_EQ(answers.size(), kRun);
    EXPECT_EQ(secrets(to, sender, "N"), sent);
    EXPECT_EQ(secrets(from, receiver, "N"), answers);
    std::set<std::string> all(sent.begin(), sent.end());
    all.insert(answers.begin(), answers.end());
    for (const char* side : {sender, receiver}) {
      ASSERT_EQ(secrets(from, side, "0").size(), 1u) << side;
      all.insert(secrets(from, side, "0")[0]);
    }
    EXPECT_EQ(all.size(), 2 * kRun + 2);
  }
}

// Our answer waits while a write of ours is blocked; the peer's next update comes while the
// answer is still owed, and is read after it goes out.
TEST_F(KeyUpdates, AnUpdateThatArrivesWhileOurAnswerIsOwedIsRead) {
  for (SSL* to : {client_, server_}) {
    SSL* from = to == client_ ? server_ : client_;
    SCOPED_TRACE(to == client_ ? "client receives" : "server receives");
    seen(to).clear();
    // Fill the way to the peer until a write of ours blocks.
    const std::string block(16384, 'b');
    int r = 0;
    int written = 0;
    for (int i = 0; i < 8 && (r = SSL_write(to, block.data(), 16384)) == 16384; ++i) ++written;
    ASSERT_EQ(r, -1);
    ASSERT_EQ(SSL_get_error(to, r), SSL_ERROR_WANT_WRITE);
    ASSERT_NO_FATAL_FAILURE(send_updates(from, {SSL_KEY_UPDATE_REQUESTED}));
    char buf[16384];
    r = SSL_read(to, buf, sizeof(buf));
    EXPECT_EQ(r, -1);
    EXPECT_EQ(seen(to), "<1 ");
    // The peer takes what we wrote, and our blocked write completes.
    for (int i = 0; i < written; ++i) ASSERT_EQ(SSL_read(from, buf, sizeof(buf)), 16384) << i;
    ASSERT_EQ(SSL_write(to, block.data(), 16384), 16384) << errors();
    ASSERT_EQ(SSL_read(from, buf, sizeof(buf)), 16384) << errors();
    ASSERT_NO_FATAL_FAILURE(send_updates(from, {SSL_KEY_UPDATE_NOT_REQUESTED}));
    ASSERT_EQ(SSL_write(from, "after", 5), 5) << errors();
    ASSERT_EQ(SSL_read(to, buf, sizeof(buf)), 5) << errors();
    EXPECT_EQ(std::string(buf, 5), "after");
    EXPECT_EQ(seen(to), "<1 >0 <0 ");
    ASSERT_NO_FATAL_FAILURE(exchange("and on"));
  }
}

// A peer that waits for our answer before it writes again gets it from our read alone.
TEST_F(KeyUpdates, ARequestIsAnsweredWhileItIsRead) {
  for (SSL* to : {client_, server_}) {
    SSL* from = to == client_ ? server_ : client_;
    SCOPED_TRACE(to == client_ ? "client answers" : "server answers");
    seen(to).clear();
    seen(from).clear();
    ASSERT_NO_FATAL_FAILURE(send_updates(from, {SSL_KEY_UPDATE_REQUESTED}));
    char buf[16];
    const int r = SSL_read(to, buf, sizeof(buf));
    EXPECT_EQ(r, -1);
    EXPECT_EQ(SSL_get_error(to, r), SSL_ERROR_WANT_READ);
    EXPECT_EQ(seen(to), "<1 >0 ");
    // The sender finds the answer without our writing anything else.
    EXPECT_EQ(SSL_read(from, buf, sizeof(buf)), -1);
    EXPECT_EQ(seen(from), ">1 <0 ");
    EXPECT_EQ(SSL_get_key_update_type(to), SSL_KEY_UPDATE_NONE);
    ASSERT_NO_FATAL_FAILURE(exchange("answered"));
  }
}

}  // namespace
