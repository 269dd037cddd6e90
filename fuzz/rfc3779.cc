// RFC 3779 resources from outside bytes, read as IP address blocks and as AS identifiers: the
// canonical test, the printout and the subset test must hold up on whatever decodes, and a
// value that canonises must then be canonical, a subset of itself and read back after encoding.
#include <cstring>

#include "support/fuzz_opener.h"
#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/x509v3.h"

namespace {

// The text goes to a memory BIO and is thrown away, so only the printer's walk over the value is
// exercised. `value` is untyped: it must be the structure that the method registered for `nid`
// prints.
void print(int nid, void* value) {
  const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(nid);
  BIO* out = BIO_new(BIO_s_mem());
  if (out == nullptr) return;
  (void)m->i2r(m, value, out, 2);
  BIO_free(out);
}

// Asks only that the encoding decodes again; the bytes of the two values are not compared. `it`
// must describe the type behind `value`, as the cast hides it from the compiler.
void check_reads_back(const ASN1_ITEM* it, const void* value) {
  unsigned char* der = nullptr;
  const int len = ASN1_item_i2d(static_cast<const ASN1_VALUE*>(value), &der, it);
  if (len <= 0) tsrl::fuzz::fail("a canonised value does not encode");
  // Decoding advances `p`, so `der` keeps the start of the buffer for the free at the end.
  const unsigned char* p = der;
  ASN1_VALUE* again = ASN1_item_d2i(nullptr, &p, len, it);
  if (again == nullptr) tsrl::fuzz::fail("an encoded value does not read back");
  ASN1_item_free(again, it);
  CRYPTO_free(der, __FILE__, __LINE__);
}

// The canonical and inheritance tests, the printer and the range walk come before canonisation,
// because that rewrites the value in place and they are meant to meet it as decoded.
void check_addr(const uint8_t* data, size_t size) {
  const unsigned char* p = data;
  const ASN1_ITEM* it = IPAddrBlocks_it();
  auto* addr =
      reinterpret_cast<IPAddrBlocks*>(ASN1_item_d2i(nullptr, &p, static_cast<long>(size), it));
  if (addr == nullptr) return;
  (void)X509v3_addr_is_canonical(addr);
  (void)X509v3_addr_inherits(addr);
  print(NID_sbgp_ipAddrBlock, addr);
  for (int i = 0; i < TESSREL_sk_num(addr); ++i) {
    const auto* f = static_cast<const IPAddressFamily*>(TESSREL_sk_value(addr, i));
    const unsigned afi = X509v3_addr_get_afi(f);
    // `u.addressesOrRanges` may be read only under this type; a family that inherits carries no
    // list.
    if (f->ipAddressChoice == nullptr ||
        f->ipAddressChoice->type != IPAddressChoice_addressesOrRanges)
      continue;
    // Sixteen bytes hold an IPv6 address, the longer of the two kinds.
    unsigned char min[16], max[16];
    for (int j = 0; j < TESSREL_sk_num(f->ipAddressChoice->u.addressesOrRanges); ++j)
      (void)X509v3_addr_get_range(static_cast<IPAddressOrRange*>(
                                      TESSREL_sk_value(f->ipAddressChoice->u.addressesOrRanges, j)),
                                  afi, min, max, sizeof(min));
  }
  // Canonisation may refuse a value that decoded; that is no failure, and the value is just freed.
  if (X509v3_addr_canonize(addr)) {
    if (!X509v3_addr_is_canonical(addr)) tsrl::fuzz::fail("a canonised value is not canonical");
    // An inheriting family names no ranges to compare, so the subset rule is asserted only without
    // inheritance.
    if (!X509v3_addr_inherits(addr) && !X509v3_addr_subset(addr, addr))
      tsrl::fuzz::fail("a canonical value is no subset of itself");
    print(NID_sbgp_ipAddrBlock, addr);
    check_reads_back(it, addr);
  }
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(addr), it);
}

// Follows the order of check_addr, without a range walk or a subset test.
void check_asid(const uint8_t* data, size_t size) {
  const unsigned char* p = data;
  ASIdentifiers* asid = d2i_ASIdentifiers(nullptr, &p, static_cast<long>(size));
  if (asid == nullptr) return;
  (void)X509v3_asid_is_canonical(asid);
  (void)X509v3_asid_inherits(asid);
  print(NID_sbgp_autonomousSysNum, asid);
  if (X509v3_asid_canonize(asid)) {
    if (!X509v3_asid_is_canonical(asid)) tsrl::fuzz::fail("a canonised value is not canonical");
    print(NID_sbgp_autonomousSysNum, asid);
    check_reads_back(ASIdentifiers_it(), asid);
  }
  ASIdentifiers_free(asid);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  // Both readers start at the first byte, so one input is tried as either type.
  check_addr(data, size);
  check_asid(data, size);
  ERR_clear_error();
  return 0;
}
