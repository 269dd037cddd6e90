// The plain record method and the connection fixture over a BIO pair.
#include "record_fixture.h"

#include <algorithm>
#include <cstring>

#include "ssl/record/rlayer.h"
#include "ssl/statem/statem.h"
#include "tessrel/err.h"

namespace tsrl::test {

// Frames data as records without protecting it, and builds a connection whose far end a test
// drives by hand. The layer functions are gathered into one method table, which make_connection
// installs for the library to call. On a read, bytes go from the BIO into `in`, are cut into
// `held`, and leave by handle until release_record has taken back the body. On a write, framed
// records wait in `out` until the transport takes them, so a blocked write can resume. The layers
// share one PlainRecordState with the test, and make_connection has to run before the other
// connection helpers.
Bytes plain_record(uint8_t type, unsigned version, const Bytes& body) {
  Bytes r = {type, static_cast<unsigned char>(version >> 8), static_cast<unsigned char>(version),
             static_cast<unsigned char>(body.size() >> 8), static_cast<unsigned char>(body.size())};
  r.insert(r.end(), body.begin(), body.end());
  return r;
}

namespace {

using Layer = tsrl_record_layer_st;

// Cuts every complete record out of the bytes read so far.
void cut_records(Layer* rl) {
  for (;;) {
    if (rl->in.size() < 5) return;
    // The length is big-endian: bytes 0x01 0x02 give 258, so the record is complete once `in`
    // holds 263 bytes. Anything less stays in `in` until a later read adds to it.
    const size_t len = (size_t{rl->in[3]} << 8) | rl->in[4];
    if (rl->in.size() < 5 + len) return;
    PlainRecord rec{rl->in[0], (rl->in[1] << 8) | rl->in[2],
                    Bytes(rl->in.begin() + 5, rl->in.begin() + 5 + static_cast<long>(len))};
    rl->in.erase(rl->in.begin(), rl->in.begin() + 5 + static_cast<long>(len));
    // `left` starts as the whole body length and release_record counts it down. An empty record
    // starts at 0, so it still needs a release of length 0 to leave the list.
    rl->held.push_back({std::move(rec), len, false});
  }
}

bool has_unhanded(const Layer* rl) {
  return std::any_of(rl->held.begin(), rl->held.end(), [](const auto& h) { return !h.handed; });
}

// Writes what is waiting; success, retry or fatal.
int flush_out(Layer* rl) {
  while (!rl->out.empty()) {
    const int n = BIO_write(rl->bio, rl->out.data(), static_cast<int>(rl->out.size()));
    if (n <= 0) return BIO_should_retry(rl->bio) ? RLAYER_RET_RETRY : RLAYER_RET_FATAL;
    rl->out.erase(rl->out.begin(), rl->out.begin() + n);
  }
  return RLAYER_RET_SUCCESS;
}

int new_layer(TSRL_LIB_CTX*, const char*, int vers, int, int direction, int level, uint16_t,
              unsigned char*, size_t, unsigned char*, size_t, unsigned char*, size_t,
              unsigned char*, size_t, const EVP_CIPHER*, size_t, int, const EVP_MD*, COMP_METHOD*,
              const EVP_MD*, BIO*, BIO* transport, BIO*, BIO_ADDR*, BIO_ADDR*, const TSRL_PARAM*,
              const TSRL_PARAM*, const TSRL_DISPATCH*, void*, void* rlarg,
              TSRL_RECORD_LAYER** ret) {
  auto* state = static_cast<PlainRecordState*>(rlarg);
  state->made.push_back({direction, level, vers});
  *ret = new Layer{state, transport, vers, direction, {}, {}, {}, false};
  return RLAYER_RET_SUCCESS;
}

int free_layer(Layer* rl) {
  delete rl;
  return 1;
}

int unprocessed_read_pending(Layer* rl) { return !rl->in.empty(); }
int processed_read_pending(Layer* rl) { return has_unhanded(rl); }

size_t app_data_pending(Layer* rl) {
  size_t n = 0;
  for (const auto& h : rl->held)
    if (!h.handed && h.rec.type == 23) n += h.left;
  return n;
}

size_t get_max_records(Layer* rl, uint8_t, size_t, size_t, size_t*) {
  return rl->state->max_records;
}

int write_records(Layer* rl, TSRL_RECORD_TEMPLATE* templates, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const Bytes body(templates[i].buf, templates[i].buf + templates[i].buflen);
    const Bytes r = plain_record(templates[i].type, templates[i].version, body);
    // Appending behind leftover bytes keeps the stream in order. The whole batch is framed before
    // the flush, so a retry needs no templates.
    rl->out.insert(rl->out.end(), r.begin(), r.end());
  }
  return flush_out(rl);
}

int retry_write_records(Layer* rl) { return flush_out(rl); }

int read_record(Layer* rl, void** rechandle, int* rversion, uint8_t* type,
                const unsigned char** data, size_t* datalen, uint16_t*, unsigned char*) {
  // One transport read may bring part of a record or several records, so this repeats until one is
  // complete. The BIO is left alone while a cut record is still waiting.
  while (!has_unhanded(rl)) {
    unsigned char buf[512];
    const int n = BIO_read(rl->bio, buf, sizeof(buf));
    if (n <= 0) {
      if (BIO_should_retry(rl->bio)) return RLAYER_RET_RETRY;
      // A clean end of the transport, else a failed read (fatal, with the test's alert).
      if (rl->state->alert == -1 && BIO_eof(rl->bio)) return RLAYER_RET_EOF;
      return RLAYER_RET_FATAL;
    }
    rl->in.insert(rl->in.end(), buf, buf + n);
    cut_records(rl);
  }
  // Records go out in arrival order. The handle is the address of a list element, which stays
  // valid while other elements are added or erased; a growing vector would move them.
  for (auto& h : rl->held) {
    if (h.handed) continue;
    h.handed = true;
    *rechandle = &h;
    *rversion = h.rec.version;
    *type = h.rec.type;
    *data = h.rec.body.data();
    *datalen = h.rec.body.size();
    return RLAYER_RET_SUCCESS;
  }
  return RLAYER_RET_FATAL;
}

int release_record(Layer* rl, void* rechandle, size_t length) {
  for (auto it = rl->held.begin(); it != rl->held.end(); ++it) {
    if (&*it != rechandle) continue;
    // Checked before the subtraction because `left` is unsigned and would wrap. A 3-byte record
    // released by 1 and then by 2 goes to 2, then to 0, and is erased.
    if (length > it->left) return RLAYER_RET_FATAL;
    it->left -= length;
    if (it->left == 0) rl->held.erase(it);
    return RLAYER_RET_SUCCESS;
  }
  return RLAYER_RET_FATAL;
}

int get_alert_code(Layer* rl) { return rl->state->alert; }

int set1_bio(Layer* rl, BIO* bio) {
  rl->bio = bio;
  return 1;
}

int set_protocol_version(Layer* rl, int version) {
  rl->version = version;
  return 1;
}

void get_state(Layer*, const char** shortstr, const char** longstr) {
  if (shortstr != nullptr) *shortstr = "RH";
  if (longstr != nullptr) *longstr = "read header";
}

TSRL_RECORD_METHOD make_method() {
  TSRL_RECORD_METHOD m{};
  m.new_record_layer = new_layer;
  m.free = free_layer;
  m.unprocessed_read_pending = unprocessed_read_pending;
  m.processed_read_pending = processed_read_pending;
  m.app_data_pending = app_data_pending;
  m.get_max_records = get_max_records;
  m.write_records = write_records;
  m.retry_write_records = retry_write_records;
  m.read_record = read_record;
  m.release_record = release_record;
  m.get_alert_code = get_alert_code;
  m.set1_bio = set1_bio;
  m.set_protocol_version = set_protocol_version;
  m.get_state = get_state;
  return m;
}

const TSRL_RECORD_METHOD kPlainMethod = make_method();

}  // namespace

const TSRL_RECORD_METHOD& plain_record_method() { return kPlainMethod; }

void RecordTest::SetUp() { OpenerTest::SetUp(); }

void RecordTest::TearDown() {
  // The pointers are freed but not reset. A test that calls this halfway must null them itself, or
  // the framework's own call at the end would free them a second time.
  SSL_free(ssl_);
  BIO_free(peer_);
  SSL_CTX_free(ctx_);
  ERR_clear_error();
  OpenerTest::TearDown();
}

void RecordTest::make_connection(const SSL_METHOD* method, bool server, size_t pair_buffer,
                                 int fd) {
  ctx_ = SSL_CTX_new(method);
  ASSERT_NE(ctx_, nullptr);
  ssl_ = SSL_new(ctx_);
  ASSERT_NE(ssl_, nullptr);
  method_ = *method;
  ssl_->method = ssl_->defltmeth = &method_;
  if (fd >= 0) {
    ASSERT_EQ(SSL_set_fd(ssl_, fd), 1);
  } else {
    BIO* ours = nullptr;
    ASSERT_EQ(BIO_new_bio_pair(&ours, pair_buffer, &peer_, pair_buffer), 1);
    // The same BIO serves reads and writes and now belongs to the connection, which is why
    // TearDown frees only peer_.
    SSL_set_bio(ssl_, ours, ours);
  }
  tsrl_ssl_set_custom_record_layer(conn(), &plain_record_method(), &state_);
  if (server)
    SSL_set_accept_state(ssl_);
  else
    SSL_set_connect_state(ssl_);
  ASSERT_NE(conn()->rlayer.rrl, nullptr);
  ASSERT_NE(conn()->rlayer.wrl, nullptr);
}

void RecordTest::finish_handshake() {
  SSL_CONNECTION* s = conn();
  s->statem.state = FLOW_FINISHED;
  s->statem.hand_state = HS_OK;
  tsrl_statem_set_in_init(s, 0);
  s->s3.previous_client_finished_len = 12;
  s->s3.previous_server_finished_len = 12;
  // A version-flexible method has no single version to copy, so s->version keeps its value and the
  // test sets it where it matters.
  if (ssl_->method->version != TLS_ANY_VERSION) s->version = ssl_->method->version;
}

void RecordTest::feed(const Bytes& bytes) {
  ASSERT_EQ(BIO_write(peer_, bytes.data(), static_cast<int>(bytes.size())),
            static_cast<int>(bytes.size()));
}

Bytes RecordTest::sent() {
  Bytes out;
  unsigned char buf[1024];
  for (;;) {
    // Reading drains the pair: a second call returns only newer bytes, and the room gained lets a
    // blocked write move on.
    const int n = BIO_read(peer_, buf, sizeof(buf));
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

std::vector<PlainRecord> RecordTest::sent_records() {
  const Bytes all = sent();
  std::vector<PlainRecord> recs;
  size_t off = 0;
  while (off + 5 <= all.size()) {
    const size_t len = (size_t{all[off + 3]} << 8) | all[off + 4];
    EXPECT_LE(off + 5 + len, all.size()) << "a record is cut short";
    // EXPECT_LE does not stop the function, so this break is what keeps the copy below inside
    // `all`.
    if (off + 5 + len > all.size()) break;
    recs.push_back({all[off], (all[off + 1] << 8) | all[off + 2],
                    Bytes(all.begin() + static_cast<long>(off) + 5,
                          all.begin() + static_cast<long>(off + 5 + len))});
    off += 5 + len;
  }
  EXPECT_EQ(off, all.size()) << "bytes after the last record";
  return recs;
}

}  // namespace tsrl::test
