// ASN.1 basics inside the library: the records behind the public string and object types.
#pragma once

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
int tsrl_err_load_ASN1_strings();
