// The BIO layer as the other modules see it: the method table that built-in types fill, the
// adapters for types written with int-count operations, and the module's clean-up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessrel/bio.h"

// The IPv4 socket address of the platform, byte for byte: length, family, port and address in
// network order, eight zero bytes. Here rather than with the BIO types, because the QUIC
// datagram records hold addresses by value.
struct bio_addr_st {
  uint8_t len;
  uint8_t family;
  uint16_t port;
  uint32_t addr;
  uint8_t zero[8];
};
static_assert(sizeof(bio_addr_st) == 16);

// Slots in this order; any slot may be null, which the generic layer treats as unsupported.
struct bio_method_st {
  int type;
  const char* name;  // owned by the method when it was built by BIO_meth_new
  int (*bwrite)(BIO*, const char*, size_t, size_t*);
  int (*bwrite_old)(BIO*, const char*, int);
  int (*bread)(BIO*, char*, size_t, size_t*);
  int (*bread_old)(BIO*, char*, int);
  int (*bputs)(BIO*, const char*);
  int (*bgets)(BIO*, char*, int);
  long (*ctrl)(BIO*, int, long, void*);
  int (*create)(BIO*);
  int (*destroy)(BIO*);
  long (*callback_ctrl)(BIO*, int, BIO_info_cb*);
  int (*bsendmmsg)(BIO*, BIO_MSG*, size_t, size_t, uint64_t, size_t*);
  int (*brecvmmsg)(BIO*, BIO_MSG*, size_t, size_t, uint64_t, size_t*);
};

// Put a type's bwrite_old / bread_old behind the size-and-count slots: the count is cut to
// 2147483647, a result above 0 becomes the count and 1.
[[nodiscard]] int bwrite_conv(BIO* bio, const char* data, size_t datal, size_t* written);
[[nodiscard]] int bread_conv(BIO* bio, char* data, size_t datal, size_t* read);

// Whether a read of the socket would not block now (bytes or its end are there): 1 yes, 0 no,
// -1 when it cannot be asked.
[[nodiscard]] int bio_socket_readable_now(int fd);

// Frees a BIO's application data slots.
void bio_free_ex_data(BIO* bio);

// The BIO layer's part of the library clean-up.
void bio_cleanup();
