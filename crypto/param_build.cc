// The parameter builder: pending entries collected in push order, turned into one allocation
// that holds the records followed by every value in 8-byte blocks; values from secure memory
// go into a second block from the secure allocator, carried by the terminator.
#include "tessrel/param_build.h"

#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/params.h"
#include "internal/stack.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"

namespace {

// Values are gathered first and laid out later, in two passes that must agree. Each push goes
// through param_push, which appends a record and adds its blocks to the ordinary or the secure
// total. TSRL_PARAM_BLD_to_param sizes its allocations from those totals, and param_bld_convert
// walks the records in the same order, using up the same block counts. Plain numbers are copied at
// push time, but big numbers and strings are held by pointer and must stay alive and unchanged
// until conversion. A successful conversion empties the builder for reuse.
struct TSRL_PARAM_BLD_DEF {
  // Only the pointer is kept, and it is passed on to the finished record, so the key text must
  // outlive the result as well.
  const char* key;
  int32_t type;
  int32_t secure;
  // The size reported to the reader; the room set aside is alloc_blocks, which can be larger.
  size_t size;
  size_t alloc_blocks;
  const BIGNUM* bn;
  const void* string;
  // Holds plain numbers of up to 8 bytes. It stays zero for a null big number, which conversion
  // relies on.
  alignas(8) unsigned char num[8];
};

using DefStack = tsrl::StackOf<TSRL_PARAM_BLD_DEF>;

}  // namespace

struct tsrl_param_bld_st {
  // Counts blocks for values only; the room for the records is added at conversion.
  size_t total_blocks;
  size_t secure_blocks;
  DefStack* params;
};

namespace {

void free_def(void* pd) { TSRL_free(pd); }

// Empties the stack but keeps it, so the builder can take new entries.
void free_all_params(TSRL_PARAM_BLD* bld) {
  while (TSRL_PARAM_BLD_DEF* pd = tsrl::sk_pop(bld->params)) TSRL_free(pd);
}

// size is what the record reports, alloc what it occupies: the UTF-8 string "abc" has size 3 and
// alloc 4, rounded up to one 8-byte block.
TSRL_PARAM_BLD_DEF* param_push(TSRL_PARAM_BLD* bld, const char* key, size_t size, size_t alloc,
                               int type, int secure) {
  auto* pd = static_cast<TSRL_PARAM_BLD_DEF*>(TSRL_zalloc(sizeof(TSRL_PARAM_BLD_DEF)));
  if (pd == nullptr) return nullptr;
  pd->key = key;
  pd->type = type;
  pd->size = size;
  pd->alloc_blocks = tsrl_param_bytes_to_blocks(alloc);
  pd->secure = secure;
  // Must pick the same side as param_bld_convert, or a value would be written into a block that
  // was not sized for it.
  if (secure)
    bld->secure_blocks += pd->alloc_blocks;
  else
    bld->total_blocks += pd->alloc_blocks;
  if (tsrl::sk_push(bld->params, pd) <= 0) {
    TSRL_free(pd);
    return nullptr;
  }
  return pd;
}

int param_push_num(TSRL_PARAM_BLD* bld, const char* key, const void* num, size_t size, int type) {
  // Guards the copy into the record's fixed 8-byte field.
  if (size > sizeof(TSRL_PARAM_BLD_DEF::num))
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, CRYPTO_R_TOO_MANY_BYTES);
  if (bld == nullptr) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  // An entry that cannot be made is an allocation failure, which the allocator recorded.
  TSRL_PARAM_BLD_DEF* pd = param_push(bld, key, size, size, type, 0);
  if (pd == nullptr) return 0;
  std::memcpy(pd->num, num, size);
  return 1;
}

template <typename T>
int push_num(TSRL_PARAM_BLD* bld, const char* key, T val, int type) {
  // The size follows the C type, so a long takes 4 or 8 bytes depending on the platform.
  return param_push_num(bld, key, &val, sizeof val, type);
}

// Rounds up to whole bytes: 9 bits give 2, and zero gives 0.
size_t bn_bytes(const BIGNUM* bn) { return (static_cast<size_t>(BN_num_bits(bn)) + 7) / 8; }

// A null bn is accepted and becomes sz zero bytes of the given type.
int push_BN(TSRL_PARAM_BLD* bld, const char* key, const BIGNUM* bn, size_t sz, int type) {
  if (bld == nullptr) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  if (type != TSRL_PARAM_UNSIGNED_INTEGER && type != TSRL_PARAM_INTEGER) return 0;
  int secure = 0;
  if (bn != nullptr) {
    if (type == TSRL_PARAM_UNSIGNED_INTEGER && BN_is_negative(bn))
      return TSRL_FAIL_DATA(0, ERR_LIB_CRYPTO, ERR_R_UNSUPPORTED,
                            "Negative big numbers are unsupported for TSRL_PARAM_UNSIGNED_INTEGER");
    const int bits = BN_num_bits(bn);
    // Must come before bn_bytes, where a negative count would turn into a huge size.
    if (bits < 0) return TSRL_FAIL(0, ERR_LIB_CRYPTO, CRYPTO_R_ZERO_LENGTH_NUMBER);
    // A 300-bit number needs (300 + 7) / 8 = 38 bytes. Refusing less here lets the conversion
    // ignore the results of the BN calls.
    if (sz < bn_bytes(bn)) return TSRL_FAIL(0, ERR_LIB_CRYPTO, CRYPTO_R_TOO_SMALL_BUFFER);
    // A number held in secure memory has its copy placed in the secure block too.
    if (BN_get_flags(bn, BN_FLG_SECURE) == BN_FLG_SECURE) secure = 1;
    if (sz == 0) sz = 1;  // zero is sent as one byte
  }
  TSRL_PARAM_BLD_DEF* pd = param_push(bld, key, sz, sz, type, secure);
  if (pd == nullptr) return 0;
  pd->bn = bn;
  return 1;
}

int push_string(TSRL_PARAM_BLD* bld, const char* key, const void* buf, size_t size, size_t alloc,
                int type, int secure) {
  if (bld == nullptr) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  TSRL_PARAM_BLD_DEF* pd = param_push(bld, key, size, alloc, type, secure);
  if (pd == nullptr) return 0;
  // Kept without copying; a null buf is allowed and yields zero bytes for the string types.
  pd->string = buf;
  return 1;
}

// Writes every record and value; returns the place of the terminator.
TSRL_PARAM* param_bld_convert(TSRL_PARAM_BLD* bld, TSRL_PARAM* param, unsigned char* blk,
                              unsigned char* secure) {
  // The index outlives the loop, because the terminator goes right behind the last record.
  const int num = tsrl::sk_num(bld->params);
  int i = 0;
  for (; i < num; ++i) {
    const TSRL_PARAM_BLD_DEF* pd = tsrl::sk_value(bld->params, i);
    param[i].key = pd->key;
    param[i].data_type = static_cast<uint32_t>(pd->type);
    param[i].data_size = pd->size;
    param[i].return_size = TSRL_PARAM_UNMODIFIED;

    unsigned char* p;
    if (pd->secure) {
      // Each cursor advances by whole blocks, not by size, which keeps every value aligned to 8
      // bytes and within the totals counted by param_push.
      p = secure;
      secure += pd->alloc_blocks * kTsrlParamAlign;
    } else {
      p = blk;
      blk += pd->alloc_blocks * kTsrlParamAlign;
    }
    param[i].data = p;

    const int len = static_cast<int>(pd->size);
    // Tested before the type, since big numbers share the integer types with plain numbers.
    if (pd->bn != nullptr) {
      // The sizes were checked when the entries were pushed, so the conversions fit.
      if (pd->type == TSRL_PARAM_UNSIGNED_INTEGER)
        (void)BN_bn2nativepad(pd->bn, p, len);
      else
        (void)BN_signed_bn2native(pd->bn, p, len);
    } else if (pd->type == TSRL_PARAM_OCTET_PTR || pd->type == TSRL_PARAM_UTF8_PTR) {
      // Stores the address itself, not the bytes behind it, so the caller's buffer must live as
      // long as the finished array is read.
      std::memcpy(p, &pd->string, sizeof pd->string);
    } else if (pd->type == TSRL_PARAM_OCTET_STRING || pd->type == TSRL_PARAM_UTF8_STRING) {
      if (pd->string != nullptr)
        std::memcpy(p, pd->string, pd->size);
      else
        std::memset(p, 0, pd->size);
      // The terminating zero lies outside data_size; its byte comes from the extra 1 that the push
      // added to alloc.
      if (pd->type == TSRL_PARAM_UTF8_STRING) p[pd->size] = '\0';
    } else if (pd->size > sizeof pd->num) {
      std::memset(p, 0, pd->size);  // a null big number wider than a fixed number
    } else if (pd->size > 0) {
      // Also serves a null big number of up to 8 bytes, whose num field is still zero.
      std::memcpy(p, pd->num, pd->size);
    }
  }
  param[i] = TSRL_PARAM_construct_end();
  return param + i;
}

}  // namespace

extern "C" {

TSRL_PARAM_BLD* TSRL_PARAM_BLD_new(void) {
  // Zeroed memory starts both block totals at 0.
  auto* r = static_cast<TSRL_PARAM_BLD*>(TSRL_zalloc(sizeof(TSRL_PARAM_BLD)));
  if (r == nullptr) return nullptr;
  r->params = tsrl::sk_new_null<TSRL_PARAM_BLD_DEF>();
  if (r->params == nullptr) {
    TSRL_free(r);
    return nullptr;
  }
  return r;
}

// Releases pending entries as well, but not the keys, strings or big numbers they point to.
void TSRL_PARAM_BLD_free(TSRL_PARAM_BLD* bld) {
  if (bld == nullptr) return;
  tsrl::sk_pop_free(bld->params, free_def);
  TSRL_free(bld);
}

int TSRL_PARAM_BLD_push_int(TSRL_PARAM_BLD* bld, const char* key, int num) {
  return push_num(bld, key, num, TSRL_PARAM_INTEGER);
}
int TSRL_PARAM_BLD_push_uint(TSRL_PARAM_BLD* bld, const char* key, unsigned int num) {
  return push_num(bld, key, num, TSRL_PARAM_UNSIGNED_INTEGER);
}
int TSRL_PARAM_BLD_push_long(TSRL_PARAM_BLD* bld, const char* key, long num) {
  return push_num(bld, key, num, TSRL_PARAM_INTEGER);
}
int TSRL_PARAM_BLD_push_ulong(TSRL_PARAM_BLD* bld, const char* key, unsigned long num) {
  return push_num(bld, key, num, TSRL_PARAM_UNSIGNED_INTEGER);
}
int TSRL_PARAM_BLD_push_int32(TSRL_PARAM_BLD* bld, const char* key, int32_t num) {
  return push_num(bld, key, num, TSRL_PARAM_INTEGER);
}
int TSRL_PARAM_BLD_push_uint32(TSRL_PARAM_BLD* bld, const char* key, uint32_t num) {
  return push_num(bld, key, num, TSRL_PARAM_UNSIGNED_INTEGER);
}
int TSRL_PARAM_BLD_push_int64(TSRL_PARAM_BLD* bld, const char* key, int64_t num) {
  return push_num(bld, key, num, TSRL_PARAM_INTEGER);
}
int TSRL_PARAM_BLD_push_uint64(TSRL_PARAM_BLD* bld, const char* key, uint64_t num) {
  return push_num(bld, key, num, TSRL_PARAM_UNSIGNED_INTEGER);
}
int TSRL_PARAM_BLD_push_size_t(TSRL_PARAM_BLD* bld, const char* key, size_t num) {
  return push_num(bld, key, num, TSRL_PARAM_UNSIGNED_INTEGER);
}
int TSRL_PARAM_BLD_push_time_t(TSRL_PARAM_BLD* bld, const char* key, time_t num) {
  // Sent as a signed integer as wide as time_t on the platform.
  return push_num(bld, key, num, TSRL_PARAM_INTEGER);
}
int TSRL_PARAM_BLD_push_double(TSRL_PARAM_BLD* bld, const char* key, double num) {
  return push_num(bld, key, num, TSRL_PARAM_REAL);
}

int TSRL_PARAM_BLD_push_BN(TSRL_PARAM_BLD* bld, const char* key, const BIGNUM* bn) {
  // The two's-complement form can need one more byte than the magnitude: 200 fits in 1 byte, but
  // -200 is 0xFF38 and takes 2.
  if (bn != nullptr && BN_is_negative(bn))  // room for the sign
    return push_BN(bld, key, bn, bn_bytes(bn) + 1, TSRL_PARAM_INTEGER);
  // A null number is pushed with size 0 and the unsigned type.
  return push_BN(bld, key, bn, bn == nullptr ? 0 : bn_bytes(bn), TSRL_PARAM_UNSIGNED_INTEGER);
}

// The padded form is unsigned only: a negative number is refused, since its two's-complement
// form would not be padded to the caller's size and might not fit the magnitude's length.
int TSRL_PARAM_BLD_push_BN_pad(TSRL_PARAM_BLD* bld, const char* key, const BIGNUM* bn, size_t sz) {
  return push_BN(bld, key, bn, sz, TSRL_PARAM_UNSIGNED_INTEGER);
}

int TSRL_PARAM_BLD_push_utf8_string(TSRL_PARAM_BLD* bld, const char* key, const char* buf,
                                    size_t bsize) {
  // A bsize of 0 means "measure it", so a non-null buf must then be zero-terminated.
  if (bsize == 0 && buf != nullptr) bsize = std::strlen(buf);
  // Text that lives in secure memory is copied into the secure block, so the copy keeps the same
  // protection.
  return push_string(bld, key, buf, bsize, bsize + 1, TSRL_PARAM_UTF8_STRING,
                     CRYPTO_secure_allocated(buf));
}

int TSRL_PARAM_BLD_push_utf8_ptr(TSRL_PARAM_BLD* bld, const char* key, char* buf, size_t bsize) {
  if (bsize == 0 && buf != nullptr) bsize = std::strlen(buf);
  // Room is needed only for the pointer, while bsize describes the data it points to. The address
  // is not treated as secret, so the ordinary block is used.
  return push_string(bld, key, buf, bsize, sizeof buf, TSRL_PARAM_UTF8_PTR, 0);
}

int TSRL_PARAM_BLD_push_octet_string(TSRL_PARAM_BLD* bld, const char* key, const void* buf,
                                     size_t bsize) {
  // Unlike text, a bsize of 0 is taken as given, since octets may contain zero bytes and have no
  // terminator to search for.
  return push_string(bld, key, buf, bsize, bsize, TSRL_PARAM_OCTET_STRING,
                     CRYPTO_secure_allocated(buf));
}

int TSRL_PARAM_BLD_push_octet_ptr(TSRL_PARAM_BLD* bld, const char* key, void* buf, size_t bsize) {
  return push_string(bld, key, buf, bsize, sizeof buf, TSRL_PARAM_OCTET_PTR, 0);
}

// When an allocation fails, the entries and totals are left as they were, so the call can be
// repeated.
TSRL_PARAM* TSRL_PARAM_BLD_to_param(TSRL_PARAM_BLD* bld) {
  if (bld == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  const size_t num = static_cast<size_t>(tsrl::sk_num(bld->params));
  // One extra record holds the terminator. Rounding up to whole blocks makes the first value start
  // on an 8-byte boundary: three entries need room for four records.
  const size_t p_blks = tsrl_param_bytes_to_blocks((num + 1) * sizeof(TSRL_PARAM));
  const size_t total = kTsrlParamAlign * (p_blks + bld->total_blocks);
  const size_t ss = kTsrlParamAlign * bld->secure_blocks;

  unsigned char* s = nullptr;
  // Without secure values no secure block is made, and the terminator then carries a null pointer
  // and size 0.
  if (ss > 0) {
    s = static_cast<unsigned char*>(CRYPTO_secure_zalloc(ss, __FILE__, __LINE__));
    if (s == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CRYPTO, CRYPTO_R_SECURE_MALLOC_FAILURE);
  }
  auto* params = static_cast<TSRL_PARAM*>(TSRL_zalloc(total));
  if (params == nullptr) {
    // The secure block has no other owner yet, so it would be lost if it were not released here.
    CRYPTO_secure_free(s, __FILE__, __LINE__);
    return nullptr;
  }
  unsigned char* blk = reinterpret_cast<unsigned char*>(params) + p_blks * kTsrlParamAlign;
  TSRL_PARAM* last = param_bld_convert(bld, params, blk, s);
  // Replaces the plain end marker. The terminator becomes the one place that remembers the secure
  // block's address and size, which are needed to release it later.
  last->data_type = TSRL_PARAM_ALLOCATED_END;
  last->data = s;
  last->data_size = ss;

  // Has to follow the conversion, which still reads the entries.
  free_all_params(bld);
  // The totals must drop to 0 together with the entries, or the next conversion would allocate
  // room for values that are gone.
  bld->total_blocks = 0;
  bld->secure_blocks = 0;
  return params;
}

}  // extern "C"
