// Datagram pairs and the datagram memory BIO: datagrams with their addresses in ring buffers,
// one per read, never merged or split.
#include <cstring>

#include "crypto/bio/bio_local.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/threads.h"

namespace {

// Keeps datagrams as records of a 36-byte header and a body in a byte ring, and serves both the
// pair and the single memory BIO with the same write and read steps. A writer fills the ring in
// its own PairData; read_side picks the ring to read, which for a pair is the other half's. A half
// has no ring until make_pair allocates both and links them, while a memory BIO has one from
// creation. write_step and read_step expect the lock of the ring they touch to be held, and return
// a negated reason code on failure.
constexpr size_t kHeaderLen = 36;
constexpr size_t kDefaultMtu = 1472;
constexpr size_t kDefaultBufLen = 9 * (kHeaderLen + kDefaultMtu);
constexpr size_t kMinBufLen = 1024;

// count tells a full ring from an empty one, since head and tail are equal in both. A null start
// means there is no ring, which the write and read steps test for.
struct Ring {
  unsigned char* start;
  size_t len;
  size_t count;
  size_t idx[2];  // head (next write), tail (next read)
};

// rbuf holds what this BIO wrote, and lock covers it. req_buf_len is the wanted size, which a
// pair's ring takes on only in make_pair. cap describes this half, and the other half consults it
// to see which addresses it may use. role, 0 or 1, fixes the locking order.
struct PairData {
  BIO* peer;
  Ring rbuf;
  size_t req_buf_len;
  size_t mtu;
  uint32_t cap;
  CRYPTO_RWLOCK* lock;
  unsigned int no_trunc : 1;
  unsigned int local_addr_enable : 1;
  unsigned int role : 1;
  unsigned int grows_on_write : 1;
};

PairData* data_of(BIO* b) { return static_cast<PairData*>(b->ptr); }

bool ring_init(Ring* r, size_t n) {
  r->start = static_cast<unsigned char*>(TSRL_malloc(n));
  if (r->start == nullptr) return false;
  r->len = n;
  r->count = 0;
  r->idx[0] = r->idx[1] = 0;
  return true;
}

void ring_destroy(Ring* r) {
  TSRL_free(r->start);
  r->start = nullptr;
  r->len = 0;
  r->count = 0;
}

void ring_clear(Ring* r) {
  r->count = 0;
  r->idx[0] = r->idx[1] = 0;
}

// The run stops at the end of the storage or at the tail, whichever comes first. With len 100,
// head 90 and 20 bytes held it is 10; after a push of 10 the head is 0 and the next run is 70. A
// full ring gives 0.
size_t writable_run(const Ring* r, unsigned char** p) {
  size_t n = r->len - r->idx[0];
  if (n > r->len - r->count) n = r->len - r->count;
  *p = r->start + r->idx[0];
  return n;
}

size_t readable_run(const Ring* r, unsigned char** p) {
  size_t n = r->len - r->idx[1];
  if (n > r->count) n = r->count;
  *p = r->start + r->idx[1];
  return n;
}

void ring_push(Ring* r, size_t n) {
  r->idx[0] = (r->idx[0] + n) % r->len;
  r->count += n;
}

void ring_pop(Ring* r, size_t n) {
  r->idx[1] = (r->idx[1] + n) % r->len;
  r->count -= n;
}

// Growing keeps the held bytes; shrinking is refused while there are any. A failed realloc leaves
// the old ring in use.
bool ring_resize(Ring* r, size_t n) {
  if (r->start == nullptr) return ring_init(r, n);
  if (n == r->len) return true;
  if (n < r->len && r->count > 0) return false;
  auto* p = static_cast<unsigned char*>(TSRL_realloc(r->start, n));
  if (p == nullptr) return false;
  // From len 100 to 160 with tail 90, head 10 and 20 bytes held, the 10 bytes at 90 move to 150
  // and the tail becomes 150, so the free space is one gap from 10 to 150. Equal indexes with
  // bytes held mean a full ring, which is treated as wrapped.
  if (r->count > 0 && r->idx[1] >= r->idx[0]) {
    // The held bytes wrap: move the part from the tail to the old end up to the new end.
    const size_t part = r->len - r->idx[1];
    std::memmove(p + n - part, p + r->idx[1], part);
    r->idx[1] += n - r->len;
  } else if (r->count == 0) {
    // An empty ring may shrink, and its old indexes could then lie past the new end.
    r->idx[0] = r->idx[1] = 0;
  }
  r->start = p;
  r->len = n;
  return true;
}

// The record whose ring this BIO reads: the peer's for a pair, its own for a memory BIO.
PairData* read_side(BIO* b) {
  PairData* d = data_of(b);
  if (b->method->type == BIO_TYPE_DGRAM_PAIR)
    return d->peer != nullptr ? data_of(d->peer) : nullptr;
  return d;
}

// The next buffer size of a growing memory BIO, or 0 when it cannot grow.
size_t growth_target(size_t cur, size_t need) {
  const size_t limit = 0x7fffffff;
  const size_t want = cur + need;
  while (cur < want) {
    if (cur >= limit) return 0;
    // Grows by 8/5 a step. Dividing first keeps the product from overflowing: 13572 gives 2714 * 8
    // + 2 * 8 / 5 = 21712 + 3 = 21715. Sizes past 5/8 of the limit jump to the limit.
    cur = cur > limit / 8 * 5 ? limit : cur / 5 * 8 + (cur % 5) * 8 / 5;
    if (cur > limit) cur = limit;
  }
  return cur;
}

// Copies n bytes into the ring; false when it ran out of room.
bool ring_write_all(BIO* b, PairData* d, const unsigned char* src, size_t n) {
  while (n > 0) {
    unsigned char* dst;
    size_t run = writable_run(&d->rbuf, &dst);
    if (run == 0) {
      if (!d->grows_on_write) return false;
      const size_t target = growth_target(d->req_buf_len, n);
      if (target == 0 || !ring_resize(&d->rbuf, target)) return false;
      d->req_buf_len = target;
      // The resize may have moved the storage, so the run and its pointer are worked out afresh.
      continue;
    }
    if (run > n) run = n;
    std::memcpy(dst, src, run);
    ring_push(&d->rbuf, run);
    src += run;
    n -= run;
  }
  (void)b;
  return true;
}

// Appends one datagram, header first, to the ring of b's own record. Returns the length, or a
// negated reason for the caller to raise. Single writes clear and set the retry flags; a batch
// leaves them alone. The length is not compared with mtu here.
int write_step(BIO* b, const void* data, size_t n, const BIO_ADDR* local, const BIO_ADDR* peer,
               bool batch) {
  PairData* d = data_of(b);
  if (!batch) tsrl::bio::clear_retry_flags(b);
  if (!b->init) return -BIO_R_UNINITIALIZED;
  if (d->rbuf.start == nullptr) return -BIO_R_TRANSFER_ERROR;
  if (n > 0 && data == nullptr) return -BIO_R_INVALID_ARGUMENT;
  if (local != nullptr && !d->local_addr_enable) return -BIO_R_LOCAL_ADDR_NOT_AVAILABLE;
  PairData* reader = b->method->type == BIO_TYPE_DGRAM_PAIR
                         ? (d->peer != nullptr ? data_of(d->peer) : nullptr)
                         : d;
  if (peer != nullptr && (reader == nullptr || (reader->cap & BIO_DGRAM_CAP_HANDLES_DST_ADDR) == 0))
    return -BIO_R_PEER_ADDR_NOT_AVAILABLE;

  // Bytes 0 to 3 hold the body length, 4 to 19 the writer's local address and 20 to 35 the peer
  // address. An address that was not given stays zero, and the reader receives those zero bytes.
  unsigned char hdr[kHeaderLen] = {};
  const uint32_t len32 = static_cast<uint32_t>(n);
  std::memcpy(hdr, &len32, 4);
  if (local != nullptr) std::memcpy(hdr + 4, local, 16);
  if (peer != nullptr) std::memcpy(hdr + 20, peer, 16);

  // In a ring of fixed size a write moves only head and count, so putting these two back drops a
  // half-written datagram. A header left without its body would make the reader take later bytes
  // for that body.
  const size_t saved_head = d->rbuf.idx[0];
  const size_t saved_count = d->rbuf.count;
  if (!ring_write_all(b, d, hdr, kHeaderLen) ||
      !ring_write_all(b, d, static_cast<const unsigned char*>(data), n)) {
    // Nothing of the datagram stays.
    d->rbuf.idx[0] = saved_head;
    d->rbuf.count = saved_count;
    if (!batch) tsrl::bio::set_retry_write(b);
    return -BIO_R_NON_FATAL;
  }
  return static_cast<int>(n);
}

// Takes up to n bytes off the ring into dst (null: drop them); the count taken.
size_t ring_read(Ring* r, unsigned char* dst, size_t n) {
  size_t done = 0;
  while (done < n) {
    unsigned char* src;
    size_t run = readable_run(r, &src);
    if (run == 0) break;
    if (run > n - done) run = n - done;
    if (dst != nullptr) std::memcpy(dst + done, src, run);
    ring_pop(r, run);
    done += run;
  }
  return done;
}

int read_step(BIO* b, void* buf, size_t n, BIO_ADDR* local, BIO_ADDR* peer, bool batch) {
  PairData* d = data_of(b);
  if (!batch) tsrl::bio::clear_retry_flags(b);
  if (!b->init) return -BIO_R_UNINITIALIZED;
  PairData* rd = read_side(b);
  if (rd == nullptr || rd->rbuf.start == nullptr) return -BIO_R_TRANSFER_ERROR;
  if (n > 0 && buf == nullptr) return -BIO_R_INVALID_ARGUMENT;
  if (local != nullptr && !d->local_addr_enable) return -BIO_R_LOCAL_ADDR_NOT_AVAILABLE;

  const size_t saved_tail = rd->rbuf.idx[1];
  const size_t saved_count = rd->rbuf.count;
  unsigned char hdr[kHeaderLen];
  const size_t got = ring_read(&rd->rbuf, hdr, kHeaderLen);
  if (got == 0) {
    if (!batch) tsrl::bio::set_retry_read(b);
    return -BIO_R_NON_FATAL;
  }
  if (got < kHeaderLen) return -BIO_R_BROKEN_PIPE;
  uint32_t len32;
  std::memcpy(&len32, hdr, 4);
  size_t drop = 0;
  if (n > len32) n = len32;
  if (n < len32) {
    // A 100-byte datagram read into 60 bytes returns 60 and drops 40, so that the next read starts
    // at a header. With no_trunc the tail and count go back instead, and a later read with a
    // larger buffer gets the datagram whole.
    if (d->no_trunc) {
      rd->rbuf.idx[1] = saved_tail;
      rd->rbuf.count = saved_count;
      return -BIO_R_NON_FATAL;
    }
    drop = len32 - n;
  }
  if (ring_read(&rd->rbuf, static_cast<unsigned char*>(buf), n) < n) return -BIO_R_TRANSFER_ERROR;
  if (ring_read(&rd->rbuf, nullptr, drop) < drop) return -BIO_R_TRANSFER_ERROR;
  // The addresses trade places: the peer the writer sent to is the reader's local address, and the
  // writer's local address is the reader's peer.
  if (local != nullptr) std::memcpy(local, hdr + 20, 16);
  if (peer != nullptr) std::memcpy(peer, hdr + 4, 16);
  return static_cast<int>(n);
}

// Zeroed memory gives a record without ring, peer or capabilities, so addresses are refused until
// the caps are set.
PairData* new_record() {
  auto* d = static_cast<PairData*>(TSRL_zalloc(sizeof(PairData)));
  if (d == nullptr) return nullptr;
  d->req_buf_len = kDefaultBufLen;
  d->mtu = kDefaultMtu;
  d->lock = CRYPTO_THREAD_lock_new();
  if (d->lock == nullptr) {
    TSRL_free(d);
    return nullptr;
  }
  return d;
}

int pair_new(BIO* b) {
  PairData* d = new_record();
  if (d == nullptr) return 0;
  b->ptr = d;
  return 1;
}

int mem_new(BIO* b) {
  PairData* d = new_record();
  if (d == nullptr) return 0;
  b->ptr = d;
  if (!ring_init(&d->rbuf, d->req_buf_len)) {
    CRYPTO_THREAD_lock_free(d->lock);
    TSRL_free(d);
    // pair_free takes a null ptr as nothing to free, so the record is not freed a second time.
    b->ptr = nullptr;
    return TSRL_FAIL(0, ERR_LIB_BIO, ERR_R_BIO_LIB);
  }
  d->grows_on_write = 1;
  b->init = 1;
  return 1;
}

// Drops both rings, with the datagrams still unread in either direction. Both halves end
// uninitialised but can be paired again, as req_buf_len survives. No lock is taken, so no other
// thread may be using either half. A memory BIO has no peer and loses only its own ring.
void destroy_pair(BIO* b) {
  PairData* d = data_of(b);
  ring_destroy(&d->rbuf);
  b->init = 0;
  BIO* peer = d->peer;
  if (peer != nullptr && data_of(peer)->peer == b) {
    PairData* pd = data_of(peer);
    ring_destroy(&pd->rbuf);
    pd->peer = nullptr;
    d->peer = nullptr;
    peer->init = 0;
  }
}

int pair_free(BIO* b) {
  if (b == nullptr || b->ptr == nullptr) return 0;
  PairData* d = data_of(b);
  // Comes before the record is freed, because the other half still points to this BIO until its
  // peer is cleared.
  destroy_pair(b);
  CRYPTO_THREAD_lock_free(d->lock);
  TSRL_free(d);
  b->ptr = nullptr;
  return 1;
}

// Needs only this BIO's lock, as a writer changes just its own ring. A full ring is raised as an
// error as well as marked for retry, whereas finish_read raises nothing for an empty one.
int pair_write(BIO* b, const char* data, int n) {
  if (n < 0) return TSRL_FAIL(-1, ERR_LIB_BIO, BIO_R_INVALID_ARGUMENT);
  PairData* d = data_of(b);
  tsrl::WriteLock lk(d->lock);
  if (!lk) return TSRL_FAIL(-1, ERR_LIB_BIO, ERR_R_UNABLE_TO_GET_WRITE_LOCK);
  const int r = write_step(b, data, static_cast<size_t>(n), nullptr, nullptr, false);
  if (r < 0) return TSRL_FAIL(-1, ERR_LIB_BIO, -r);
  return n;
}

int finish_read(int r) {
  if (r == -BIO_R_NON_FATAL) return -1;  // empty or refused truncation: a retry, no error
  if (r < 0) return TSRL_FAIL(-1, ERR_LIB_BIO, -r);
  return r;
}

int mem_read(BIO* b, char* buf, int n) {
  if (n < 0) return TSRL_FAIL(-1, ERR_LIB_BIO, BIO_R_INVALID_ARGUMENT);
  tsrl::WriteLock lk(data_of(b)->lock);
  if (!lk) return TSRL_FAIL(-1, ERR_LIB_BIO, ERR_R_UNABLE_TO_GET_WRITE_LOCK);
  return finish_read(read_step(b, buf, static_cast<size_t>(n), nullptr, nullptr, false));
}

// Takes both locks: the other half's for the ring being emptied, its own for the settings that
// read_step looks at. Equal roles give no order to lock in and are refused.
int pair_read(BIO* b, char* buf, int n) {
  if (n < 0) return TSRL_FAIL(-1, ERR_LIB_BIO, BIO_R_INVALID_ARGUMENT);
  PairData* d = data_of(b);
  if (d->peer == nullptr) return TSRL_FAIL(-1, ERR_LIB_BIO, BIO_R_BROKEN_PIPE);
  PairData* pd = data_of(d->peer);
  if (d == pd || d->role == pd->role)
    return TSRL_FAIL(-1, ERR_LIB_BIO, ERR_R_UNABLE_TO_GET_WRITE_LOCK);
  // Fixed order, the half with role 1 first, so readers of both halves cannot deadlock.
  PairData* first = d->role == 1 ? d : pd;
  PairData* second = d->role == 1 ? pd : d;
  tsrl::WriteLock l1(first->lock);
  if (!l1) return TSRL_FAIL(-1, ERR_LIB_BIO, ERR_R_UNABLE_TO_GET_WRITE_LOCK);
  tsrl::WriteLock l2(second->lock);
  if (!l2) return TSRL_FAIL(-1, ERR_LIB_BIO, ERR_R_UNABLE_TO_GET_WRITE_LOCK);
  return finish_read(read_step(b, buf, static_cast<size_t>(n), nullptr, nullptr, false));
}

// When a message after the first fails, the call still succeeds and processed tells how many went
// in: if the third of five does not fit, it returns 1 with processed 2, and the reason is not
// raised. A failure on the first returns 0 and raises it.
int pair_sendmmsg(BIO* b, BIO_MSG* msg, size_t stride, size_t num_msg, uint64_t /*flags*/,
                  size_t* processed) {
  *processed = 0;
  if (num_msg == 0) return 1;
  tsrl::WriteLock lk(data_of(b)->lock);
  if (!lk) return TSRL_FAIL(0, ERR_LIB_BIO, ERR_R_UNABLE_TO_GET_WRITE_LOCK);
  for (size_t i = 0; i < num_msg; ++i) {
    BIO_MSG* m = tsrl::bio::msg_at(msg, stride, i);
    const int r = write_step(b, m->data, m->data_len, m->local, m->peer, true);
    if (r < 0) {
      *processed = i;
      return i > 0 ? 1 : TSRL_FAIL(0, ERR_LIB_BIO, -r);
    }
    m->flags = 0;
  }
  *processed = num_msg;
  return 1;
}

// data_len is the buffer size on entry and the datagram's length on return. Running empty after at
// least one message is a success; an empty ring at the first raises BIO_R_NON_FATAL, where a
// single read would only set the retry flag.
int pair_recvmmsg(BIO* b, BIO_MSG* msg, size_t stride, size_t num_msg, uint64_t /*flags*/,
                  size_t* processed) {
  *processed = 0;
  if (num_msg == 0) return 1;
  if (!b->init) return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_BROKEN_PIPE);
  PairData* rd = read_side(b);
  if (rd == nullptr) return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_BROKEN_PIPE);
  tsrl::WriteLock lk(rd->lock);
  if (!lk) return TSRL_FAIL(0, ERR_LIB_BIO, ERR_R_UNABLE_TO_GET_WRITE_LOCK);
  for (size_t i = 0; i < num_msg; ++i) {
    BIO_MSG* m = tsrl::bio::msg_at(msg, stride, i);
    const int r = read_step(b, m->data, m->data_len, m->local, m->peer, true);
    if (r < 0) {
      *processed = i;
      return i > 0 ? 1 : TSRL_FAIL(0, ERR_LIB_BIO, -r);
    }
    m->data_len = static_cast<size_t>(r);
    m->flags = 0;
  }
  *processed = num_msg;
  return 1;
}

bool local_addr_cap(BIO* b) {
  if (!b->init) return false;
  PairData* rd = read_side(b);
  const uint32_t need = BIO_DGRAM_CAP_HANDLES_SRC_ADDR | BIO_DGRAM_CAP_PROVIDES_DST_ADDR;
  return rd != nullptr && (rd->cap & need) == need;
}

long mem_ctrl(BIO* b, int cmd, long num, void* ptr) {
  PairData* d = data_of(b);
  if (d == nullptr) return 0;
  switch (cmd) {
    case BIO_CTRL_RESET:
      // For a pair this discards what this half wrote and the other has not yet read.
      ring_clear(&d->rbuf);
      return 1;
    case BIO_CTRL_EOF:
      return b->init ? 0 : 1;
    case BIO_CTRL_PENDING: {
      if (!b->init) return 0;
      PairData* rd = read_side(b);
      if (rd == nullptr) return 0;
      tsrl::ReadLock lk(rd->lock);
      if (!lk) return 0;
      Ring copy = rd->rbuf;  // a peek: the copy's indexes move, the ring's do not
      unsigned char hdr[kHeaderLen];
      if (copy.start == nullptr || ring_read(&copy, hdr, kHeaderLen) < kHeaderLen) return 0;
      uint32_t len32;
      std::memcpy(&len32, hdr, 4);
      // The size of the next datagram alone, not the sum of those waiting. A datagram of length 0
      // gives the same answer as an empty ring.
      return static_cast<long>(len32);
    }
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_DGRAM_GET_MTU:
      return static_cast<long>(d->mtu);
    case BIO_CTRL_DGRAM_SET_MTU:
      d->mtu = static_cast<size_t>(num);
      if (d->peer != nullptr) data_of(d->peer)->mtu = static_cast<size_t>(num);
      return 1;
    case BIO_CTRL_DGRAM_GET_LOCAL_ADDR_CAP:
      return local_addr_cap(b) ? 1 : 0;
    case BIO_CTRL_DGRAM_GET_LOCAL_ADDR_ENABLE:
      *static_cast<int*>(ptr) = d->local_addr_enable;
      return 1;
    case BIO_CTRL_DGRAM_SET_LOCAL_ADDR_ENABLE:
      if (!local_addr_cap(b)) return 0;
      d->local_addr_enable = num != 0;
      return 1;
    case BIO_CTRL_DGRAM_GET_EFFECTIVE_CAPS:
    case BIO_CTRL_DGRAM_GET_CAPS:
      return d->cap;
    case BIO_CTRL_DGRAM_SET_CAPS:
      d->cap = static_cast<uint32_t>(num);
      return 1;
    case BIO_CTRL_DGRAM_GET_NO_TRUNC:
      return d->no_trunc;
    case BIO_CTRL_DGRAM_SET_NO_TRUNC:
      d->no_trunc = num != 0;
      return 1;
    case BIO_C_SET_WRITE_BUF_SIZE: {
      // A paired half refuses a new size. An unpaired half notes it for make_pair; a memory BIO
      // resizes now, fails if that would shrink a ring holding data, and no longer grows on write
      // afterwards. Anything below 1024, negative included, becomes 1024.
      if (d->peer != nullptr) return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_IN_USE);
      size_t size = static_cast<size_t>(num);
      if (num < 0 || size < kMinBufLen) size = kMinBufLen;
      if (d->rbuf.start != nullptr && !ring_resize(&d->rbuf, size)) return 0;
      d->req_buf_len = size;
      d->grows_on_write = 0;
      return 1;
    }
    case BIO_C_GET_WRITE_BUF_SIZE:
      return static_cast<long>(d->req_buf_len);
    case BIO_C_GET_WRITE_GUARANTEE: {
      tsrl::ReadLock lk(d->lock);
      if (!lk) return 0;
      // With 1500 bytes free, 1464 are left after the header, less than an mtu of 1472, so the
      // answer is 0; an empty default ring of 13572 gives 13536. Room that a memory BIO could
      // still gain by growing is not counted.
      size_t free_bytes = d->rbuf.len - d->rbuf.count;
      if (free_bytes >= kHeaderLen) free_bytes -= kHeaderLen;
      return free_bytes < d->mtu ? 0 : static_cast<long>(free_bytes);
    }
    default:
      return 0;
  }
}

int make_pair(BIO* bio1, BIO* bio2) {
  if (bio1 == nullptr || bio2 == nullptr) return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_INVALID_ARGUMENT);
  if (bio1->method->type != BIO_TYPE_DGRAM_PAIR || bio2->method->type != BIO_TYPE_DGRAM_PAIR)
    return TSRL_FAIL_DATA(0, ERR_LIB_BIO, BIO_R_INVALID_ARGUMENT,
                          "both BIOs must be BIO_dgram_pair");
  PairData* b1 = data_of(bio1);
  PairData* b2 = data_of(bio2);
  if (b1 == nullptr || b2 == nullptr) return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_UNINITIALIZED);
  if (b1->peer != nullptr || b2->peer != nullptr)
    return TSRL_FAIL_DATA(0, ERR_LIB_BIO, BIO_R_IN_USE,
                          "cannot associate a BIO_dgram_pair which is already in use");
  if (b1->req_buf_len < kMinBufLen || b2->req_buf_len < kMinBufLen)
    return TSRL_FAIL(0, ERR_LIB_BIO, BIO_R_UNINITIALIZED);
  bool made1 = false;
  // Everything that can fail comes before the halves are linked, and a ring made here for the
  // first is dropped if the second cannot be had.
  if (b1->rbuf.len != b1->req_buf_len) {
    ring_destroy(&b1->rbuf);
    if (!ring_init(&b1->rbuf, b1->req_buf_len)) return TSRL_FAIL(0, ERR_LIB_BIO, ERR_R_BIO_LIB);
    made1 = true;
  }
  if (b2->rbuf.len != b2->req_buf_len) {
    ring_destroy(&b2->rbuf);
    if (!ring_init(&b2->rbuf, b2->req_buf_len)) {
      if (made1) ring_destroy(&b1->rbuf);
      return TSRL_FAIL(0, ERR_LIB_BIO, ERR_R_BIO_LIB);
    }
  }
  b1->peer = bio2;
  b2->peer = bio1;
  // The roles must differ, or pair_read has no order to lock in and refuses.
  b1->role = 0;
  b2->role = 1;
  bio1->init = 1;
  bio2->init = 1;
  return 1;
}

long pair_ctrl(BIO* b, int cmd, long num, void* ptr) {
  PairData* d = data_of(b);
  if (d == nullptr) return 0;
  switch (cmd) {
    case BIO_C_MAKE_BIO_PAIR:
      return make_pair(b, static_cast<BIO*>(ptr));
    case BIO_C_DESTROY_BIO_PAIR:
      destroy_pair(b);
      return 1;
    case BIO_CTRL_DGRAM_GET_EFFECTIVE_CAPS:
      // What counts for a pair is what the other half can do, so this must not reach mem_ctrl,
      // which answers with the BIO's own caps.
      return d->peer != nullptr ? data_of(d->peer)->cap : 0;
    default:
      return mem_ctrl(b, cmd, num, ptr);
  }
}

constexpr BIO_METHOD kPairMethod = {
    BIO_TYPE_DGRAM_PAIR, "BIO dgram pair", bwrite_conv,   pair_write,    bread_conv,
    pair_read,           nullptr,          nullptr,       pair_ctrl,     pair_new,
    pair_free,           nullptr,          pair_sendmmsg, pair_recvmmsg,
};

// Shares its write, free and batch functions with the pair, as write_step and read_side tell the
// two apart by method type; reading, control and creation differ.
constexpr BIO_METHOD kMemMethod = {
    BIO_TYPE_DGRAM_MEM, "BIO dgram mem", bwrite_conv,   pair_write,    bread_conv,
    mem_read,           nullptr,         nullptr,       mem_ctrl,      mem_new,
    pair_free,          nullptr,         pair_sendmmsg, pair_recvmmsg,
};

}  // namespace

extern "C" {

const BIO_METHOD* BIO_s_dgram_pair(void) { return &kPairMethod; }

const BIO_METHOD* BIO_s_dgram_mem(void) { return &kMemMethod; }

int BIO_new_bio_dgram_pair(BIO** bio1_p, size_t writebuf1, BIO** bio2_p, size_t writebuf2) {
  if (bio1_p == nullptr || bio2_p == nullptr)
    return TSRL_FAIL(0, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  BIO* bio1 = BIO_new(BIO_s_dgram_pair());
  BIO* bio2 = BIO_new(BIO_s_dgram_pair());
  bool ok = bio1 != nullptr && bio2 != nullptr;
  // Sizes go in before the pairing because a paired half refuses a new one; 0 keeps the default of
  // 13572.
  if (ok && writebuf1 > 0)
    ok = BIO_ctrl(bio1, BIO_C_SET_WRITE_BUF_SIZE, static_cast<long>(writebuf1), nullptr) > 0;
  if (ok && writebuf2 > 0)
    ok = BIO_ctrl(bio2, BIO_C_SET_WRITE_BUF_SIZE, static_cast<long>(writebuf2), nullptr) > 0;
  if (ok) ok = BIO_ctrl(bio1, BIO_C_MAKE_BIO_PAIR, 0, bio2) > 0;
  // On failure both halves are freed and both out pointers become null, so the caller is not left
  // with half a pair.
  if (!ok) {
    BIO_free(bio1);
    BIO_free(bio2);
    bio1 = nullptr;
    bio2 = nullptr;
  }
  *bio1_p = bio1;
  *bio2_p = bio2;
  return ok ? 1 : 0;
}

}  // extern "C"
