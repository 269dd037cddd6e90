// Sessions: the new session's defaults, the expiry arithmetic, the id setters and their limits,
// the owned byte and string fields, copies with and without the ticket, and ex-data slots.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "session_support.h"
#include "ssl/ssl_session.h"
#include "support/wipe_check.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace tsrl::test {
namespace {

// Checks the session object through its public calls and, in places, directly through its fields.
// Most tests hold the session in a SessionPtr; raw pointers appear where the reference count or
// the moment of the free is itself under test. The time calls take and return seconds, while the
// time, timeout and calc_timeout fields count nanoseconds, hence this factor. Setters give 1 on
// success and 0 on refusal, save SSL_SESSION_set_time_ex, which returns the time it stored.
constexpr uint64_t kNanos = 1000000000u;

class SessionTest : public OpenerTest {};

TEST_F(SessionTest, NewSessionDefaults) {
  // Read before the session exists, so its creation time must lie between this reading and a later
  // one.
  const time_t before = time(nullptr);
  SessionPtr s(SSL_SESSION_new());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SSL_SESSION_get_timeout(s.get()), 304);
  EXPECT_EQ(s->verify_result, 1);
  EXPECT_EQ(s->max_fragment_len_mode, 255);
  EXPECT_EQ(s->references, 1);
  EXPECT_GE(SSL_SESSION_get_time_ex(s.get()), before);
  // time() may read a coarser clock that lags by a tick.
  EXPECT_LE(SSL_SESSION_get_time_ex(s.get()), time(nullptr) + 1);
  // The expiry is stored beside its parts and is already valid on a new session: creation time
  // plus 304 seconds, in nanoseconds.
  EXPECT_EQ(s->calc_timeout, s->time + 304 * kNanos);
  EXPECT_EQ(SSL_SESSION_get_time(nullptr), 0);
  EXPECT_EQ(SSL_SESSION_get_time_ex(nullptr), 0);
  EXPECT_EQ(SSL_SESSION_get_timeout(nullptr), 0);
  EXPECT_EQ(SSL_SESSION_has_ticket(s.get()), 0);
  EXPECT_EQ(SSL_SESSION_is_resumable(s.get()), 0);
}

TEST_F(SessionTest, ExpiryArithmetic) {
  SessionPtr s(SSL_SESSION_new());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SSL_SESSION_set_time_ex(s.get(), 1000), 1000);
  EXPECT_EQ(SSL_SESSION_set_timeout(s.get(), 60), 1);
  EXPECT_EQ(s->time, 1000 * kNanos);
  // The expiry follows the setters without a separate call: 1000 s plus 60 s gives 1060 s.
  EXPECT_EQ(s->calc_timeout, 1060 * kNanos);
  EXPECT_EQ(SSL_SESSION_get_time(s.get()), 1000);
  EXPECT_EQ(SSL_SESSION_get_timeout(s.get()), 60);
  // Times are unsigned 32-bit second counts.
  EXPECT_EQ(SSL_SESSION_set_time_ex(s.get(), static_cast<time_t>(0xFFFFFFFFu)),
            static_cast<time_t>(0xFFFFFFFFu));
  // The largest 32-bit second count times 10^9 is about 4.3e18, which still fits an unsigned
  // 64-bit field.
  EXPECT_EQ(s->time, 0xFFFFFFFFull * kNanos);
  // A negative lifetime is refused and changes nothing.
  EXPECT_EQ(SSL_SESSION_set_timeout(s.get(), -1), 0);
  EXPECT_EQ(SSL_SESSION_get_timeout(s.get()), 60);
  EXPECT_EQ(SSL_SESSION_set_timeout(nullptr, 5), 0);
  EXPECT_EQ(SSL_SESSION_set_time_ex(nullptr, 5), 0);
  // A sum past the end of the clock never expires.
  s->time = UINT64_MAX - 10;
  // The fields are written directly here, so the recalculation must be called by hand. UINT64_MAX
  // - 10 + 11 would wrap to 0; the sum is held at UINT64_MAX instead.
  s->timeout = 11;
  ssl_session_calculate_timeout(s.get());
  EXPECT_EQ(s->calc_timeout, UINT64_MAX);
  // Lands exactly on UINT64_MAX without overflowing, the same value the clamp gives.
  s->timeout = 10;
  ssl_session_calculate_timeout(s.get());
  EXPECT_EQ(s->calc_timeout, UINT64_MAX);
  // One nanosecond less ends at UINT64_MAX - 1, so the clamp must not touch a sum that fits.
  s->timeout = 9;
  ssl_session_calculate_timeout(s.get());
  EXPECT_EQ(s->calc_timeout, UINT64_MAX - 1);
}

TEST_F(SessionTest, IdAndContextSetters) {
  SessionPtr s(SSL_SESSION_new());
  ASSERT_NE(s, nullptr);
  // One byte more than the 32 both setters accept. The bytes run from 1 to 33, all different, so a
  // shifted copy can be told apart.
  unsigned char id[33];
  for (int i = 0; i < 33; ++i) id[i] = static_cast<unsigned char>(i + 1);

  // The queue is emptied first, so the last error can only come from the refused call below.
  ERR_clear_error();
  EXPECT_EQ(SSL_SESSION_set1_id(s.get(), id, 33), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_SSL_SESSION_ID_TOO_LONG);
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_SSL);
  // A start value no check expects: the getter has to write the length, and the refused id must
  // have left it at 0.
  unsigned int len = 99;
  SSL_SESSION_get_id(s.get(), &len);
  EXPECT_EQ(len, 0u);

  EXPECT_EQ(SSL_SESSION_set1_id(s.get(), id, 32), 1);
  const unsigned char* got = SSL_SESSION_get_id(s.get(), &len);
  EXPECT_EQ(len, 32u);
  EXPECT_EQ(std::memcmp(got, id, 32), 0);
  // The session's own buffer as the source only changes the length.
  EXPECT_EQ(SSL_SESSION_set1_id(s.get(), s->session_id, 4), 1);
  got = SSL_SESSION_get_id(s.get(), &len);
  EXPECT_EQ(len, 4u);
  // All 32 bytes are compared although the length is now 4, because setting the id from its own
  // buffer must not disturb the bytes past the new end.
  EXPECT_EQ(std::memcmp(got, id, 32), 0);
  EXPECT_NE(SSL_SESSION_get_id(s.get(), nullptr), nullptr);

  ERR_clear_error();
  EXPECT_EQ(SSL_SESSION_set1_id_context(s.get(), id, 33), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_SSL_SESSION_ID_CONTEXT_TOO_LONG);
  // Starting at id + 1 gives bytes 2 to 33 against the session id's 1 to 32, so mixing up the two
  // buffers would fail.
  EXPECT_EQ(SSL_SESSION_set1_id_context(s.get(), id + 1, 32), 1);
  got = SSL_SESSION_get0_id_context(s.get(), &len);
  EXPECT_EQ(len, 32u);
  EXPECT_EQ(std::memcmp(got, id + 1, 32), 0);
}

TEST_F(SessionTest, Resumable) {
  struct Case {
    unsigned id_len;
    bool ticket;
    int not_resumable;
    int expected;
  };
  // Either an id or a ticket is enough, and neither gives 0. The not_resumable flag overrules
  // both: an id of length 4 gives 0 once it is set.
  const Case cases[] = {
      {0, false, 0, 0}, {1, false, 0, 1}, {0, true, 0, 1},
      {4, true, 0, 1},  {4, false, 1, 0}, {0, true, 1, 0},
  };
  for (const Case& c : cases) {
    SessionPtr s(SSL_SESSION_new());
    ASSERT_NE(s, nullptr);
    // Everything else a resumption needs is present.
    s->ssl_version = TLS1_2_VERSION;
    s->master_key_length = 48;
    s->cipher = cipher(0x0300C02F);
    unsigned char id[4] = {1, 2, 3, 4};
    // A length of 0 is a valid call and leaves the session without an id, which the ticket-only
    // cases rely on.
    ASSERT_EQ(SSL_SESSION_set1_id(s.get(), id, c.id_len), 1);
    if (c.ticket) set_ticket(s.get(), "tick");
    s->not_resumable = c.not_resumable;
    EXPECT_EQ(SSL_SESSION_is_resumable(s.get()), c.expected)
        << c.id_len << " " << c.ticket << " " << c.not_resumable;
  }
}

TEST_F(SessionTest, OwnedValues) {
  SessionPtr s(SSL_SESSION_new());
  ASSERT_NE(s, nullptr);
  const unsigned char h2[] = {'h', '2'};
  const unsigned char* data = nullptr;
  size_t len = 99;

  EXPECT_EQ(SSL_SESSION_set1_alpn_selected(s.get(), h2, 2), 1);
  SSL_SESSION_get0_alpn_selected(s.get(), &data, &len);
  ASSERT_EQ(len, 2u);
  EXPECT_EQ(std::memcmp(data, "h2", 2), 0);
  // The address must differ: the session holds its own copy and does not depend on the caller's
  // buffer.
  EXPECT_NE(data, h2);
  // Zero length, or no data, clears both fields.
  EXPECT_EQ(SSL_SESSION_set1_alpn_selected(s.get(), h2, 0), 1);
  SSL_SESSION_get0_alpn_selected(s.get(), &data, &len);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(SSL_SESSION_set1_alpn_selected(s.get(), h2, 2), 1);
  // A null pointer counts as no data even with a length of 2, so the length must be reset along
  // with the pointer.
  EXPECT_EQ(SSL_SESSION_set1_alpn_selected(s.get(), nullptr, 2), 1);
  EXPECT_EQ(s->alpn_selected, nullptr);
  EXPECT_EQ(s->alpn_selected_len, 0u);

  void* app = nullptr;
  EXPECT_EQ(SSL_SESSION_set1_ticket_appdata(s.get(), "appdata", 7), 1);
  EXPECT_EQ(SSL_SESSION_get0_ticket_appdata(s.get(), &app, &len), 1);
  ASSERT_EQ(len, 7u);
  EXPECT_EQ(std::memcmp(app, "appdata", 7), 0);
  EXPECT_EQ(SSL_SESSION_set1_ticket_appdata(s.get(), nullptr, 0), 1);
  // Reading absent data still succeeds; only the null pointer and zero length tell that nothing is
  // stored.
  EXPECT_EQ(SSL_SESSION_get0_ticket_appdata(s.get(), &app, &len), 1);
  EXPECT_EQ(app, nullptr);
  EXPECT_EQ(len, 0u);

  EXPECT_EQ(SSL_SESSION_get0_hostname(s.get()), nullptr);
  EXPECT_EQ(SSL_SESSION_set1_hostname(s.get(), "example.org"), 1);
  EXPECT_STREQ(SSL_SESSION_get0_hostname(s.get()), "example.org");
  EXPECT_EQ(SSL_SESSION_set1_hostname(s.get(), nullptr), 1);
  EXPECT_EQ(SSL_SESSION_get0_hostname(s.get()), nullptr);

  set_ticket(s.get(), "abc");
  EXPECT_EQ(SSL_SESSION_has_ticket(s.get()), 1);
  len = 0;
  // The data output may be null when the caller wants the length alone.
  SSL_SESSION_get0_ticket(s.get(), nullptr, &len);
  EXPECT_EQ(len, 3u);
  SSL_SESSION_get0_ticket(s.get(), &data, &len);
  EXPECT_EQ(std::memcmp(data, "abc", 3), 0);

  EXPECT_EQ(SSL_SESSION_set_protocol_version(s.get(), TLS1_3_VERSION), 1);
  EXPECT_EQ(SSL_SESSION_get_protocol_version(s.get()), TLS1_3_VERSION);
  EXPECT_EQ(SSL_SESSION_set_cipher(s.get(), cipher(0x03001301)), 1);
  EXPECT_EQ(SSL_SESSION_get0_cipher(s.get()), cipher(0x03001301));
  EXPECT_EQ(SSL_SESSION_set_max_early_data(s.get(), 16384), 1);
  EXPECT_EQ(SSL_SESSION_get_max_early_data(s.get()), 16384u);
  s->compress_meth = 7;
  EXPECT_EQ(SSL_SESSION_get_compress_id(s.get()), 7u);
  s->tick_lifetime_hint = 300;
  EXPECT_EQ(SSL_SESSION_get_ticket_lifetime_hint(s.get()), 300u);
}

TEST_F(SessionTest, ReferencesAndExData) {
  // Held by a raw pointer because the test drops each reference itself; an owning pointer would
  // free it once too often.
  SSL_SESSION* s = SSL_SESSION_new();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SSL_SESSION_up_ref(s), 1);
  EXPECT_EQ(s->references, 2);
  SSL_SESSION_free(s);
  // Reading s after a free is valid only because the second reference is still held.
  EXPECT_EQ(s->references, 1);
  const int idx =
      CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_SSL_SESSION, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_GE(idx, 0);
  int marker = 0;
  EXPECT_EQ(SSL_SESSION_get_ex_data(s, idx), nullptr);
  EXPECT_EQ(SSL_SESSION_set_ex_data(s, idx, &marker), 1);
  EXPECT_EQ(SSL_SESSION_get_ex_data(s, idx), &marker);
  SSL_SESSION_free(s);
  SSL_SESSION_free(nullptr);
}

TEST_F(SessionTest, CopiesAreDeepAndKeepTheTicketOnRequest) {
  X509Ptr peer(load_peer());
  ASSERT_NE(peer, nullptr);
  SessionPtr s(full_session(peer.get()));
  ASSERT_NE(s, nullptr);
  // Set so that the two kinds of copy can be told apart: SSL_SESSION_dup keeps the flag, while the
  // copy made without the ticket clears it.
  s->not_resumable = 1;
  const int idx =
      CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_SSL_SESSION, 0, nullptr, nullptr, nullptr, nullptr);
  int marker = 0;
  ASSERT_EQ(SSL_SESSION_set_ex_data(s.get(), idx, &marker), 1);

  SessionPtr copy(SSL_SESSION_dup(s.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->references, 1);
  EXPECT_EQ(copy->not_resumable, 1);
  // The certificate and its key are shared by pointer, not duplicated; the chain below is a new
  // stack with one entry.
  EXPECT_EQ(copy->peer, peer.get());
  EXPECT_EQ(copy->peer_rpk, s->peer_rpk);
  ASSERT_NE(copy->peer_chain, nullptr);
  EXPECT_EQ(TESSREL_sk_num(copy->peer_chain), 1);
  EXPECT_NE(copy->peer_chain, s->peer_chain);
  EXPECT_EQ(copy->owner, nullptr);
  EXPECT_EQ(SSL_SESSION_get_ex_data(copy.get(), idx), &marker);
  // Each string must be present, equal in text and at another address, or freeing one session
  // would leave the other with a dangling pointer.
  for (auto field : {&SSL_SESSION::hostname, &SSL_SESSION::psk_identity,
                     &SSL_SESSION::psk_identity_hint, &SSL_SESSION::srp_username}) {
    ASSERT_NE((*copy).*field, nullptr);
    EXPECT_NE((*copy).*field, (*s).*field);
    EXPECT_STREQ((*copy).*field, (*s).*field);
  }
  ASSERT_EQ(copy->ticklen, s->ticklen);
  EXPECT_NE(copy->tick, s->tick);
  EXPECT_EQ(std::memcmp(copy->tick, s->tick, s->ticklen), 0);
  EXPECT_EQ(copy->tick_lifetime_hint, 600u);
  EXPECT_NE(copy->alpn_selected, s->alpn_selected);
  EXPECT_EQ(copy->alpn_selected_len, s->alpn_selected_len);
  EXPECT_NE(copy->ticket_appdata, s->ticket_appdata);
  EXPECT_EQ(std::memcmp(copy->master_key, s->master_key, 48), 0);

  // The handshake's copy leaves the ticket out and may be resumed.
  SessionPtr bare(ssl_session_dup(s.get(), 0));
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->not_resumable, 0);
  EXPECT_EQ(bare->tick, nullptr);
  EXPECT_EQ(bare->ticklen, 0u);
  // The lifetime hint describes the ticket, so it goes with it; other values such as the hostname
  // are still copied.
  EXPECT_EQ(bare->tick_lifetime_hint, 0u);
  EXPECT_STREQ(bare->hostname, "peer.example");
}

TEST_F(SessionTest, FreeWipesTheSecrets) {
  WipeCheck wipe;
  SSL_SESSION* s = SSL_SESSION_new();
  ASSERT_NE(s, nullptr);
  std::vector<unsigned char> key(48);
  // Multiplying by an odd number keeps all 48 bytes different: the first is 0x9d, the second 0x9d
  // ^ 0x25 = 0xb8.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(0x9d ^ (i * 37));
  key = track_key(key);
  std::memcpy(s->master_key, key.data(), key.size());
  s->master_key_length = static_cast<uint32_t>(key.size());
  // Marking has to come while the session is alive and holds the key, and verifying after the
  // free.
  ASSERT_TRUE(wipe.mark(s));
  SSL_SESSION_free(s);
  EXPECT_TRUE(wipe.verify());
}

}  // namespace
}  // namespace tsrl::test
