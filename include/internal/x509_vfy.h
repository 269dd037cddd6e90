// The verification records inside the library: parameters, and (with the store and context
// code) the trust store, its lookups and the verification context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "internal/stack.h"
#include "tessrel/x509.h"

struct X509_VERIFY_PARAM_st {
  char* name;
  time_t check_time;  // the build's time_t: 64 bits on both builds, so past 2038-01-19
  uint32_t inh_flags;
  unsigned long flags;
  int purpose;
  int trust;
  int depth;
  int auth_level;
  TESSREL_STACK* policies;  // of ASN1_OBJECT
  TESSREL_STACK* hosts;     // of char *
  unsigned int hostflags;
  char* peername;
  char* email;
  size_t emaillen;
  unsigned char* ip;
  size_t iplen;
};
