// IP address delegation (RFC 3779 section 2): the address blocks a certificate's subject holds,
// per address family, or inherits from its issuer; their canonical form (section 2.2.3.6), the
// building of values, the printout, and the check along a chain that every certificate's blocks
// lie within its issuer's (section 2.3).
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "crypto/x509/v3_methods.h"
#include "crypto/x509/x509_checks.h"
#include "internal/asn1.h"
#include "internal/asn1_item_fns.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "internal/x509.h"
#include "internal/x509_vfy.h"
#include "internal/x509v3.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/x509_vfy.h"
#include "tessrel/x509v3.h"

namespace {

// Both ends are bit strings rather than full addresses because set_range_end drops trailing bits;
// addr_expand puts them back when an end is read.
constexpr ASN1_TEMPLATE kRangeFields[] = {
    {0, 0, offsetof(IPAddressRange, min), "min", ASN1_BIT_STRING_it},
    {0, 0, offsetof(IPAddressRange, max), "max", ASN1_BIT_STRING_it},
};
// Both arms lie in the union u, so code must look at type before it touches either pointer.
constexpr ASN1_TEMPLATE kOrRangeFields[] = {
    {0, 0, offsetof(IPAddressOrRange, u.addressPrefix), "u.addressPrefix", ASN1_BIT_STRING_it},
    {0, 0, offsetof(IPAddressOrRange, u.addressRange), "u.addressRange", IPAddressRange_it},
};
// u.inherit carries no data; its presence says that the addresses are those of the issuer. The
// other arm is the explicit list.
constexpr ASN1_TEMPLATE kChoiceFields[] = {
    {0, 0, offsetof(IPAddressChoice, u.inherit), "u.inherit", ASN1_NULL_it},
    {ASN1_TFLG_SEQUENCE_OF, 0, offsetof(IPAddressChoice, u.addressesOrRanges),
     "u.addressesOrRanges", IPAddressOrRange_it},
};
constexpr ASN1_TEMPLATE kFamilyFields[] = {
    {0, 0, offsetof(IPAddressFamily, addressFamily), "addressFamily", ASN1_OCTET_STRING_it},
    {0, 0, offsetof(IPAddressFamily, ipAddressChoice), "ipAddressChoice", IPAddressChoice_it},
};
// The extension value is the bare list with no struct around it, which is why the template has
// offset 0 and the item built on it has size 0.
constexpr ASN1_TEMPLATE kBlocksTemplate = {ASN1_TFLG_SEQUENCE_OF, 0, 0, "IPAddrBlocks",
                                           IPAddressFamily_it};

using tsrl::asn1::item_d2i;
using tsrl::asn1::item_free;
using tsrl::asn1::item_i2d;
using tsrl::asn1::item_new;

// The pointer is borrowed: the stack keeps ownership of the family, as it does of the elements
// aor_at returns.
IPAddressFamily* family_at(const IPAddrBlocks* addr, int i) {
  return static_cast<IPAddressFamily*>(TESSREL_sk_value(addr, i));
}
IPAddressOrRange* aor_at(const IPAddressOrRanges* aors, int i) {
  return static_cast<IPAddressOrRange*>(TESSREL_sk_value(aors, i));
}

// AFI 1 and 2 are the only families with an address length (RFC 3779 section 2.1.1).
int length_from_afi(unsigned afi) {
  switch (afi) {
    case IANA_AFI_IPV4:
      return 4;
    case IANA_AFI_IPV6:
      return 16;
    default:
      // Zero stands for a family without a known address length. X509v3_addr_get_range refuses it,
      // and addr_expand with this length rejects any bit string that has bytes.
      return 0;
  }
}

// A family's octets are the 2-byte AFI and an optional SAFI byte.
bool family_well_formed(const IPAddressFamily* f) {
  // A length of 2 or 3 lets later code read the AFI and, if present, the SAFI at data[2]. For
  // example, 00 01 is IPv4 and 00 01 02 is IPv4 with SAFI 2.
  return f != nullptr && f->addressFamily != nullptr && f->addressFamily->length >= 2 &&
         f->addressFamily->length <= 3;
}

// The low three bits of flags hold how many bits of the last byte are unused, 0 to 7.
int bits_left(const ASN1_BIT_STRING* bs) { return static_cast<int>(bs->flags & 0x07); }

// A bit string widened to the family's full length with fill (0x00 for a minimum, 0xFF for a
// maximum); false when it is longer than that.
bool addr_expand(unsigned char* addr, const ASN1_BIT_STRING* bs, int length, unsigned char fill) {
  // The length test comes before the copy because callers pass 16-byte buffers and the bit string
  // may come from a decoded certificate.
  if (bs == nullptr || bs->length < 0 || bs->length > length) return false;
  if (bs->length > 0) {
    std::memcpy(addr, bs->data, static_cast<size_t>(bs->length));
    const int unused = bits_left(bs);
    if (unused != 0) {
      const auto mask = static_cast<unsigned char>(0xFF >> (8 - unused));
      if (fill == 0)
        addr[bs->length - 1] &= static_cast<unsigned char>(~mask);
      else
        addr[bs->length - 1] |= mask;
    }
  }
  // An empty bit string reaches this with length 0 and becomes all fill, so the prefix /0 covers
  // the whole address space of the family.
  std::memset(addr + bs->length, fill, static_cast<size_t>(length - bs->length));
  return true;
}

// Two bytes with 4 unused bits make 2 * 8 - 4 = 12. The caller must have ruled out a null bit
// string.
int addr_prefixlen(const ASN1_BIT_STRING* bs) { return bs->length * 8 - bits_left(bs); }

// The raw minimum and maximum of an element.
bool extract_min_max(const IPAddressOrRange* aor, unsigned char* min, unsigned char* max,
                     int length) {
  if (aor == nullptr || min == nullptr || max == nullptr) return false;
  // A prefix yields both bounds from the same bit string by changing the fill, while a range has a
  // bit string for each. Min is not compared with max here, so callers that care about inverted
  // ranges must do that themselves.
  switch (aor->type) {
    case IPAddressOrRange_addressPrefix:
      return addr_expand(min, aor->u.addressPrefix, length, 0x00) &&
             addr_expand(max, aor->u.addressPrefix, length, 0xFF);
    case IPAddressOrRange_addressRange:
      return aor->u.addressRange != nullptr &&
             addr_expand(min, aor->u.addressRange->min, length, 0x00) &&
             addr_expand(max, aor->u.addressRange->max, length, 0xFF);
    default:
      return false;
  }
}

// The order of section 2.2.3.6: by minimum, then the shorter prefix first (a range counts as
// the full length).
int aor_cmp(const IPAddressOrRange* a, const IPAddressOrRange* b, int length) {
  // Sixteen bytes hold the longest address length_from_afi knows, so length must not exceed 16.
  unsigned char addr_a[16], addr_b[16];
  int prefixlen_a = 0, prefixlen_b = 0;
  switch (a->type) {
    case IPAddressOrRange_addressPrefix:
      if (!addr_expand(addr_a, a->u.addressPrefix, length, 0x00)) return -1;
      prefixlen_a = addr_prefixlen(a->u.addressPrefix);
      break;
    case IPAddressOrRange_addressRange:
      if (a->u.addressRange == nullptr ||
          !addr_expand(addr_a, a->u.addressRange->min, length, 0x00))
        return -1;
      // A range has no prefix length. Taking the full width puts it behind any shorter prefix that
      // starts at the same address.
      prefixlen_a = length * 8;
      break;
    default:
      return -1;
  }
  switch (b->type) {
    case IPAddressOrRange_addressPrefix:
      if (!addr_expand(addr_b, b->u.addressPrefix, length, 0x00)) return -1;
      prefixlen_b = addr_prefixlen(b->u.addressPrefix);
      break;
    case IPAddressOrRange_addressRange:
      if (b->u.addressRange == nullptr ||
          !addr_expand(addr_b, b->u.addressRange->min, length, 0x00))
        return -1;
      prefixlen_b = length * 8;
      break;
    default:
      return -1;
  }
  // Addresses are in network byte order, so memcmp orders them by numeric value.
  const int r = std::memcmp(addr_a, addr_b, static_cast<size_t>(length));
  if (r != 0) return r;
  return prefixlen_a - prefixlen_b;
}

// A stack comparison function gets pointers to the stack's slots and has no room for a length, so
// the length is a template argument: 4 for IPv4 and 16 for IPv6.
template <int Length>
int aor_cmp_len(const void* a, const void* b) {
  return aor_cmp(*static_cast<const IPAddressOrRange* const*>(a),
                 *static_cast<const IPAddressOrRange* const*>(b), Length);
}

// Families are ordered by their octets, then by length, so IPv4 without a SAFI (00 01) comes
// before IPv4 with SAFI 1 (00 01 01). A result of 0 means the same AFI and the same SAFI, or none
// in both.
int family_cmp(const IPAddressFamily* a, const IPAddressFamily* b) {
  const ASN1_OCTET_STRING* fa = a->addressFamily;
  const ASN1_OCTET_STRING* fb = b->addressFamily;
  const int la = fa != nullptr ? fa->length : 0;
  const int lb = fb != nullptr ? fb->length : 0;
  const int len = la <= lb ? la : lb;
  const int r = len > 0 ? std::memcmp(fa->data, fb->data, static_cast<size_t>(len)) : 0;
  return r != 0 ? r : la - lb;
}

int family_cmp_sk(const void* a, const void* b) {
  return family_cmp(*static_cast<const IPAddressFamily* const*>(a),
                    *static_cast<const IPAddressFamily* const*>(b));
}

// The prefix length of a range that is exactly one prefix, else -1.
int range_should_be_prefix(const unsigned char* min, const unsigned char* max, int length) {
  // i is the first byte where the bounds differ, or length if they are equal.
  int i = 0;
  while (i < length && min[i] == max[i]) ++i;
  // j is the last byte that is not a full 00 to FF span. Bytes after j are free host bytes, and
  // bytes before i are fixed prefix bytes.
  int j = length - 1;
  while (j >= 0 && min[j] == 0x00 && max[j] == 0xFF) --j;
  if (i < j) return -1;
  if (i > j) return i * 8;
  // One byte holds the split, so its differing bits must be a run of ones at the low end. The
  // switch turns that run into its length k, and other patterns mean the range is not a prefix.
  const unsigned mask = static_cast<unsigned>(min[i] ^ max[i]);
  int k = 0;
  switch (mask) {
    case 0x01:
      k = 1;
      break;
    case 0x03:
      k = 2;
      break;
    case 0x07:
      k = 3;
      break;
    case 0x0F:
      k = 4;
      break;
    case 0x1F:
      k = 5;
      break;
    case 0x3F:
      k = 6;
      break;
    case 0x7F:
      k = 7;
      break;
    default:
      return -1;
  }
  if ((min[i] & mask) != 0 || (max[i] & mask) != mask) return -1;
  return i * 8 + (8 - k);
}

// Builds a prefix element from the leading prefixlen bits of addr. On success the caller owns
// *result; on failure *result is left as it was.
bool make_addressPrefix(IPAddressOrRange** result, const unsigned char* addr, int prefixlen,
                        int afilen) {
  if (prefixlen < 0 || prefixlen > afilen * 8) return false;
  // The bit count is rounded up to whole bytes: /12 takes 2 bytes with 4 bits used in the last,
  // while /0 takes none.
  const int bytelen = (prefixlen + 7) / 8;
  const int bitlen = prefixlen % 8;
  IPAddressOrRange* aor = IPAddressOrRange_new();
  if (aor == nullptr) return false;
  // The guard frees whatever aor holds at scope end. Exchanging aor for null on success is what
  // hands the element to the caller instead.
  auto release = tsrl::scope_exit([&aor] { IPAddressOrRange_free(aor); });
  aor->type = IPAddressOrRange_addressPrefix;
  if (aor->u.addressPrefix == nullptr && (aor->u.addressPrefix = ASN1_BIT_STRING_new()) == nullptr)
    return false;
  if (!ASN1_BIT_STRING_set(aor->u.addressPrefix, const_cast<unsigned char*>(addr), bytelen))
    return false;
  // The unused-bit count is set even when it is 0, since a prefix that ends on a byte boundary has
  // no unused bits.
  tsrl_asn1_string_set_bits_left(aor->u.addressPrefix, 0);
  if (bitlen > 0) {
    aor->u.addressPrefix->data[bytelen - 1] &= static_cast<unsigned char>(~(0xFF >> bitlen));
    tsrl_asn1_string_set_bits_left(aor->u.addressPrefix, static_cast<unsigned>(8 - bitlen));
  }
  *result = std::exchange(aor, nullptr);
  return true;
}

// One end of a range: trailing bytes equal to skip dropped, then the trailing bits equal to the
// skipped value's bit marked unused (RFC 3779 section 2.1.2).
bool set_range_end(ASN1_BIT_STRING* bs, const unsigned char* addr, int length, unsigned char skip) {
  int i = length;
  while (i > 0 && addr[i - 1] == skip) --i;
  if (!ASN1_BIT_STRING_set(bs, const_cast<unsigned char*>(addr), i)) return false;
  tsrl_asn1_string_set_bits_left(bs, 0);
  if (i > 0) {
    const unsigned char b = addr[i - 1];
    // The last kept byte differs from skip, so at least one bit must stay; stopping at 7 also
    // keeps the count within its three bits. A minimum ending in 10 hex has 4 trailing zero bits,
    // and a maximum ending in 03 has 2 trailing ones.
    unsigned j = 0;
    while (j < 7 && ((b >> j) & 1) == (skip & 1)) ++j;
    tsrl_asn1_string_set_bits_left(bs, j);
  }
  return true;
}

// Builds the element for min to max, or a prefix element when the bounds describe exactly one.
// Both arrays hold length bytes, and an inverted range is refused; equal bounds give a full-length
// prefix.
bool make_addressRange(IPAddressOrRange** result, const unsigned char* min,
                       const unsigned char* max, int length) {
  if (std::memcmp(min, max, static_cast<size_t>(length)) > 0) return false;
  const int prefixlen = range_should_be_prefix(min, max, length);
  if (prefixlen >= 0) return make_addressPrefix(result, min, prefixlen, length);
  IPAddressOrRange* aor = IPAddressOrRange_new();
  if (aor == nullptr) return false;
  auto release = tsrl::scope_exit([&aor] { IPAddressOrRange_free(aor); });
  aor->type = IPAddressOrRange_addressRange;
  if (aor->u.addressRange == nullptr && (aor->u.addressRange = IPAddressRange_new()) == nullptr)
    return false;
  IPAddressRange* r = aor->u.addressRange;
  if ((r->min == nullptr && (r->min = ASN1_BIT_STRING_new()) == nullptr) ||
      (r->max == nullptr && (r->max = ASN1_BIT_STRING_new()) == nullptr))
    return false;
  if (!set_range_end(r->min, min, length, 0x00) || !set_range_end(r->max, max, length, 0xFF))
    return false;
  *result = std::exchange(aor, nullptr);
  return true;
}

// The family of afi (and safi), made and appended when there is none.
IPAddressFamily* make_IPAddressFamily(IPAddrBlocks* addr, unsigned afi, const unsigned* safi) {
  unsigned char key[3];
  // The AFI is stored high byte first, so IPv4 with SAFI 1 becomes 00 01 01.
  key[0] = static_cast<unsigned char>((afi >> 8) & 0xFF);
  key[1] = static_cast<unsigned char>(afi & 0xFF);
  int keylen = 2;
  if (safi != nullptr) key[keylen++] = static_cast<unsigned char>(*safi & 0xFF);
  for (int i = 0; i < TESSREL_sk_num(addr); ++i) {
    IPAddressFamily* f = family_at(addr, i);
    // The lengths must match as well as the bytes: a family with a SAFI and one without are
    // separate entries even when the AFI is the same.
    if (f->addressFamily != nullptr && f->addressFamily->length == keylen &&
        std::memcmp(f->addressFamily->data, key, static_cast<size_t>(keylen)) == 0)
      return f;
  }
  IPAddressFamily* f = IPAddressFamily_new();
  if (f == nullptr) return nullptr;
  auto release = tsrl::scope_exit([&f] { IPAddressFamily_free(f); });
  // The push comes last, so the guard can free f on any failure without leaving a dangling pointer
  // in addr. After a push the stack owns f, and the returned pointer is borrowed.
  if ((f->ipAddressChoice == nullptr && (f->ipAddressChoice = IPAddressChoice_new()) == nullptr) ||
      (f->addressFamily == nullptr && (f->addressFamily = ASN1_OCTET_STRING_new()) == nullptr) ||
      !ASN1_OCTET_STRING_set(f->addressFamily, key, keylen) || !TESSREL_sk_push(addr, f))
    return nullptr;
  return std::exchange(f, nullptr);
}

// Returns the list that new elements of a family go into, creating the family and the list when
// needed. The list stays owned by its choice.
IPAddressOrRanges* make_prefix_or_range(IPAddrBlocks* addr, unsigned afi, const unsigned* safi) {
  IPAddressFamily* f = make_IPAddressFamily(addr, afi, safi);
  if (f == nullptr || f->ipAddressChoice == nullptr) return nullptr;
  IPAddressChoice* choice = f->ipAddressChoice;
  // A family either inherits or lists its addresses, so one already set to inherit cannot take
  // elements.
  if (choice->type == IPAddressChoice_inherit && choice->u.inherit != nullptr) return nullptr;
  if (choice->type == IPAddressChoice_addressesOrRanges && choice->u.addressesOrRanges != nullptr)
    return choice->u.addressesOrRanges;
  // An unknown AFI has no element order, so its list is created without a comparison function.
  TESSREL_sk_compfunc cmp = nullptr;
  if (afi == IANA_AFI_IPV4)
    cmp = aor_cmp_len<4>;
  else if (afi == IANA_AFI_IPV6)
    cmp = aor_cmp_len<16>;
  IPAddressOrRanges* aors = TESSREL_sk_new(cmp);
  if (aors == nullptr) return nullptr;
  choice->type = IPAddressChoice_addressesOrRanges;
  choice->u.addressesOrRanges = aors;
  return aors;
}

// Canonical order, no overlap, no adjacency, no range that is a prefix (section 2.2.3.6).
bool aors_canonical(const IPAddressOrRanges* aors, int length) {
  unsigned char a_min[16], a_max[16], b_min[16], b_max[16];
  const int n = TESSREL_sk_num(aors);
  // Each neighbouring pair is checked for order, overlap and adjacency, but the prefix-shaped
  // range test applies just to the first of the pair. The last element therefore needs its own
  // check after the loop.
  for (int j = 0; j < n - 1; ++j) {
    const IPAddressOrRange* a = aor_at(aors, j);
    const IPAddressOrRange* b = aor_at(aors, j + 1);
    if (!extract_min_max(a, a_min, a_max, length) || !extract_min_max(b, b_min, b_max, length))
      return false;
    const auto len = static_cast<size_t>(length);
    // Minimums must strictly increase, and neither element may be inverted. This also guarantees
    // that b_min is above zero, so the subtraction below cannot wrap around.
    if (std::memcmp(a_min, b_min, len) >= 0 || std::memcmp(a_min, a_max, len) > 0 ||
        std::memcmp(b_min, b_max, len) > 0)
      return false;
    // b's minimum - 1 must lie above a's maximum.
    int k = length - 1;
    while (k >= 0 && b_min[k]-- == 0x00) --k;
    if (std::memcmp(a_max, b_min, len) >= 0) return false;
    if (a->type == IPAddressOrRange_addressRange &&
        range_should_be_prefix(a_min, a_max, length) >= 0)
      return false;
  }
  // This covers the last element, and the sole element of a one-item list. A prefix needs no test
  // here because it cannot be inverted.
  if (n > 0) {
    const IPAddressOrRange* a = aor_at(aors, n - 1);
    if (a != nullptr && a->type == IPAddressOrRange_addressRange) {
      if (!extract_min_max(a, a_min, a_max, length)) return false;
      if (std::memcmp(a_min, a_max, static_cast<size_t>(length)) > 0 ||
          range_should_be_prefix(a_min, a_max, length) >= 0)
        return false;
    }
  }
  return true;
}

// Sorts the list in place and merges neighbours that touch. It fails on overlapping or inverted
// elements, and by then the list may already be reordered and partly merged.
bool aors_canonize(IPAddressOrRanges* aors, unsigned afi) {
  const int length = length_from_afi(afi);
  // A decoded list has no order of its own yet.
  if (afi == IANA_AFI_IPV4)
    (void)TESSREL_sk_set_cmp_func(aors, aor_cmp_len<4>);
  else if (afi == IANA_AFI_IPV6)
    (void)TESSREL_sk_set_cmp_func(aors, aor_cmp_len<16>);
  TESSREL_sk_sort(aors);
  for (int i = 0; i < TESSREL_sk_num(aors) - 1; ++i) {
    IPAddressOrRange* a = aor_at(aors, i);
    IPAddressOrRange* b = aor_at(aors, i + 1);
    unsigned char a_min[16], a_max[16], b_min[16], b_max[16];
    if (!extract_min_max(a, a_min, a_max, length) || !extract_min_max(b, b_min, b_max, length))
      return false;
    const auto len = static_cast<size_t>(length);
    if (std::memcmp(a_min, a_max, len) > 0 || std::memcmp(b_min, b_max, len) > 0) return false;
    // Overlap is an error and is not merged. It has to be tested before b_min is lowered, because
    // after the subtraction equality means adjacency; it also rules out a b_min of zero.
    if (std::memcmp(a_max, b_min, len) >= 0) return false;
    int j = length - 1;
    while (j >= 0 && b_min[j]-- == 0x00) --j;
    if (std::memcmp(a_max, b_min, len) == 0) {
      IPAddressOrRange* merged = nullptr;
      // The merged element is made before the list changes, so a failure here leaves a and b in
      // place and still owned by the list.
      if (!make_addressRange(&merged, a_min, b_max, length)) return false;
      (void)TESSREL_sk_set(aors, i, merged);
      (void)TESSREL_sk_delete(aors, i + 1);
      // The old elements are freed once neither is reachable through the list: one slot was
      // overwritten and the other removed.
      IPAddressOrRange_free(a);
      IPAddressOrRange_free(b);
      // Stepping back makes the merged element the first of the next pair, so a run of three or
      // more touching blocks collapses into one.
      --i;
    }
  }
  // The count is read again because merging shrinks the list. The last element, or a sole one, is
  // then checked for inversion, since the loop does not run for a single element.
  const int n = TESSREL_sk_num(aors);
  if (n > 0) {
    const IPAddressOrRange* a = aor_at(aors, n - 1);
    if (a != nullptr && a->type == IPAddressOrRange_addressRange) {
      unsigned char a_min[16], a_max[16];
      if (!extract_min_max(a, a_min, a_max, length) ||
          std::memcmp(a_min, a_max, static_cast<size_t>(length)) > 0)
        return false;
    }
  }
  return true;
}

// Whether every element of child lies within some element of parent; both in canonical order.
bool addr_contains(const IPAddressOrRanges* parent, const IPAddressOrRanges* child, int length) {
  // A missing child list claims nothing, so it lies within any parent. The same list on both sides
  // needs no walk.
  if (child == nullptr || parent == child) return true;
  if (parent == nullptr) return false;
  unsigned char c_min[16], c_max[16], p_min[16], p_max[16];
  const auto len = static_cast<size_t>(length);
  // p is not reset between children. Both lists are in ascending order, so a parent element that
  // ends before one child ends also ends before the later ones, and a single pass is enough.
  int p = 0;
  for (int c = 0; c < TESSREL_sk_num(child); ++c) {
    if (!extract_min_max(aor_at(child, c), c_min, c_max, length)) return false;
    for (;; ++p) {
      if (p >= TESSREL_sk_num(parent)) return false;
      if (!extract_min_max(aor_at(parent, p), p_min, p_max, length)) return false;
      if (std::memcmp(p_max, c_max, len) < 0) continue;
      // Later parents start higher still, so none can cover c_min. One parent element has to cover
      // the child alone, which loses nothing because canonical parents leave a gap between
      // elements.
      if (std::memcmp(p_min, c_min, len) > 0) return false;
      // The parent element stays current, as it may also hold the next child.
      break;
    }
  }
  return true;
}

// Callers that reach into u.addressesOrRanges check this first, because the union pointer has that
// meaning just for this type.
bool is_list(const IPAddressFamily* f) {
  return f->ipAddressChoice != nullptr &&
         f->ipAddressChoice->type == IPAddressChoice_addressesOrRanges;
}
bool is_inherit(const IPAddressFamily* f) {
  return f->ipAddressChoice != nullptr && f->ipAddressChoice->type == IPAddressChoice_inherit;
}

// The family of b whose octets equal f's, or null (a linear search: b is not reordered).
IPAddressFamily* find_family(const IPAddrBlocks* b, const IPAddressFamily* f) {
  for (int i = 0; i < TESSREL_sk_num(b); ++i) {
    IPAddressFamily* g = family_at(b, i);
    if (g->addressFamily != nullptr && f->addressFamily != nullptr &&
        ASN1_OCTET_STRING_cmp(g->addressFamily, f->addressFamily) == 0)
      return g;
  }
  return nullptr;
}

// Runs the extension caching first so that rfc3779_addr has been filled in. The result belongs to
// the certificate and is null when it has no such blocks.
IPAddrBlocks* cached_addr(X509* x) {
  // A certificate marked invalid still holds the resources that could be read.
  (void)tsrl_x509v3_cache_extensions(x);
  return x->rfc3779_addr;
}

// Reports a verification error through the context's callback; without a context every error
// ends the validation.
class Reporter {
 public:
  explicit Reporter(X509_STORE_CTX* ctx) : ctx_(ctx) {}
  // false: stop with result().
  bool report(int code, int depth, X509* x) {
    // With no callback to ask, the first error is final, and the caller is expected to return at
    // once.
    if (ctx_ == nullptr) {
      ok_ = false;
      return false;
    }
    // The error, depth and certificate are set before the call because the callback reads them
    // from the context.
    ctx_->error = code;
    ctx_->error_depth = depth;
    ctx_->current_cert = x;
    // A nonzero answer overrides the error: ok_ stays true, the walk goes on, and the validation
    // can still succeed. A zero answer makes the failure permanent.
    last_ = ctx_->verify_cb(0, ctx_);
    if (last_ == 0) ok_ = false;
    return last_ != 0;
  }
  bool ok() const { return ok_; }
  int last() const { return last_; }

 private:
  X509_STORE_CTX* ctx_;
  bool ok_ = true;
  int last_ = 1;
};

// Walks from the subject towards the trust anchor, keeping in child the blocks still to be
// covered. A null ext means the blocks of the certificate at index 0; otherwise ext is checked
// against the whole chain, index 0 included. Returns 1 if the blocks are nested and 0 otherwise.
int addr_validate_path_internal(X509_STORE_CTX* ctx, TESSREL_STACK* chain, IPAddrBlocks* ext) {
  if (chain == nullptr || TESSREL_sk_num(chain) == 0 || (ctx == nullptr && ext == nullptr) ||
      (ctx != nullptr && ctx->verify_cb == nullptr)) {
    if (ctx != nullptr) ctx->error = X509_V_ERR_UNSPECIFIED;
    return 0;
  }
  const int n = TESSREL_sk_num(chain);
  int i = 0;
  X509* x = nullptr;
  if (ext == nullptr) {
    x = static_cast<X509*>(TESSREL_sk_value(chain, 0));
    // A first certificate without address blocks claims nothing, so there is nothing to check
    // further up.
    if ((ext = cached_addr(x)) == nullptr) return 1;
  } else {
    // Starting at -1 makes the ++i of the loop begin with the certificate at index 0, which acts
    // as the issuer of ext.
    i = -1;
  }
  Reporter rep(ctx);
  // addr_contains needs canonical lists, so the form is checked before any comparison. The
  // callback may still choose to go on.
  if (!X509v3_addr_is_canonical(ext) && !rep.report(X509_V_ERR_INVALID_EXTENSION, i < 0 ? 0 : i, x))
    return 0;
  // The copy is of the list and not of its families. Slots can then be replaced during the walk
  // without changing ext, which may belong to a certificate.
  TESSREL_STACK* child = TESSREL_sk_dup(ext);
  if (child == nullptr) {
    ERR_raise(ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
    if (ctx != nullptr) ctx->error = X509_V_ERR_OUT_OF_MEM;
    return 0;
  }
  // This frees just the list; the families in it belong to ext or to certificates in the chain.
  auto free_child = tsrl::scope_exit([child] { TESSREL_sk_free(child); });
  (void)TESSREL_sk_set_cmp_func(child, family_cmp_sk);
  // Sorting the copy gives the TESSREL_sk_find at the end a list in the order of its comparison
  // function.
  TESSREL_sk_sort(child);

  for (++i; i < n; ++i) {
    x = static_cast<X509*>(TESSREL_sk_value(chain, i));
    IPAddrBlocks* parent = cached_addr(x);
    if (!X509v3_addr_is_canonical(parent) && !rep.report(X509_V_ERR_INVALID_EXTENSION, i, x))
      return 0;
    // An issuer without blocks can cover no explicit list. Families that inherit stay pending for
    // the next certificate up.
    if (parent == nullptr) {
      for (int j = 0; j < TESSREL_sk_num(child); ++j) {
        const IPAddressFamily* fc = family_at(child, j);
        if (!family_well_formed(fc)) return 0;
        if (!is_inherit(fc)) {
          if (!rep.report(X509_V_ERR_UNNESTED_RESOURCE, i, x)) return 0;
          // One report per certificate is enough here, so the remaining families are not looked at
          // once the callback has allowed the error.
          break;
        }
      }
      continue;
    }
    for (int j = 0; j < TESSREL_sk_num(child); ++j) {
      IPAddressFamily* fc = family_at(child, j);
      IPAddressFamily* fp = find_family(parent, fc);
      if (fp == nullptr) {
        if (is_list(fc)) {
          if (!rep.report(X509_V_ERR_UNNESTED_RESOURCE, i, x)) return 0;
          break;
        }
        // An inheriting family that this issuer does not mention stays unresolved and is carried
        // up to the next one.
        continue;
      }
      if (!family_well_formed(fp) || !family_well_formed(fc)) return 0;
      // The issuer inherits this family too, so there is no list to compare with, and the child's
      // entry goes on to the next issuer unchanged.
      if (!is_list(fp)) continue;
      if (is_inherit(fc) || addr_contains(fp->ipAddressChoice->u.addressesOrRanges,
                                          fc->ipAddressChoice->u.addressesOrRanges,
                                          length_from_afi(X509v3_addr_get_afi(fc)))) {
        (void)TESSREL_sk_set(child, j, fp);
      } else if (!rep.report(X509_V_ERR_UNNESTED_RESOURCE, i, x)) {
        return 0;
      }
    }
  }
  // The trust anchor has no issuer to inherit from.
  if (x != nullptr && x->rfc3779_addr != nullptr) {
    // x is now the last certificate of the chain. Its inheriting families are reported when child
    // holds the same family, since the path then depends on addresses nobody states. A chain of
    // one certificate reaches this check directly.
    for (int j = 0; j < TESSREL_sk_num(x->rfc3779_addr); ++j) {
      const IPAddressFamily* fp = family_at(x->rfc3779_addr, j);
      if (!family_well_formed(fp)) return 0;
      if (is_inherit(fp) && TESSREL_sk_find(child, fp) >= 0 &&
          !rep.report(X509_V_ERR_UNNESTED_RESOURCE, n - 1, x))
        return 0;
    }
  }
  return rep.ok() ? 1 : 0;
}

// The IPv4 and IPv6 address characters of the configuration syntax.
constexpr const char kV4Chars[] = "0123456789.";
// The IPv6 set includes the dot so that an address with an embedded dotted quad is taken as one
// piece.
constexpr const char kV6Chars[] = "0123456789.:abcdefABCDEF";

void add_name_value(const CONF_VALUE* val) {
  ERR_add_error_data(4, "name=", val->name, ", value=", val->value);
}

// Builds the blocks from configuration lines, each naming a family and giving "inherit", an
// address, a prefix or a range. Lines may come in any order because canonical form is established
// once at the end. The guard frees everything built so far on any early return.
IPAddrBlocks* v2i_IPAddrBlocks(const X509V3_EXT_METHOD* /*method*/, X509V3_CTX* /*ctx*/,
                               TESSREL_STACK* values) {
  IPAddrBlocks* addr = TESSREL_sk_new(family_cmp_sk);
  if (addr == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_CRYPTO_LIB);
  auto release = tsrl::scope_exit([&addr] {
    TESSREL_sk_pop_free(addr,
                        [](void* f) { IPAddressFamily_free(static_cast<IPAddressFamily*>(f)); });
  });
  for (int i = 0; i < TESSREL_sk_num(values); ++i) {
    const auto* val = static_cast<const CONF_VALUE*>(TESSREL_sk_value(values, i));
    unsigned afi = 0;
    unsigned safi = 0;
    bool has_safi = false;
    const char* addr_chars = nullptr;
    if (tsrl_v3_name_cmp(val->name, "IPv4") == 0) {
      afi = IANA_AFI_IPV4;
    } else if (tsrl_v3_name_cmp(val->name, "IPv6") == 0) {
      afi = IANA_AFI_IPV6;
    } else if (tsrl_v3_name_cmp(val->name, "IPv4-SAFI") == 0) {
      afi = IANA_AFI_IPV4;
      has_safi = true;
    } else if (tsrl_v3_name_cmp(val->name, "IPv6-SAFI") == 0) {
      afi = IANA_AFI_IPV6;
      has_safi = true;
    } else {
      return TSRL_FAIL_DATA(nullptr, ERR_LIB_X509V3, X509V3_R_EXTENSION_NAME_ERROR, "%s",
                            val->name);
    }
    addr_chars = afi == IANA_AFI_IPV4 ? kV4Chars : kV6Chars;
    const int length = length_from_afi(afi);
    // A line without a value has nothing to read, with or without a SAFI.
    if (val->value == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, X509V3_R_MISSING_VALUE);
    const char* text = val->value;
    if (has_safi) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(text, &end, 0);
      end += std::strspn(end, " \t");
      // The range test runs before v is narrowed, so 256 is refused instead of turning into 0. The
      // colon is required and is stepped over in the same test.
      if (v > 0xFF || *end++ != ':') {
        ERR_raise(ERR_LIB_X509V3, X509V3_R_INVALID_SAFI);
        add_name_value(val);
        return nullptr;
      }
      safi = static_cast<unsigned>(v);
      text = end + std::strspn(end, " \t");
    }
    // A null pointer means that no SAFI was given, which differs from a SAFI of 0 because the
    // family's octets are then one byte shorter.
    const unsigned* psafi = has_safi ? &safi : nullptr;
    if (std::strcmp(text, "inherit") == 0) {
      if (!X509v3_addr_add_inherit(addr, afi, psafi)) {
        ERR_raise(ERR_LIB_X509V3, X509V3_R_INVALID_INHERITANCE);
        add_name_value(val);
        return nullptr;
      }
      continue;
    }
    // The text is cut in place below, so the work is done on a copy and val->value stays whole for
    // the error messages.
    char* s = TSRL_strdup(text);
    if (s == nullptr) return nullptr;
    auto free_s = tsrl::scope_exit([s] { TSRL_free(s); });
    size_t i1 = std::strspn(s, addr_chars);
    size_t i2 = i1 + std::strspn(s + i1, " \t");
    const char delim = s[i2++];
    s[i1] = '\0';
    unsigned char min[16], max[16];
    // The byte count has to match the family named on the line, so a plain dotted quad under IPv6
    // is refused.
    if (tsrl_a2i_ipadd(min, s) != length) {
      ERR_raise(ERR_LIB_X509V3, X509V3_R_INVALID_IPADDRESS);
      add_name_value(val);
      return nullptr;
    }
    bool added = false;
    if (delim == '/') {
      char* end = nullptr;
      const char* start = s + i2;
      const unsigned long prefixlen = std::strtoul(start, &end, 10);
      // This refuses a missing number, trailing text and a prefix longer than the address, such as
      // /33 for IPv4. Comparing as unsigned long before the cast keeps a huge number from wrapping
      // into range.
      if (end == start || *end != '\0' || prefixlen > static_cast<unsigned long>(length) * 8) {
        ERR_raise(ERR_LIB_X509V3, X509V3_R_EXTENSION_VALUE_ERROR);
        add_name_value(val);
        return nullptr;
      }
      added = X509v3_addr_add_prefix(addr, afi, psafi, min, static_cast<int>(prefixlen)) != 0;
    } else if (delim == '-') {
      // i1 and i2 are reused to mark the second address, which must be non-empty and run to the
      // end of the string.
      i1 = i2 + std::strspn(s + i2, " \t");
      i2 = i1 + std::strspn(s + i1, addr_chars);
      if (i1 == i2 || s[i2] != '\0') {
        ERR_raise(ERR_LIB_X509V3, X509V3_R_EXTENSION_VALUE_ERROR);
        add_name_value(val);
        return nullptr;
      }
      if (tsrl_a2i_ipadd(max, s + i1) != length) {
        ERR_raise(ERR_LIB_X509V3, X509V3_R_INVALID_IPADDRESS);
        add_name_value(val);
        return nullptr;
      }
      // X509v3_addr_add_range would refuse an inverted range as well; testing it here lets the
      // error name the configuration line.
      if (std::memcmp(min, max, static_cast<size_t>(length)) > 0) {
        ERR_raise(ERR_LIB_X509V3, X509V3_R_EXTENSION_VALUE_ERROR);
        add_name_value(val);
        return nullptr;
      }
      added = X509v3_addr_add_range(addr, afi, psafi, min, max) != 0;
    } else if (delim == '\0') {
      // A lone address is stored as a prefix of full length, /32 for IPv4 or /128 for IPv6.
      added = X509v3_addr_add_prefix(addr, afi, psafi, min, length * 8) != 0;
    } else {
      ERR_raise(ERR_LIB_X509V3, X509V3_R_EXTENSION_VALUE_ERROR);
      add_name_value(val);
      return nullptr;
    }
    if (!added) return TSRL_FAIL(nullptr, ERR_LIB_X509V3, ERR_R_X509V3_LIB);
  }
  // Sorting and merging wait until all lines are in, since a block may touch one that is added
  // later. Overlapping lines make this fail.
  if (!X509v3_addr_canonize(addr)) return nullptr;
  return std::exchange(addr, nullptr);
}

// One address: dotted quad, IPv6 groups with the trailing zero groups cut to "::", or the bytes
// of an unknown family with their unused-bit count.
bool i2r_address(BIO* out, unsigned afi, unsigned char fill, const ASN1_BIT_STRING* bs) {
  unsigned char addr[16];
  if (bs == nullptr || bs->length < 0) return false;
  switch (afi) {
    case IANA_AFI_IPV4:
      if (!addr_expand(addr, bs, 4, fill)) return false;
      return BIO_printf(out, "%d.%d.%d.%d", addr[0], addr[1], addr[2], addr[3]) > 0;
    case IANA_AFI_IPV6: {
      if (!addr_expand(addr, bs, 16, fill)) return false;
      // n is cut back in steps of two bytes, one group at a time, while the last group is zero.
      // For 2001:db8:: it ends at 4.
      int n = 16;
      while (n > 1 && addr[n - 1] == 0x00 && addr[n - 2] == 0x00) n -= 2;
      int i = 0;
      for (; i < n; i += 2)
        if (BIO_printf(out, "%x%s", (addr[i] << 8) | addr[i + 1], i < 14 ? ":" : "") <= 0)
          return false;
      // The last group printed already left a colon behind it, so one more completes the "::". For
      // 2001:db8:: the loop writes "2001:db8:" and this adds the last colon.
      if (i < 16 && BIO_puts(out, ":") <= 0) return false;
      // When every group is zero the loop printed nothing, so a second colon is needed to give
      // "::".
      if (i == 0 && BIO_puts(out, ":") <= 0) return false;
      return true;
    }
    default:
      // Without a known address length nothing can be widened, so the bytes are printed as stored.
      // The bytes 0A 50 with 4 unused bits appear as "0a:50[4]".
      for (int i = 0; i < bs->length; ++i)
        if (BIO_printf(out, "%s%02x", i > 0 ? ":" : "", bs->data[i]) <= 0) return false;
      return BIO_printf(out, "[%d]", bits_left(bs)) > 0;
  }
}

bool i2r_aors(BIO* out, int indent, const IPAddressOrRanges* aors, unsigned afi) {
  for (int i = 0; i < TESSREL_sk_num(aors); ++i) {
    const IPAddressOrRange* aor = aor_at(aors, i);
    // An indent of 0 prints no characters, so a return of 0 is fine here and just a negative one
    // is a failure.
    if (BIO_printf(out, "%*s", indent, "") < 0) return false;
    switch (aor->type) {
      case IPAddressOrRange_addressPrefix:
        // i2r_address comes first because it rejects a null bit string, which addr_prefixlen would
        // dereference.
        if (!i2r_address(out, afi, 0x00, aor->u.addressPrefix) ||
            BIO_printf(out, "/%d\n", addr_prefixlen(aor->u.addressPrefix)) <= 0)
          return false;
        break;
      case IPAddressOrRange_addressRange:
        if (aor->u.addressRange == nullptr ||
            !i2r_address(out, afi, 0x00, aor->u.addressRange->min) || BIO_puts(out, "-") <= 0 ||
            !i2r_address(out, afi, 0xFF, aor->u.addressRange->max) || BIO_puts(out, "\n") <= 0)
          return false;
        break;
      default:
        break;
    }
  }
  return true;
}

const char* safi_name(unsigned safi) {
  switch (safi) {
    case 1:
      return " (Unicast)";
    case 2:
      return " (Multicast)";
    case 3:
      return " (Unicast/Multicast)";
    case 4:
      return " (MPLS)";
    case 64:
      return " (Tunnel)";
    case 65:
      return " (VPLS)";
    case 66:
      return " (BGP MDT)";
    case 128:
      return " (MPLS-labeled VPN)";
    default:
      // Null tells the caller to print the number itself.
      return nullptr;
  }
}

// Prints one heading per family and, under it, either "inherit" on the same line or the elements
// indented by two more columns. Returns 0 as soon as a write fails.
int i2r_IPAddrBlocks(const X509V3_EXT_METHOD* /*method*/, IPAddrBlocks* addr, BIO* out,
                     int indent) {
  for (int i = 0; i < TESSREL_sk_num(addr); ++i) {
    const IPAddressFamily* f = family_at(addr, i);
    const unsigned afi = X509v3_addr_get_afi(f);
    int w = 0;
    switch (afi) {
      case IANA_AFI_IPV4:
        w = BIO_printf(out, "%*sIPv4", indent, "");
        break;
      case IANA_AFI_IPV6:
        w = BIO_printf(out, "%*sIPv6", indent, "");
        break;
      default:
        w = BIO_printf(out, "%*sUnknown AFI %u", indent, "", afi);
        break;
    }
    if (w <= 0) return 0;
    // A third octet is the SAFI. It is printed before the colon as part of the family's heading.
    if (f->addressFamily != nullptr && f->addressFamily->length > 2) {
      const unsigned safi = f->addressFamily->data[2];
      const char* name = safi_name(safi);
      w = name != nullptr ? BIO_puts(out, name) : BIO_printf(out, " (Unknown SAFI %u)", safi);
      if (w <= 0) return 0;
    }
    if (f->ipAddressChoice == nullptr) continue;
    switch (f->ipAddressChoice->type) {
      case IPAddressChoice_inherit:
        if (BIO_puts(out, ": inherit\n") <= 0) return 0;
        break;
      case IPAddressChoice_addressesOrRanges:
        if (BIO_puts(out, ":\n") <= 0 ||
            !i2r_aors(out, indent + 2, f->ipAddressChoice->u.addressesOrRanges, afi))
          return 0;
        break;
      default:
        break;
    }
  }
  return 1;
}

}  // namespace

extern "C" {

const ASN1_ITEM* IPAddressRange_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,    V_ASN1_SEQUENCE, kRangeFields, 2, nullptr,
      sizeof(IPAddressRange), "IPAddressRange"};
  return &kItem;
}
const ASN1_ITEM* IPAddressOrRange_it(void) {
  // For a choice, the second field gives the offset of the selector and not a tag, because the arm
  // in use decides what is encoded.
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_CHOICE, offsetof(IPAddressOrRange, type), kOrRangeFields,    2,
      nullptr,           sizeof(IPAddressOrRange),         "IPAddressOrRange"};
  return &kItem;
}
const ASN1_ITEM* IPAddressChoice_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_CHOICE, offsetof(IPAddressChoice, type), kChoiceFields,    2,
      nullptr,           sizeof(IPAddressChoice),         "IPAddressChoice"};
  return &kItem;
}
const ASN1_ITEM* IPAddressFamily_it(void) {
  static constexpr ASN1_ITEM kItem = {
      ASN1_ITYPE_SEQUENCE,     V_ASN1_SEQUENCE,  kFamilyFields, 2, nullptr,
      sizeof(IPAddressFamily), "IPAddressFamily"};
  return &kItem;
}
const ASN1_ITEM* IPAddrBlocks_it(void) {
  // The item wraps a template instead of a struct: type -1 and size 0 go with a value that is
  // itself the stack of families.
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_PRIMITIVE, -1, &kBlocksTemplate, 0, nullptr, 0,
                                      "IPAddrBlocks"};
  return &kItem;
}

IPAddressRange* IPAddressRange_new(void) { return item_new<IPAddressRange>(IPAddressRange_it()); }
void IPAddressRange_free(IPAddressRange* a) { item_free(a, IPAddressRange_it()); }
IPAddressRange* d2i_IPAddressRange(IPAddressRange** a, const unsigned char** in, long len) {
  return item_d2i(a, in, len, IPAddressRange_it());
}
int i2d_IPAddressRange(const IPAddressRange* a, unsigned char** out) {
  return item_i2d(a, out, IPAddressRange_it());
}
IPAddressOrRange* IPAddressOrRange_new(void) {
  return item_new<IPAddressOrRange>(IPAddressOrRange_it());
}
void IPAddressOrRange_free(IPAddressOrRange* a) { item_free(a, IPAddressOrRange_it()); }
IPAddressOrRange* d2i_IPAddressOrRange(IPAddressOrRange** a, const unsigned char** in, long len) {
  return item_d2i(a, in, len, IPAddressOrRange_it());
}
int i2d_IPAddressOrRange(const IPAddressOrRange* a, unsigned char** out) {
  return item_i2d(a, out, IPAddressOrRange_it());
}
IPAddressChoice* IPAddressChoice_new(void) {
  return item_new<IPAddressChoice>(IPAddressChoice_it());
}
void IPAddressChoice_free(IPAddressChoice* a) { item_free(a, IPAddressChoice_it()); }
IPAddressChoice* d2i_IPAddressChoice(IPAddressChoice** a, const unsigned char** in, long len) {
  return item_d2i(a, in, len, IPAddressChoice_it());
}
int i2d_IPAddressChoice(const IPAddressChoice* a, unsigned char** out) {
  return item_i2d(a, out, IPAddressChoice_it());
}
IPAddressFamily* IPAddressFamily_new(void) {
  return item_new<IPAddressFamily>(IPAddressFamily_it());
}
void IPAddressFamily_free(IPAddressFamily* a) { item_free(a, IPAddressFamily_it()); }
IPAddressFamily* d2i_IPAddressFamily(IPAddressFamily** a, const unsigned char** in, long len) {
  return item_d2i(a, in, len, IPAddressFamily_it());
}
int i2d_IPAddressFamily(const IPAddressFamily* a, unsigned char** out) {
  return item_i2d(a, out, IPAddressFamily_it());
}

// Reads the AFI high byte first, so 00 02 gives 2 for IPv6. A missing or too short family yields
// 0, which length_from_afi treats as unknown.
unsigned int X509v3_addr_get_afi(const IPAddressFamily* f) {
  if (f == nullptr || f->addressFamily == nullptr || f->addressFamily->data == nullptr ||
      f->addressFamily->length < 2)
    return 0;
  return (static_cast<unsigned>(f->addressFamily->data[0]) << 8) | f->addressFamily->data[1];
}

// A single inheriting family is enough for a yes; the other families may still list their
// addresses.
int X509v3_addr_inherits(IPAddrBlocks* addr) {
  for (int i = 0; i < TESSREL_sk_num(addr); ++i) {
    const IPAddressFamily* f = family_at(addr, i);
    if (f->ipAddressChoice != nullptr && f->ipAddressChoice->type == IPAddressChoice_inherit)
      return 1;
  }
  return 0;
}

// Marks a family as inheriting, creating it if needed. Repeating the call succeeds without a
// change, while a family that already has a list is refused because the two forms exclude each
// other.
int X509v3_addr_add_inherit(IPAddrBlocks* addr, const unsigned afi, const unsigned* safi) {
  IPAddressFamily* f = make_IPAddressFamily(addr, afi, safi);
  if (f == nullptr || f->ipAddressChoice == nullptr) return 0;
  IPAddressChoice* choice = f->ipAddressChoice;
  if (choice->type == IPAddressChoice_addressesOrRanges && choice->u.addressesOrRanges != nullptr)
    return 0;
  if (choice->type == IPAddressChoice_inherit && choice->u.inherit != nullptr) return 1;
  // The null value is put in place before type is switched, so a failed allocation leaves type
  // unchanged.
  if (choice->u.inherit == nullptr && (choice->u.inherit = ASN1_NULL_new()) == nullptr) return 0;
  choice->type = IPAddressChoice_inherit;
  return 1;
}

// Appends a prefix without sorting or merging, so X509v3_addr_canonize must be called after the
// last addition. The array a has to hold at least the bytes that prefixlen covers.
int X509v3_addr_add_prefix(IPAddrBlocks* addr, const unsigned afi, const unsigned* safi,
                           unsigned char* a, const int prefixlen) {
  IPAddressOrRanges* aors = make_prefix_or_range(addr, afi, safi);
  IPAddressOrRange* aor = nullptr;
  if (aors == nullptr || !make_addressPrefix(&aor, a, prefixlen, length_from_afi(afi))) return 0;
  if (TESSREL_sk_push(aors, aor)) return 1;
  // A failed push leaves the element with this function, so it is freed here; after a successful
  // push the list owns it.
  IPAddressOrRange_free(aor);
  return 0;
}

int X509v3_addr_add_range(IPAddrBlocks* addr, const unsigned afi, const unsigned* safi,
                          unsigned char* min, unsigned char* max) {
  IPAddressOrRanges* aors = make_prefix_or_range(addr, afi, safi);
  const int length = length_from_afi(afi);
  IPAddressOrRange* aor = nullptr;
  // min and max must each hold the full address length of the family. The element added may turn
  // out to be a prefix when the bounds allow it.
  if (aors == nullptr || !make_addressRange(&aor, min, max, length)) return 0;
  if (TESSREL_sk_push(aors, aor)) return 1;
  IPAddressOrRange_free(aor);
  return 0;
}

// Writes the lowest and highest address of an element and returns the number of bytes used, 4 or
// 16, or 0 on failure. The length argument is the size of the caller's buffers, so 16 is fine for
// IPv4, but 4 is refused for IPv6.
int X509v3_addr_get_range(IPAddressOrRange* aor, const unsigned afi, unsigned char* min,
                          unsigned char* max, const int length) {
  const int afi_length = length_from_afi(afi);
  if (aor == nullptr || min == nullptr || max == nullptr || afi_length == 0 ||
      length < afi_length ||
      (aor->type != IPAddressOrRange_addressPrefix && aor->type != IPAddressOrRange_addressRange) ||
      !extract_min_max(aor, min, max, afi_length))
    return 0;
  return afi_length;
}

int X509v3_addr_is_canonical(IPAddrBlocks* addr) {
  // Absent blocks count as canonical, which lets the path check call this for certificates without
  // the extension.
  if (addr == nullptr) return 1;
  const int n = TESSREL_sk_num(addr);
  for (int i = 0; i < n - 1; ++i) {
    const IPAddressFamily* a = family_at(addr, i);
    const IPAddressFamily* b = family_at(addr, i + 1);
    // Comparing with >= refuses a repeated family as well as a wrong order.
    if (!family_well_formed(a) || !family_well_formed(b) || family_cmp(a, b) >= 0) return 0;
  }
  for (int i = 0; i < n; ++i) {
    const IPAddressFamily* f = family_at(addr, i);
    if (f->ipAddressChoice == nullptr) return 0;
    // An inheriting family has no elements to check.
    if (f->ipAddressChoice->type == IPAddressChoice_inherit) continue;
    if (f->ipAddressChoice->type != IPAddressChoice_addressesOrRanges) return 0;
    const IPAddressOrRanges* aors = f->ipAddressChoice->u.addressesOrRanges;
    // An explicit list must have at least one element.
    if (!family_well_formed(f) || TESSREL_sk_num(aors) == 0) return 0;
    if (!aors_canonical(aors, length_from_afi(X509v3_addr_get_afi(f)))) return 0;
  }
  return 1;
}

// Puts each family's elements in order first, then the families themselves. It works in place, so
// a failure can leave earlier families already changed.
int X509v3_addr_canonize(IPAddrBlocks* addr) {
  for (int i = 0; i < TESSREL_sk_num(addr); ++i) {
    IPAddressFamily* f = family_at(addr, i);
    if (!family_well_formed(f)) return 0;
    if (is_list(f) &&
        !aors_canonize(f->ipAddressChoice->u.addressesOrRanges, X509v3_addr_get_afi(f)))
      return 0;
  }
  (void)TESSREL_sk_set_cmp_func(addr, family_cmp_sk);
  TESSREL_sk_sort(addr);
  // The final check catches what sorting does not repair, such as two entries for the same family
  // or an empty list.
  return X509v3_addr_is_canonical(addr);
}

// Tells whether a lies within b. Both should be canonical, since addr_contains relies on ordered
// lists; this function does not check that itself.
int X509v3_addr_subset(IPAddrBlocks* a, IPAddrBlocks* b) {
  if (a == nullptr || a == b) return 1;
  if (b == nullptr) return 0;
  // Inherited addresses are not known without the chain, so the question cannot be answered and
  // the result is 0.
  if (X509v3_addr_inherits(a) || X509v3_addr_inherits(b)) return 0;
  (void)TESSREL_sk_set_cmp_func(b, family_cmp_sk);
  // This reorders the caller's b in place so that TESSREL_sk_find can look up each family of a
  // with the same ordering.
  TESSREL_sk_sort(b);
  for (int i = 0; i < TESSREL_sk_num(a); ++i) {
    IPAddressFamily* fa = family_at(a, i);
    if (!family_well_formed(fa)) return 0;
    // The lookup compares all the octets, so IPv4 with a SAFI in a is not matched by plain IPv4 in
    // b.
    const int j = TESSREL_sk_find(b, fa);
    const IPAddressFamily* fb = j >= 0 ? family_at(b, j) : nullptr;
    if (fb == nullptr || !family_well_formed(fb)) return 0;
    if (!is_list(fa) || !is_list(fb) ||
        !addr_contains(fb->ipAddressChoice->u.addressesOrRanges,
                       fa->ipAddressChoice->u.addressesOrRanges,
                       length_from_afi(X509v3_addr_get_afi(fb))))
      return 0;
  }
  return 1;
}

// Checks the context's own chain, starting from the blocks of its first certificate. Errors go
// through verify_cb, which can let the check continue.
int X509v3_addr_validate_path(X509_STORE_CTX* ctx) {
  if (ctx->chain == nullptr || TESSREL_sk_num(ctx->chain) == 0 || ctx->verify_cb == nullptr) {
    ctx->error = X509_V_ERR_UNSPECIFIED;
    return 0;
  }
  return addr_validate_path_internal(ctx, ctx->chain, nullptr);
}

// Checks a separate set of blocks against a chain without a verification context, so the first
// error gives 0. A null ext asks for nothing and passes, even without a chain.
int X509v3_addr_validate_resource_set(TESSREL_STACK* chain, IPAddrBlocks* ext,
                                      int allow_inheritance) {
  if (ext == nullptr) return 1;
  if (chain == nullptr || TESSREL_sk_num(chain) == 0) return 0;
  // Unless the caller allows it, a set with an inheriting family is refused before the chain is
  // looked at.
  if (!allow_inheritance && X509v3_addr_inherits(ext)) return 0;
  return addr_validate_path_internal(nullptr, chain, ext);
}

}  // extern "C"

// Ties the extension's NID to the item for its encoding, to v2i_IPAddrBlocks for configuration
// text and to i2r_IPAddrBlocks for printing.
constexpr X509V3_EXT_METHOD tsrl_v3_addr = tsrl::v3::item_method(
    NID_sbgp_ipAddrBlock, 0, IPAddrBlocks_it,
    {.v2i = tsrl::v3::v2i<v2i_IPAddrBlocks>, .i2r = tsrl::v3::i2r<i2r_IPAddrBlocks>});
