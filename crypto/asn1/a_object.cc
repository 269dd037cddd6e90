// OBJECT IDENTIFIER values: dotted text to content octets and back, and the DER element
// (ITU-T X.690, 8.19).
#include <climits>
#include <cstdio>
#include <cstring>

#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/objects.h"
#include "internal/scope_exit.h"
#include "tessrel/bn.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/o_str.h"

namespace {

// Arcs up to this value take one more decimal digit without leaving a 32-bit word.
constexpr unsigned long kSmallArcLimit = 0x19999990UL;
// Sub-identifiers up to this value take seven more bits without leaving a 32-bit word.
constexpr unsigned long kSmallSubidLimit = 0x1FFFFFFUL;
// The longest encoding printed in numeric form: 128 sub-identifiers of 32 bits.
constexpr int kMaxNumericOctets = 586;

}  // namespace

// Encodes arcs separated by dots or spaces as content octets and returns their count, or 0 on
// error. A num of -1 means buf ends in a NUL; a null out only measures, so a caller can size its
// buffer first. The text 1.2.840 becomes 2A 86 48: 1 * 40 + 2 = 42, and 840 = 6 * 128 + 72.
extern "C" int a2d_ASN1_OBJECT(unsigned char* out, int olen, const char* buf, int num) {
  if (num == 0) return 0;
  if (num == -1) num = static_cast<int>(strlen(buf));
  const char* p = buf;
  int c = *p++;
  --num;
  if (c < '0' || c > '2') return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_FIRST_NUM_TOO_LARGE);
  const unsigned long first = static_cast<unsigned long>(c - '0');
  if (num <= 0) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_MISSING_SECOND_NUMBER);
  c = *p++;
  --num;
  unsigned char ftmp[24];
  unsigned char* tmp = ftmp;
  int tmpsize = sizeof(ftmp);
  BIGNUM* bl = nullptr;
  auto cleanup = tsrl::scope_exit([&] {
    if (tmp != ftmp) TSRL_free(tmp);
    BN_free(bl);
  });
  int len = 0;
  for (;;) {
    if (num <= 0) break;
    if (c != '.' && c != ' ') return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_INVALID_SEPARATOR);
    unsigned long l = 0;
    bool use_bn = false;
    for (;;) {
      if (num <= 0) break;
      --num;
      c = *p++;
      if (c == ' ' || c == '.') break;
      if (!tsrl_ascii_isdigit(c)) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_INVALID_DIGIT);
      // Switches to a BIGNUM before another digit can pass 32 bits. Below the limit, ten times l
      // plus 9, plus the 80 added for a first arc of 2, still fits.
      if (!use_bn && l >= kSmallArcLimit) {
        use_bn = true;
        if (bl == nullptr) bl = BN_new();
        if (bl == nullptr || !BN_set_word(bl, static_cast<BN_ULONG>(l))) return 0;
      }
      if (use_bn) {
        if (!BN_mul_word(bl, 10) || !BN_add_word(bl, static_cast<BN_ULONG>(c - '0'))) return 0;
      } else {
        l = l * 10 + static_cast<unsigned long>(c - '0');
      }
    }
    // len is 0 only at the second arc, since each sub-identifier adds at least one octet. That arc
    // shares a sub-identifier with the first as first * 40 + l; under 0 and 1 it must stay below
    // 40, or the sum could not be split again.
    if (len == 0) {
      if (first < 2 && l >= 40) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_SECOND_NUMBER_TOO_LARGE);
      if (use_bn) {
        if (!BN_add_word(bl, static_cast<BN_ULONG>(first * 40))) return 0;
      } else {
        l += first * 40;
      }
    }
    int i = 0;
    if (use_bn) {
      int blsize = (BN_num_bits(bl) + 6) / 7;
      if (blsize > tmpsize) {
        if (tmp != ftmp) TSRL_free(tmp);
        tmpsize = blsize + 32;
        tmp = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(tmpsize)));
        if (tmp == nullptr) return 0;
      }
      while (blsize-- > 0) {
        // Division leaves the quotient in bl and returns the remainder, so tmp collects the 7-bit
        // groups lowest first.
        const BN_ULONG t = BN_div_word(bl, 0x80);
        if (t == static_cast<BN_ULONG>(-1)) return 0;
        tmp[i++] = static_cast<unsigned char>(t);
      }
    } else {
      for (;;) {
        tmp[i++] = static_cast<unsigned char>(l & 0x7f);
        l >>= 7;
        if (l == 0) break;
      }
    }
    // The groups go out in reverse, with the top bit set on each but the last: 840 leaves 48, 06
    // in tmp and comes out as 86 48.
    if (out != nullptr) {
      if (len + i > olen) return TSRL_FAIL(0, ERR_LIB_ASN1, ASN1_R_BUFFER_TOO_SMALL);
      while (--i > 0) out[len++] = tmp[i] | 0x80;
      out[len++] = tmp[0];
    } else {
      len += i;
    }
  }
  return len;
}

// Gives an object's name or dotted text and returns the full length even when buf is too small and
// the text is cut, so a caller can size a second call. It returns 0 without object data and -1
// when the octets are malformed or too many, or a number operation fails. With no_name 0 a known
// object gives its long name, or else its short one.
extern "C" int OBJ_obj2txt(char* buf, int buf_len, const ASN1_OBJECT* a, int no_name) {
  if (buf != nullptr && buf_len > 0) buf[0] = '\0';
  if (a == nullptr || a->data == nullptr) return 0;
  if (!no_name) {
    const int nid = OBJ_obj2nid(a);
    if (nid != NID_undef) {
      const char* s = OBJ_nid2ln(nid);
      if (s == nullptr) s = OBJ_nid2sn(nid);
      if (s != nullptr) {
        if (buf != nullptr) TESSREL_strlcpy(buf, s, static_cast<size_t>(buf_len));
        return static_cast<int>(strlen(s));
      }
    }
  }
  int len = a->length;
  if (len > kMaxNumericOctets) return -1;
  const unsigned char* p = a->data;
  BIGNUM* bl = nullptr;
  auto cleanup = tsrl::scope_exit([&] { BN_free(bl); });
  int n = 0;
  bool first = true;
  while (len > 0) {
    unsigned long l = 0;
    bool use_bn = false;
    for (;;) {
      const unsigned char c = *p++;
      --len;
      // The encoding must end with a finished sub-identifier; with the top bit set here the loop
      // would read past the data.
      if (len == 0 && (c & 0x80)) return -1;
      if (use_bn) {
        if (!BN_add_word(bl, c & 0x7f)) return -1;
      } else {
        l |= c & 0x7f;
      }
      if (!(c & 0x80)) break;
      // The next shift by 7 could pass 32 bits, so bl takes over the value, while l keeps what it
      // held.
      if (!use_bn && l > kSmallSubidLimit) {
        if (bl == nullptr && (bl = BN_new()) == nullptr) return -1;
        if (!BN_set_word(bl, static_cast<BN_ULONG>(l))) return -1;
        use_bn = true;
      }
      if (use_bn) {
        if (!BN_lshift(bl, bl, 7)) return -1;
      } else {
        l <<= 7;
      }
    }
    if (first) {
      first = false;
      int i;
      // Undoes the packing in a2d_ASN1_OBJECT: 42 gives 1.2, and from 80 up the first arc is 2, so
      // 88 37 (1079) gives 2.999. The test on l also holds for a BIGNUM, as l was above
      // kSmallSubidLimit when bl took over.
      if (l >= 80) {
        i = 2;
        if (use_bn) {
          if (!BN_sub_word(bl, 80)) return -1;
        } else {
          l -= 80;
        }
      } else {
        i = static_cast<int>(l / 40);
        l -= static_cast<unsigned long>(i * 40);
      }
      if (buf != nullptr && buf_len > 1) {
        *buf++ = static_cast<char>(i + '0');
        *buf = '\0';
        --buf_len;
      }
      ++n;
    }
    if (use_bn) {
      char* bndec = BN_bn2dec(bl);
      if (bndec == nullptr) return -1;
      const int i = static_cast<int>(strlen(bndec));
      if (buf != nullptr) {
        if (buf_len > 1) {
          *buf++ = '.';
          *buf = '\0';
          --buf_len;
        }
        TESSREL_strlcpy(buf, bndec, static_cast<size_t>(buf_len));
        if (i > buf_len) {
          buf += buf_len;
          buf_len = 0;
        } else {
          buf += i;
          buf_len -= i;
        }
      }
      n += 1 + i;
      TSRL_free(bndec);
    } else {
      char tbuf[26];
      snprintf(tbuf, sizeof(tbuf), ".%lu", l);
      const int i = static_cast<int>(strlen(tbuf));
      if (buf != nullptr && buf_len > 0) {
        TESSREL_strlcpy(buf, tbuf, static_cast<size_t>(buf_len));
        // Once a part does not fit, buf_len falls to 0 and later parts are only counted in n.
        if (i > buf_len) {
          buf += buf_len;
          buf_len = 0;
        } else {
          buf += i;
          buf_len -= i;
        }
      }
      n += i;
    }
  }
  return n;
}

extern "C" int i2t_ASN1_OBJECT(char* buf, int buf_len, const ASN1_OBJECT* a) {
  return OBJ_obj2txt(buf, buf_len, a, 0);
}

extern "C" int i2a_ASN1_OBJECT(BIO* bp, const ASN1_OBJECT* a) {
  if (a == nullptr || a->data == nullptr) return BIO_write(bp, "NULL", 4);
  char buf[80];
  char* p = buf;
  auto cleanup = tsrl::scope_exit([&] {
    if (p != buf) TSRL_free(p);
  });
  int i = i2t_ASN1_OBJECT(buf, sizeof(buf), a);
  // A length over 79 means the text was cut, so it is made again in a block of that length plus
  // the NUL; p then differs from buf and cleanup frees it.
  if (i > static_cast<int>(sizeof(buf)) - 1) {
    if (i == INT_MAX) return TSRL_FAIL(-1, ERR_LIB_ASN1, ASN1_R_LENGTH_TOO_LONG);
    p = static_cast<char*>(TSRL_malloc(static_cast<size_t>(i) + 1));
    if (p == nullptr) return -1;
    i2t_ASN1_OBJECT(p, i + 1, a);
  }
  if (i <= 0) {
    // No text form: the mark, then the content octets in hex.
    int r = BIO_write(bp, "<INVALID>", 9);
    if (r > 0) r += BIO_dump(bp, a->data, a->length);
    return r;
  }
  return BIO_write(bp, p, i);
}

extern "C" ASN1_OBJECT* ASN1_OBJECT_new(void) {
  auto* ret = static_cast<ASN1_OBJECT*>(TSRL_zalloc(sizeof(ASN1_OBJECT)));
  if (ret == nullptr) return nullptr;
  ret->flags = ASN1_OBJECT_FLAG_DYNAMIC;
  return ret;
}

// Releases only what the flags mark as owned: names, data, then the record itself. An object with
// none of these flags is left untouched, which lets tsrl_c2i_ASN1_OBJECT call this on whatever *a
// held.
extern "C" void ASN1_OBJECT_free(ASN1_OBJECT* a) {
  if (a == nullptr) return;
  if (a->flags & ASN1_OBJECT_FLAG_DYNAMIC_STRINGS) {
    TSRL_free(const_cast<char*>(a->sn));
    TSRL_free(const_cast<char*>(a->ln));
    a->sn = a->ln = nullptr;
  }
  if (a->flags & ASN1_OBJECT_FLAG_DYNAMIC_DATA) {
    TSRL_free(const_cast<unsigned char*>(a->data));
    a->data = nullptr;
    a->length = 0;
  }
  if (a->flags & ASN1_OBJECT_FLAG_DYNAMIC) TSRL_free(a);
}

extern "C" ASN1_OBJECT* ASN1_OBJECT_create(int nid, unsigned char* data, int len, const char* sn,
                                           const char* ln) {
  // The stack record only carries the arguments to OBJ_dup, whose result is returned; data, sn and
  // ln are not released here.
  ASN1_OBJECT o;
  o.sn = sn;
  o.ln = ln;
  o.data = data;
  o.nid = nid;
  o.length = len;
  o.flags =
      ASN1_OBJECT_FLAG_DYNAMIC | ASN1_OBJECT_FLAG_DYNAMIC_STRINGS | ASN1_OBJECT_FLAG_DYNAMIC_DATA;
  return OBJ_dup(&o);
}

// Turns len content octets into an object and moves *pp past them on success. For a known
// identifier the object from OBJ_nid2obj replaces *a, which is freed, so a caller must not keep
// using its old *a pointer.
ASN1_OBJECT* tsrl_c2i_ASN1_OBJECT(ASN1_OBJECT** a, const unsigned char** pp, long len) {
  if (len <= 0 || len > INT_MAX || pp == nullptr || *pp == nullptr || ((*pp)[len - 1] & 0x80) != 0)
    return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_INVALID_OBJECT_ENCODING);
  const unsigned char* p = *pp;
  ASN1_OBJECT tobj{};
  tobj.data = p;
  tobj.length = static_cast<int>(len);
  const int nid = OBJ_obj2nid(&tobj);
  if (nid != NID_undef) {
    ASN1_OBJECT* ret = OBJ_nid2obj(nid);
    if (a != nullptr) {
      ASN1_OBJECT_free(*a);
      *a = ret;
    }
    *pp += len;
    return ret;
  }
  // An 80 that starts a sub-identifier is a leading zero group and not minimal, so 2A 80 01 is
  // refused. After an octet with its top bit set it is an ordinary zero group, as in 81 80 00
  // (16384).
  for (long i = 0; i < len; ++i, ++p) {
    if (*p == 0x80 && (i == 0 || !(p[-1] & 0x80)))
      return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_INVALID_OBJECT_ENCODING);
  }
  ASN1_OBJECT* ret;
  // Only an object with the dynamic flag is overwritten; otherwise a new one is made and takes its
  // place in *a.
  if (a == nullptr || *a == nullptr || !((*a)->flags & ASN1_OBJECT_FLAG_DYNAMIC)) {
    if ((ret = ASN1_OBJECT_new()) == nullptr) return nullptr;
  } else {
    ret = *a;
  }
  p = *pp;
  auto* data = const_cast<unsigned char*>(ret->data);
  // The data is detached while it changes, so a failed allocation leaves an object with null data
  // and length 0, not a freed pointer. A block that is already long enough is reused.
  ret->data = nullptr;
  if (data == nullptr || ret->length < len) {
    ret->length = 0;
    TSRL_free(data);
    data = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(len)));
    if (data == nullptr) {
      if (a == nullptr || ret != *a) ASN1_OBJECT_free(ret);
      return nullptr;
    }
    ret->flags |= ASN1_OBJECT_FLAG_DYNAMIC_DATA;
  }
  memcpy(data, p, static_cast<size_t>(len));
  if (ret->flags & ASN1_OBJECT_FLAG_DYNAMIC_STRINGS) {
    TSRL_free(const_cast<char*>(ret->sn));
    TSRL_free(const_cast<char*>(ret->ln));
    ret->flags &= ~ASN1_OBJECT_FLAG_DYNAMIC_STRINGS;
  }
  ret->data = data;
  ret->length = static_cast<int>(len);
  ret->sn = nullptr;
  ret->ln = nullptr;
  // A reused object is a new, unknown identifier: it must not keep the NID it had before.
  ret->nid = NID_undef;
  if (a != nullptr) *a = ret;
  *pp += len;
  return ret;
}

extern "C" ASN1_OBJECT* d2i_ASN1_OBJECT(ASN1_OBJECT** a, const unsigned char** pp, long length) {
  if (pp == nullptr || (*pp == nullptr && length > 0))
    return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_PASSED_NULL_PARAMETER);
  const unsigned char* p = *pp;
  long len;
  int tag, xclass;
  const int inf = ASN1_get_object(&p, &len, &tag, &xclass, length);
  if (inf & 0x80) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_BAD_OBJECT_HEADER);
  if (tag != V_ASN1_OBJECT) return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_EXPECTING_AN_OBJECT);
  ASN1_OBJECT* ret = tsrl_c2i_ASN1_OBJECT(a, &p, len);
  // *pp moves only on success, so after an error the caller still points at the start of the
  // element.
  if (ret != nullptr) *pp = p;
  return ret;
}

extern "C" int i2d_ASN1_OBJECT(const ASN1_OBJECT* a, unsigned char** pp) {
  if (a == nullptr || a->data == nullptr) return 0;
  const int objsize = ASN1_object_size(0, a->length, V_ASN1_OBJECT);
  if (pp == nullptr || objsize == -1) return objsize;
  unsigned char* p;
  unsigned char* allocated = nullptr;
  // With *pp null a block is allocated and *pp is set to its start, for the caller to free; with
  // the caller's own buffer *pp moves past the element.
  if (*pp == nullptr) {
    if ((p = allocated = static_cast<unsigned char*>(TSRL_malloc(static_cast<size_t>(objsize)))) ==
        nullptr)
      return 0;
  } else {
    p = *pp;
  }
  ASN1_put_object(&p, 0, a->length, V_ASN1_OBJECT, V_ASN1_UNIVERSAL);
  memcpy(p, a->data, static_cast<size_t>(a->length));
  *pp = allocated != nullptr ? allocated : p + a->length;
  return objsize;
}
