// The BIO pair: two source/sink BIOs joined back to back. Each end owns a ring buffer that holds
// what was written to it until its peer reads it. Besides reads and writes it offers views into
// the rings that copy nothing, the size of the read the peer is waiting for, and a write-side
// shutdown that gives the reader end of data.
#include <algorithm>
#include <climits>
#include <cstring>

#include "crypto/bio/bio_local.h"
#include "internal/err_raise.h"
#include "internal/mem.h"

namespace {

// Room for one TLS record.
constexpr size_t kDefaultSize = 17 * 1024;

struct BIO_PAIR_HALF {
  BIO* peer;       // the other end; null when not paired
  int32_t closed;  // 1 after a write-side shutdown of this end
  size_t len;      // bytes written here, not yet read by the peer
  size_t offset;   // position of the first of them
  size_t size;     // ring size
  char* buf;       // the ring, allocated when the pair is made
  size_t request;  // bytes the peer tried and failed to read from this end
};

BIO_PAIR_HALF* half_of(BIO* b) { return static_cast<BIO_PAIR_HALF*>(b->ptr); }

// Consumes n bytes from the front of a ring.
void ring_consume(BIO_PAIR_HALF* h, size_t n) {
  h->len -= n;
  if (h->len == 0) {
    h->offset = 0;
  } else {
    h->offset += n;
    if (h->offset == h->size) h->offset = 0;
  }
}

// Where the next byte written to a ring goes.
size_t write_position(const BIO_PAIR_HALF* h) {
  size_t at = h->offset + h->len;
  if (at >= h->size) at -= h->size;
  return at;
}

int bio_new(BIO* bio) {
  auto* h = static_cast<BIO_PAIR_HALF*>(TSRL_zalloc(sizeof(BIO_PAIR_HALF)));
  if (h == nullptr) return 0;
  h->size = kDefaultSize;
  bio->ptr = h;
  return 1;
}

// Unpairs both ends; what either held is dropped.
void bio_destroy_pair(BIO* bio) {
  BIO_PAIR_HALF* b = half_of(bio);
  if (b == nullptr || b->peer == nullptr) return;
  BIO* peer_bio = b->peer;
  BIO_PAIR_HALF* peer = half_of(peer_bio);
  peer->peer = nullptr;
  peer_bio->init = 0;
  peer->len = peer->offset = 0;
  b->peer = nullptr;
  bio->init = 0;
  b->len = b->offset = 0;
}

int bio_free(BIO* bio) {
  if (bio == nullptr) return 0;
  BIO_PAIR_HALF* b = half_of(bio);
  if (b == nullptr) return 1;
  bio_destroy_pair(bio);
  TSRL_free(b->buf);
  TSRL_free(b);
  bio->ptr = nullptr;
  return 1;
}

int bio_read(BIO* bio, char* buf, int size) {
  tsrl::bio::clear_retry_flags(bio);
  if (!bio->init) return 0;
  BIO_PAIR_HALF* peer = half_of(half_of(bio)->peer);
  peer->request = 0;
  if (buf == nullptr || size == 0) return 0;
  if (peer->len == 0) {
    if (peer->closed) return 0;  // end of data
    tsrl::bio::set_retry_read(bio);
    peer->request = std::min(static_cast<size_t>(size), peer->size);
    return -1;
  }
  const size_t n = std::min(static_cast<size_t>(size), peer->len);
  size_t rest = n;
  while (rest > 0) {
    const size_t chunk = std::min(rest, peer->size - peer->offset);
    std::memcpy(buf, peer->buf + peer->offset, chunk);
    ring_consume(peer, chunk);
    buf += chunk;
    rest -= chunk;
  }
  return static_cast<int>(n);
}

int bio_write(BIO* bio, const char* buf, int num) {
  tsrl::bio::clear_retry_flags(bio);
  if (!bio->init || buf == nullptr || num <= 0) return 0;
  BIO_PAIR_HALF* b = half_of(bio);
  b->request = 0;
  if (b->closed) return TSRL_FAIL(-1, ERR_LIB_BIO, BIO_R_BROKEN_PIPE);
  if (b->len == b->size) {
    tsrl::bio::set_retry_write(bio);
    return -1;
  }
  const size_t n = std::min(static_cast<size_t>(num), b->size - b->len);
  size_t rest = n;
  while (rest > 0) {
    const size_t at = write_position(b);
    const size_t chunk = std::min(rest, b->size - at);
    std::memcpy(b->buf + at, buf, chunk);
    b->len += chunk;
    buf += chunk;
    rest -= chunk;
  }
  return static_cast<int>(n);
}

int bio_puts(BIO* bio, const char* str) {
  return bio_write(bio, str, static_cast<int>(std::strlen(str)));
}

// The readable bytes up to the end of the ring (never wrapping), and their address.
long bio_nread0(BIO* bio, char** buf) {
  tsrl::bio::clear_retry_flags(bio);
  if (!bio->init) return 0;
  BIO_PAIR_HALF* peer = half_of(half_of(bio)->peer);
  peer->request = 0;
  if (peer->len == 0) {
    // As a one-byte read: end of data when closed, else a retry with a request of 1.
    char dummy;
    return bio_read(bio, &dummy, 1);
  }
  const size_t n = std::min(peer->len, peer->size - peer->offset);
  if (buf != nullptr) *buf = peer->buf + peer->offset;
  return static_cast<long>(n);
}

long bio_nread(BIO* bio, char** buf, long num) {
  const size_t want = num < 0 ? static_cast<size_t>(INT_MAX) : static_cast<size_t>(num);
  const long available = bio_nread0(bio, buf);
  if (available <= 0) return available;
  const size_t n = std::min(want, static_cast<size_t>(available));
  if (n > 0) ring_consume(half_of(half_of(bio)->peer), n);
  return static_cast<long>(n);
}

// The free bytes from the write position to the end of the ring (never wrapping).
long bio_nwrite0(BIO* bio, char** buf) {
  tsrl::bio::clear_retry_flags(bio);
  if (!bio->init) return 0;
  BIO_PAIR_HALF* b = half_of(bio);
  b->request = 0;
  if (b->closed) return TSRL_FAIL(-1, ERR_LIB_BIO, BIO_R_BROKEN_PIPE);
  if (b->len == b->size) {
    tsrl::bio::set_retry_write(bio);
    return -1;
  }
  const size_t at = write_position(b);
  const size_t n = std::min(b->size - b->len, b->size - at);
  if (buf != nullptr) *buf = b->buf + at;
  return static_cast<long>(n);
}

long bio_nwrite(BIO* bio, char** buf, long num) {
  const size_t want = num < 0 ? static_cast<size_t>(INT_MAX) : static_cast<size_t>(num);
  const long space = bio_nwrite0(bio, buf);
  if (space <= 0) return space;
  const size_t n = std::min(want, static_cast<size_t>(space));
  half_of(bio)->len += n;
  return static_cast<long>(n);
}

int bio_make_pair(BIO* bio1, BIO* bio2) {
  if (bio2 == nullptr) return TSRL_FAIL(0, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  BIO_PAIR_HALF* b1 = half_of(bio1);
  BIO_PAIR_HALF* b2 = half_of(bio2);
  if (b1->peer != nullptr || b2->peer != nullptr) return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_IN_USE);
  for (BIO_PAIR_HALF* h : {b1, b2}) {
    if (h->buf == nullptr) {
      h->buf = static_cast<char*>(TSRL_malloc(h->size));
      if (h->buf == nullptr) return 0;
      h->len = h->offset = 0;
    }
  }
  b1->peer = bio2;
  b2->peer = bio1;
  b1->closed = b2->closed = 0;
  b1->request = b2->request = 0;
  bio1->init = bio2->init = 1;
  return 1;
}

long bio_ctrl(BIO* bio, int cmd, long num, void* ptr) {
  BIO_PAIR_HALF* b = half_of(bio);
  switch (cmd) {
    case BIO_C_SET_WRITE_BUF_SIZE:
      if (b->peer != nullptr) return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_IN_USE);
      if (num == 0) return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_INVALID_ARGUMENT);
      if (static_cast<size_t>(num) != b->size) {
        TSRL_free(b->buf);
        b->buf = nullptr;
        b->size = static_cast<size_t>(num);
      }
      return 1;
    case BIO_C_GET_WRITE_BUF_SIZE:
      return static_cast<long>(b->size);
    case BIO_C_MAKE_BIO_PAIR:
      return bio_make_pair(bio, static_cast<BIO*>(ptr));
    case BIO_C_DESTROY_BIO_PAIR:
      bio_destroy_pair(bio);
      return 1;
    case BIO_C_GET_WRITE_GUARANTEE:
      // What a write can take now.
      return (b->peer == nullptr || b->closed) ? 0 : static_cast<long>(b->size - b->len);
    case BIO_C_GET_READ_REQUEST:
      return static_cast<long>(b->request);
    case BIO_C_RESET_READ_REQUEST:
      b->request = 0;
      return 1;
    case BIO_C_SHUTDOWN_WR:
      b->closed = 1;
      return 1;
    case BIO_C_NREAD0:
      return bio_nread0(bio, static_cast<char**>(ptr));
    case BIO_C_NREAD:
      return bio_nread(bio, static_cast<char**>(ptr), num);
    case BIO_C_NWRITE0:
      return bio_nwrite0(bio, static_cast<char**>(ptr));
    case BIO_C_NWRITE:
      return bio_nwrite(bio, static_cast<char**>(ptr), num);
    case BIO_CTRL_RESET:
      if (b->buf != nullptr) b->len = b->offset = 0;
      return 0;
    case BIO_CTRL_GET_CLOSE:
      return bio->shutdown;
    case BIO_CTRL_SET_CLOSE:
      bio->shutdown = static_cast<int32_t>(num);
      return 1;
    case BIO_CTRL_PENDING:
      return b->peer == nullptr ? 0 : static_cast<long>(half_of(b->peer)->len);
    case BIO_CTRL_WPENDING:
      return b->buf == nullptr ? 0 : static_cast<long>(b->len);
    case BIO_CTRL_DUP: {
      // The duplicate has no peer, so it is not ready for data whatever init it was given.
      auto* dup = static_cast<BIO*>(ptr);
      half_of(dup)->size = b->size;
      dup->init = 0;
      return 1;
    }
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF: {
      if (b->peer == nullptr) return 1;
      const BIO_PAIR_HALF* peer = half_of(b->peer);
      return peer->len == 0 && peer->closed;
    }
    default:
      return 0;
  }
}

constexpr BIO_METHOD kPairMethod = {
    BIO_TYPE_BIO, "BIO pair", bwrite_conv, bio_write, bread_conv, bio_read, bio_puts,
    nullptr,      bio_ctrl,   bio_new,     bio_free,  nullptr,    nullptr,  nullptr,
};

}  // namespace

extern "C" {

const BIO_METHOD* BIO_s_bio(void) { return &kPairMethod; }

int BIO_new_bio_pair(BIO** bio1_p, size_t writebuf1, BIO** bio2_p, size_t writebuf2) {
  if (bio1_p == nullptr || bio2_p == nullptr)
    return TSRL_FAIL(0, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  BIO* bio1 = BIO_new(BIO_s_bio());
  BIO* bio2 = bio1 == nullptr ? nullptr : BIO_new(BIO_s_bio());
  bool ok = bio1 != nullptr && bio2 != nullptr;
  if (ok && writebuf1 != 0) ok = BIO_set_write_buf_size(bio1, static_cast<long>(writebuf1)) > 0;
  if (ok && writebuf2 != 0) ok = BIO_set_write_buf_size(bio2, static_cast<long>(writebuf2)) > 0;
  if (ok) ok = BIO_make_bio_pair(bio1, bio2) > 0;
  if (!ok) {
    BIO_free(bio1);
    BIO_free(bio2);
    bio1 = bio2 = nullptr;
  }
  *bio1_p = bio1;
  *bio2_p = bio2;
  return ok ? 1 : 0;
}

size_t BIO_ctrl_get_write_guarantee(BIO* bio) {
  return static_cast<size_t>(BIO_ctrl(bio, BIO_C_GET_WRITE_GUARANTEE, 0, nullptr));
}

size_t BIO_ctrl_get_read_request(BIO* bio) {
  return static_cast<size_t>(BIO_ctrl(bio, BIO_C_GET_READ_REQUEST, 0, nullptr));
}

int BIO_ctrl_reset_read_request(BIO* bio) {
  return BIO_ctrl(bio, BIO_C_RESET_READ_REQUEST, 0, nullptr) != 0;
}

int BIO_nread0(BIO* bio, char** buf) {
  if (!bio->init) return TSRL_FAIL(-2, ERR_LIB_BIO, BIO_R_UNINITIALIZED);
  const long ret = BIO_ctrl(bio, BIO_C_NREAD0, 0, buf);
  return ret > INT_MAX ? INT_MAX : static_cast<int>(ret);
}

int BIO_nread(BIO* bio, char** buf, int num) {
  if (!bio->init) return TSRL_FAIL(-2, ERR_LIB_BIO, BIO_R_UNINITIALIZED);
  const int ret = static_cast<int>(BIO_ctrl(bio, BIO_C_NREAD, num, buf));
  if (ret > 0) bio->num_read += static_cast<uint64_t>(ret);
  return ret;
}

int BIO_nwrite0(BIO* bio, char** buf) {
  if (!bio->init) return TSRL_FAIL(-2, ERR_LIB_BIO, BIO_R_UNINITIALIZED);
  const long ret = BIO_ctrl(bio, BIO_C_NWRITE0, 0, buf);
  return ret > INT_MAX ? INT_MAX : static_cast<int>(ret);
}

int BIO_nwrite(BIO* bio, char** buf, int num) {
  if (!bio->init) return TSRL_FAIL(-2, ERR_LIB_BIO, BIO_R_UNINITIALIZED);
  const int ret = static_cast<int>(BIO_ctrl(bio, BIO_C_NWRITE, num, buf));
  if (ret > 0) bio->num_write += static_cast<uint64_t>(ret);
  return ret;
}

}  // extern "C"
