// Waiting on a BIO until a deadline, connecting with retries, and the rule that tells a
// transient error from a fatal one.
#include "crypto/bio/bio_local.h"
#include "internal/err_raise.h"
#include "tessrel/varkel.h"

namespace {

// The longest single wait without a deadline: the caller looks again at least this often.
constexpr unsigned int kMaxNapMilliseconds = 1000;

// Waits at most the given milliseconds for the socket to be ready: 1 ready or waited, -1 error.
int socket_wait_for(int fd, bool for_read, unsigned int milliseconds) {
  namespace net = tsrl::net;
  if (static_cast<unsigned int>(fd) >= static_cast<unsigned int>(net::kFdSetSize)) return -1;
  net::FdSet set;
  net::fd_zero(&set);
  net::fd_set(fd, &set);
  net::Timeval tv{static_cast<int32_t>(milliseconds / 1000),
                  static_cast<int32_t>(milliseconds % 1000 * 1000)};
  return net::select(fd + 1, for_read ? &set : nullptr, for_read ? nullptr : &set, nullptr, &tv) < 0
             ? -1
             : 1;
}

// 1 when ready or time is left, 0 at the deadline, -1 on an error. Without a deadline it still
// waits (on the socket, or by a nap), so that a caller that loops on it never spins.
int bio_wait(BIO* bio, time_t max_time, unsigned int nap_milliseconds) {
  int fd = -1;
  const bool has_fd = BIO_ctrl(bio, BIO_C_GET_FD, 0, &fd) > 0;
  const bool for_read = BIO_test_flags(bio, BIO_FLAGS_READ) != 0;
  if (max_time == 0) {
    if (has_fd && socket_wait_for(fd, for_read, kMaxNapMilliseconds) == 1) return 1;
    TSRL_sleep(nap_milliseconds < kMaxNapMilliseconds ? nap_milliseconds : kMaxNapMilliseconds);
    return 1;
  }
  if (has_fd) {
    const int r = BIO_socket_wait(fd, for_read ? 1 : 0, max_time);
    if (r != -1) return r;
  }
  // No descriptor to wait on: poll by sleeping at most until the deadline.
  const time_t left = max_time - tsrl::bio::now_seconds();
  if (left < 0) return 0;
  uint64_t nap = nap_milliseconds;
  const uint64_t cap = left == 0 ? kMaxNapMilliseconds : static_cast<uint64_t>(left) * 1000;
  if (nap > cap) nap = cap;
  TSRL_sleep(nap);
  return 1;
}

}  // namespace

int bio_socket_readable_now(int fd) {
  namespace net = tsrl::net;
  if (static_cast<unsigned int>(fd) >= static_cast<unsigned int>(net::kFdSetSize)) return -1;
  net::FdSet set;
  net::fd_zero(&set);
  net::fd_set(fd, &set);
  net::Timeval tv{0, 0};
  const int32_t r = net::select(fd + 1, &set, nullptr, nullptr, &tv);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

extern "C" {

int BIO_wait(BIO* bio, time_t max_time, unsigned int nap_milliseconds) {
  const int rv = bio_wait(bio, max_time, nap_milliseconds);
  if (rv <= 0) ERR_raise(ERR_LIB_BIO, rv == 0 ? BIO_R_TRANSFER_TIMEOUT : BIO_R_TRANSFER_ERROR);
  return rv;
}

int BIO_do_connect_retry(BIO* bio, int timeout, int nap_milliseconds) {
  const time_t max_time = timeout > 0 ? tsrl::bio::now_seconds() + timeout : 0;
  if (bio == nullptr) return TSRL_FAIL(-1, ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
  if (nap_milliseconds < 0) nap_milliseconds = 100;
  (void)BIO_ctrl(bio, BIO_C_SET_NBIO, timeout > 0 ? 1 : 0, nullptr);

  for (;;) {
    ERR_set_mark();
    const int rv = static_cast<int>(BIO_ctrl(bio, BIO_C_DO_STATE_MACHINE, 0, nullptr));
    if (rv > 0) {
      (void)ERR_clear_last_mark();
      return rv;
    }
    const unsigned long err = ERR_peek_last_error();
    const int reason = ERR_GET_REASON(err);
    bool do_retry = BIO_should_retry(bio) != 0;
    if (ERR_GET_LIB(err) == ERR_LIB_BIO &&
        (reason == BIO_R_CONNECT_ERROR || reason == BIO_R_NBIO_CONNECT_ERROR ||
         reason == ERR_R_SYS_LIB)) {
      // The connection was refused or failed: start over from the address.
      (void)BIO_ctrl(bio, BIO_CTRL_RESET, 0, nullptr);
      do_retry = true;
    }
    if (do_retry && timeout >= 0) {
      (void)ERR_pop_to_mark();
      const int w = bio_wait(bio, max_time, static_cast<unsigned int>(nap_milliseconds));
      if (w > 0) continue;
      ERR_raise(ERR_LIB_BIO, w == 0 ? BIO_R_CONNECT_TIMEOUT : BIO_R_CONNECT_ERROR);
      return w;
    }
    (void)ERR_clear_last_mark();
    if (err == 0) ERR_raise(ERR_LIB_BIO, BIO_R_CONNECT_ERROR);
    return -1;
  }
}

int BIO_err_is_non_fatal(unsigned int errcode) {
  if (ERR_SYSTEM_ERROR(errcode)) return BIO_sock_non_fatal_error(ERR_GET_REASON(errcode));
  return ERR_GET_LIB(errcode) == ERR_LIB_BIO && ERR_GET_REASON(errcode) == BIO_R_NON_FATAL;
}

}  // extern "C"
