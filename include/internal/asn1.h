// ASN.1 basics inside the library: the records behind the public string and object types.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessrel/asn1.h"

struct asn1_string_st {
  int length;
  int type;
  unsigned char* data;
  long flags;
};

struct asn1_object_st {
  const char* sn;
  const char* ln;
  int nid;
  int length;
  const unsigned char* data;
  int flags;
};

[[nodiscard]] ASN1_OBJECT* tsrl_c2i_ASN1_OBJECT(ASN1_OBJECT** a, const unsigned char** pp,
                                                long len);
void tsrl_asn1_string_embed_free(ASN1_STRING* a, int embed);
void tsrl_asn1_string_set_bits_left(ASN1_STRING* str, unsigned int num);

// INTEGER and ENUMERATED content octets.
[[nodiscard]] size_t c2i_ibuf(unsigned char* b, int* pneg, const unsigned char* p, size_t plen);
int tsrl_i2c_ASN1_INTEGER(const ASN1_STRING* a, unsigned char** pp);
[[nodiscard]] ASN1_STRING* tsrl_c2i_ASN1_INTEGER(ASN1_STRING** a, const unsigned char** pp,
                                                 long len);
[[nodiscard]] int tsrl_c2i_uint64_int(uint64_t* ret, int* neg, const unsigned char** pp, long len);
int tsrl_i2c_uint64_int(unsigned char* p, uint64_t r, int neg);

// BIT STRING content octets.
int tsrl_i2c_ASN1_BIT_STRING(const ASN1_STRING* a, unsigned char** pp);
[[nodiscard]] ASN1_STRING* tsrl_c2i_ASN1_BIT_STRING(ASN1_STRING** a, const unsigned char** pp,
                                                    long len);
