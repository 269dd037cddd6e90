// Items the template-codec tests define: a record with every kind of field, a choice, an ANY
// DEFINED BY pair, a reference-counted record with a kept encoding and callbacks, and a
// self-nesting record for the depth limit.
#pragma once

#include <cstddef>

#include "internal/asn1.h"

namespace tsrl::test {

// The object table's number of SHA-256 (2.16.840.1.101.3.4.2.1).
inline constexpr int kNidSha256 = 672;

// Record ::= SEQUENCE {
//   num     INTEGER,
//   flag    BOOLEAN DEFAULT FALSE,
//   octets  OCTET STRING OPTIONAL,
//   name    [0] EXPLICIT UTF8String OPTIONAL,
//   ints    [1] IMPLICIT SET OF INTEGER OPTIONAL,
//   seq     SEQUENCE OF INTEGER,
//   label   IA5String (embedded) }
struct Record {
  ASN1_INTEGER* num;
  ASN1_BOOLEAN flag;
  ASN1_OCTET_STRING* octets;
  ASN1_UTF8STRING* name;
  TESSREL_STACK* ints;
  TESSREL_STACK* seq;
  ASN1_STRING label;
};
const ASN1_ITEM* Record_it();

// Pick ::= CHOICE { i INTEGER, s [0] IMPLICIT OCTET STRING, r [1] EXPLICIT Record }
struct Pick {
  int32_t type;
  union {
    ASN1_INTEGER* i;
    ASN1_OCTET_STRING* s;
    Record* r;
  } d;
};
const ASN1_ITEM* Pick_it();

// Typed ::= SEQUENCE { kind OBJECT IDENTIFIER, value ANY DEFINED BY kind }: NID_sha256 takes an
// INTEGER, NID_sha1 an OCTET STRING, anything else an ANY; an absent kind a NULL.
struct Typed {
  ASN1_OBJECT* kind;
  ASN1_VALUE* value;
};
const ASN1_ITEM* Typed_it();

// Rewritten ::= Typed's shape with a selector callback that turns sha1 into sha256 and refuses
// sha512 (NID 674); no default and no template for an absent selector.
const ASN1_ITEM* Rewritten_it();

// Counted ::= SEQUENCE { a INTEGER, b INTEGER }: reference counted, keeps its received encoding
// and records every callback operation in the test's log.
struct Counted {
  ASN1_INTEGER* a;
  ASN1_INTEGER* b;
  int32_t references;
  CRYPTO_RWLOCK* lock;
  ASN1_ENCODING enc;
};
const ASN1_ITEM* Counted_it();
// Callback log: one bit per operation seen; a refusal can be armed for one operation.
struct CallbackLog {
  unsigned seen = 0;
  int refuse = -1;
  int answer_two = -1;
};
CallbackLog& callback_log();

// Nest ::= SEQUENCE { inner Nest OPTIONAL, leaf INTEGER OPTIONAL }
struct Nest {
  Nest* inner;
  ASN1_INTEGER* leaf;
};
const ASN1_ITEM* Nest_it();

// Flags ::= SEQUENCE { t BOOLEAN DEFAULT TRUE, f BOOLEAN DEFAULT FALSE, n NULL OPTIONAL,
//                      big BIGNUM OPTIONAL, cbig [0] IMPLICIT CBIGNUM OPTIONAL, i32 [1] INT32
//                      OPTIONAL, u32 [2] UINT32 OPTIONAL, z32 [3] ZINT32 OPTIONAL, i64 [4] INT64
//                      OPTIONAL, u64 [5] UINT64 OPTIONAL, l [6] LONG OPTIONAL, zl [7] ZLONG
//                      OPTIONAL, ze [8] ZINT64 (embedded) OPTIONAL, last INTEGER OPTIONAL }
struct Natives {
  ASN1_BOOLEAN t;
  ASN1_BOOLEAN f;
  ASN1_NULL* n;
  BIGNUM* big;
  BIGNUM* cbig;
  int32_t* i32;
  uint32_t* u32;
  int32_t* z32;
  int64_t* i64;
  uint64_t* u64;
  long l;
  long zl;
  int64_t ze;
  ASN1_INTEGER* last;
};
const ASN1_ITEM* Natives_it();

// Ordered ::= SET OF INTEGER with the order flag, and Plain ::= SET OF INTEGER without it.
const ASN1_ITEM* Ordered_it();
const ASN1_ITEM* Plain_it();

}  // namespace tsrl::test
