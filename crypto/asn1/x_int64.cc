// INT32, UINT32, INT64, UINT64 and their Z forms: INTEGER fields held as fixed-width native
// integers. The size word carries flags: zero is the DEFAULT, the value is signed.
#include <cinttypes>
#include <cstring>

#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/err.h"

namespace {

// Moves fixed-width integers between native storage and INTEGER content, with one set of templates
// for widths of 4 and 8 bytes. Encoding runs through load, which splits the stored bits into
// magnitude and sign; fixed_c2i does the reverse and checks the range before it stores anything.
// The flags in the item's size word choose between signed and unsigned handling and decide whether
// zero is left out. The value is in the memory that *pval points to and is copied with memcpy, so
// no alignment or aliasing rule is broken.
constexpr int32_t kZeroDefault = 0x1;
constexpr int32_t kSigned = 0x2;

template <size_t W>
int fixed_new(ASN1_VALUE** pval, const ASN1_ITEM*) {
  *pval = static_cast<ASN1_VALUE*>(TSRL_zalloc(W));
  // The memory is zeroed, so a new value reads as 0 before anything is decoded into it.
  return *pval != nullptr;
}

void fixed_free(ASN1_VALUE** pval, const ASN1_ITEM*) {
  TSRL_free(*pval);
  *pval = nullptr;
}

// Embedded fields are reset in place; an optional field held by pointer has nothing to reset.
template <size_t W>
void fixed_clear(ASN1_VALUE** pval, const ASN1_ITEM*) {
  if (*pval != nullptr) memset(*pval, 0, W);
}

// The value as sign and magnitude.
template <size_t W>
void load(const ASN1_VALUE* v, const ASN1_ITEM* it, uint64_t* mag, int* neg) {
  *neg = 0;
  if constexpr (W == 4) {
    uint32_t u;
    memcpy(&u, v, 4);
    // The value is widened to 64 bits before negation, so INT32_MIN gives the magnitude 2147483648
    // without signed overflow. Without kSigned the same bits 0xFFFFFFFB mean 4294967291, and with
    // it they mean -5.
    if ((it->size & kSigned) && static_cast<int32_t>(u) < 0) {
      *neg = 1;
      *mag = 0 - static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(u)));
    } else {
      *mag = u;
    }
  } else {
    uint64_t u;
    memcpy(&u, v, 8);
    // Negation is done on the unsigned value, which is defined even for INT64_MIN and gives 2^63.
    if ((it->size & kSigned) && static_cast<int64_t>(u) < 0) {
      *neg = 1;
      *mag = 0 - u;
    } else {
      *mag = u;
    }
  }
}

template <size_t W>
int fixed_i2c(const ASN1_VALUE** pval, unsigned char* cont, int*, const ASN1_ITEM* it) {
  if (*pval == nullptr) return -1;
  uint64_t mag;
  int neg;
  load<W>(*pval, it, &mag, &neg);
  // For the Z forms a zero is reported as absent, just like a null pointer.
  if ((it->size & kZeroDefault) && mag == 0) return -1;
  return tsrl_i2c_uint64_int(cont, mag, neg);
}

template <size_t W>
int fixed_c2i(ASN1_VALUE** pval, const unsigned char* cont, int len, int, char*,
              const ASN1_ITEM* it) {
  // Storage that already exists, such as an embedded field, is reused; an empty slot is filled
  // first.
  if (*pval == nullptr && !fixed_new<W>(pval, it)) return 0;
  uint64_t utmp = 0;
  int neg = 0;
  // Empty content is taken as 0, although DER does not allow it.
  if (len != 0 && !tsrl_c2i_uint64_int(&utmp, &neg, &cont, len)) return 0;
  const bool is_signed = (it->size & kSigned) != 0;
  if (!is_signed && neg) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_ILLEGAL_NEGATIVE_VALUE);
  // The limits are held as uint64_t so that they compare directly with the decoded magnitude.
  constexpr uint64_t kSignedMax = W == 4 ? uint64_t{INT32_MAX} : uint64_t{INT64_MAX};
  constexpr uint64_t kUnsignedMax = W == 4 ? uint64_t{UINT32_MAX} : UINT64_MAX;
  uint64_t stored;
  if (is_signed) {
    if (neg) {
      // The negative side reaches one further than the positive: for W == 4 a magnitude of
      // 2147483648 is accepted and 2147483649 is refused.
      if (utmp > kSignedMax + 1) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_TOO_SMALL);
      // Unsigned wraparound gives the two's complement form: a magnitude of 5 becomes
      // 0xFFFFFFFFFFFFFFFB.
      stored = 0 - utmp;
    } else {
      if (utmp > kSignedMax) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_TOO_LARGE);
      stored = utmp;
    }
  } else {
    // This can fail for W == 4 alone, as the 8-byte limit is the largest uint64_t.
    if (utmp > kUnsignedMax) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_TOO_LARGE);
    stored = utmp;
  }
  if constexpr (W == 4) {
    // The low 32 bits are enough after the range check; for -5 they are 0xFFFFFFFB.
    const uint32_t v = static_cast<uint32_t>(stored);
    memcpy(*pval, &v, 4);
  } else {
    memcpy(*pval, &stored, 8);
  }
  return 1;
}

// *pval must point to a value, since the bytes are read without a null check.
template <size_t W>
int fixed_print(BIO* out, const ASN1_VALUE** pval, const ASN1_ITEM* it, int, const ASN1_PCTX*) {
  const bool is_signed = (it->size & kSigned) != 0;
  if constexpr (W == 4) {
    uint32_t u;
    memcpy(&u, *pval, 4);
    if (is_signed) return BIO_printf(out, "%d\n", static_cast<int>(static_cast<int32_t>(u)));
    return BIO_printf(out, "%u\n", static_cast<unsigned int>(u));
  } else {
    uint64_t u;
    memcpy(&u, *pval, 8);
    if (is_signed) return BIO_printf(out, "%jd\n", static_cast<intmax_t>(static_cast<int64_t>(u)));
    return BIO_printf(out, "%ju\n", static_cast<uintmax_t>(u));
  }
}

template <size_t W>
constexpr ASN1_PRIMITIVE_FUNCS kFuncs = {
    nullptr,       0, fixed_new<W>, fixed_free, fixed_clear<W>, fixed_c2i<W>, fixed_i2c<W>,
    fixed_print<W>};

}  // namespace

// The width must equal the size of the native field, because clearing and decoding write that many
// bytes.
#define TSRL_ASN1_FIXED_ITEM(name, width, flags)                                          \
  extern "C" const ASN1_ITEM* name##_it(void) {                                           \
    static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_PRIMITIVE, V_ASN1_INTEGER, nullptr, 0, \
                                        &kFuncs<width>,       flags,          #name};     \
    return &kItem;                                                                        \
  }

TSRL_ASN1_FIXED_ITEM(INT32, 4, kSigned)
TSRL_ASN1_FIXED_ITEM(UINT32, 4, 0)
TSRL_ASN1_FIXED_ITEM(ZINT32, 4, kSigned | kZeroDefault)
TSRL_ASN1_FIXED_ITEM(ZUINT32, 4, kZeroDefault)
TSRL_ASN1_FIXED_ITEM(INT64, 8, kSigned)
TSRL_ASN1_FIXED_ITEM(UINT64, 8, 0)
TSRL_ASN1_FIXED_ITEM(ZINT64, 8, kSigned | kZeroDefault)
TSRL_ASN1_FIXED_ITEM(ZUINT64, 8, kZeroDefault)
