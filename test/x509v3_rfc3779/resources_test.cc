// The RFC 3779 resources: IP address blocks and AS identifiers built from configuration text,
// their canonical form (sorting, merging, prefix detection), the printout, the subset tests and
// the element helpers; and the OCSP and CRL entry extensions (nonce, CRL ID, no-check, archive
// cutoff, service locator, invalidity date, hold instruction code). DER values are typed from
// X.690 and RFC 3779 sections 2.1 and 3.1, RFC 6960 section 4.4 and RFC 5280 section 5.3.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/asn1.h"
#include "internal/mem.h"
#include "support/alloc_sweep.h"
#include "support/err_peek.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"
#include "tessrel/ocsp.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace tsrl::test {
namespace {

using Rfc3779 = OpenerTest;
using OcspExtensions = OpenerTest;

// Gives X509V3_conf_free the void* signature that TESSREL_sk_pop_free needs for its callback.
void conf_free(void* v) { X509V3_conf_free(static_cast<CONF_VALUE*>(v)); }

// Builds a value by calling the method's v2i directly, with a null context, so the result is the
// bare structure and no extension is wrapped around it. Returns null when v2i refuses the list and
// leaves the error queue as v2i left it, which run_cases relies on. The caller owns the result and
// must free it with the function for its type.
void* from_text(int nid, const char* text) {
  const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(nid);
  TESSREL_STACK* list = X509V3_parse_list(text);
  EXPECT_NE(list, nullptr);
  void* v = m->v2i(m, nullptr, list);
  // The parsed list is freed on success and failure alike, before the caller looks at v, so the
  // tests also depend on v holding no pointers into it.
  TESSREL_sk_pop_free(list, conf_free);
  return v;
}

std::string drain(BIO* out) {
  std::string s(static_cast<size_t>(BIO_ctrl_pending(out)), '\0');
  // An empty printout is a valid result, as with NID_noCheck in DecodeAndPrint, so the read is
  // skipped instead of asking the BIO for zero bytes.
  if (!s.empty()) {
    EXPECT_EQ(BIO_read(out, s.data(), static_cast<int>(s.size())), int(s.size()));
  }
  return s;
}

// Prints through the method's i2r into a memory BIO and expects it to return 1. A test that
// expects the printout to fail must call i2r itself, as AddressPrintoutOfDecodedValues does.
std::string printed(int nid, void* value, int indent = 0) {
  const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(nid);
  BIO* out = BIO_new(BIO_s_mem());
  EXPECT_EQ(m->i2r(m, value, out, indent), 1);
  std::string s = drain(out);
  BIO_free(out);
  return s;
}

// Encodes with a null output pointer, which makes ASN1_item_i2d allocate the buffer; that is why
// it is released here with TSRL_free. The hex is lower case, so expected strings must be too.
std::string der_hex(const ASN1_ITEM* it, const void* value) {
  unsigned char* der = nullptr;
  const int len = ASN1_item_i2d(static_cast<const ASN1_VALUE*>(value), &der, it);
  EXPECT_GT(len, 0);
  std::string hex = to_hex(der, static_cast<size_t>(len));
  TSRL_free(der);
  return hex;
}

// The address blocks are a plain stack, so they are freed through their ASN.1 item, which also
// releases the families inside. Both wrappers take void* to fit the free_fn parameter of
// run_cases.
void free_addr(void* v) { ASN1_item_free(static_cast<ASN1_VALUE*>(v), IPAddrBlocks_it()); }
void free_asid(void* v) { ASIdentifiers_free(static_cast<ASIdentifiers*>(v)); }

// One line of configuration text and its outcome. When printed is set, reason and data are not
// looked at; when it is null, a reason of 0 demands an empty error queue, not just an unknown
// error.
struct TextCase {
  const char* text;
  const char* printed;  // null: construction fails
  int reason;           // the last error's reason, 0 for none at all
  const char* data;     // the last error's text, when given
};

// Copies the text attached to the newest error without removing the entry. Without ERR_TXT_STRING
// the data is not marked as a string, so the result is empty and a case that expects text fails
// cleanly.
std::string last_data() {
  const char* data = nullptr;
  int flags = 0;
  ERR_peek_last_error_data(&data, &flags);
  return data != nullptr && (flags & ERR_TXT_STRING) ? data : "";
}

// Runs each case from text to value to printout, or from text to error. The first failed ASSERT
// leaves this function, so the remaining cases of the table are then not run; EXPECT failures let
// the loop go on.
void run_cases(int nid, const std::vector<TextCase>& cases, void (*free_fn)(void*)) {
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Errors left by the previous case would otherwise be taken for this one's, above all where
    // the queue must be empty.
    ERR_clear_error();
    void* v = from_text(nid, c.text);
    if (c.printed != nullptr) {
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(printed(nid, v), c.printed);
      free_fn(v);
      continue;
    }
    EXPECT_EQ(v, nullptr);
    if (c.reason == 0) {
      // ERR_peek_error looks at the oldest entry, so 0 proves that the whole queue is empty.
      EXPECT_EQ(ERR_peek_error(), 0u);
    } else {
      EXPECT_EQ(last_reason(), c.reason);
    }
    if (c.data != nullptr) {
      EXPECT_EQ(last_data(), c.data);
    }
    // v is null here when the case behaves as expected; the call keeps a value that was built
    // against expectation from leaking.
    free_fn(v);
  }
}

TEST_F(Rfc3779, AddressConfigurationAndPrintout) {
  const std::vector<TextCase> cases = {
      {"IPv4:10.0.0.0-10.0.0.255", "IPv4:\n  10.0.0.0/24\n", 0, nullptr},
      {"IPv4:10.0.0.1-10.0.0.2", "IPv4:\n  10.0.0.1-10.0.0.2\n", 0, nullptr},
      {"IPv4:10.0.0.0/25, IPv4:10.0.0.128/25", "IPv4:\n  10.0.0.0/24\n", 0, nullptr},
      {"IPv4:10.0.0.0/24, IPv4:10.0.0.128/25", nullptr, 0, nullptr},
      {"IPv4:10.0.0.0 / 8", "IPv4:\n  10.0.0.0/8\n", 0, nullptr},
      {"IPv4:10.0.0.5", "IPv4:\n  10.0.0.5/32\n", 0, nullptr},
      {"IPv4-SAFI:1:10.0.0.0/8", "IPv4 (Unicast):\n  10.0.0.0/8\n", 0, nullptr},
      {"IPv4-SAFI:0x80 : 10.0.0.0/8", "IPv4 (MPLS-labeled VPN):\n  10.0.0.0/8\n", 0, nullptr},
      {"IPv4-SAFI::10.0.0.0/8", "IPv4 (Unknown SAFI 0):\n  10.0.0.0/8\n", 0, nullptr},
      {"IPv6:::/0", "IPv6:\n  ::/0\n", 0, nullptr},
      {"IPv6:2001:db8::/32", "IPv6:\n  2001:db8::/32\n", 0, nullptr},
      {"IPv6:0:0:0:0:0:0:0:1", "IPv6:\n  0:0:0:0:0:0:0:1/128\n", 0, nullptr},
      {"IPv6:2001:db8::1-2001:db8::5", "IPv6:\n  2001:db8:0:0:0:0:0:1-2001:db8:0:0:0:0:0:5\n", 0,
       nullptr},
      {"IPv6:2001:db8::/32, IPv4:inherit", "IPv4: inherit\nIPv6:\n  2001:db8::/32\n", 0, nullptr},
      {"IPv4:10.0.0.0/33", nullptr, X509V3_R_EXTENSION_VALUE_ERROR, "name=IPv4, value=10.0.0.0/33"},
      {"IPv4:10.0.0.0/", nullptr, X509V3_R_EXTENSION_VALUE_ERROR, nullptr},
      {"IPv4:10.0.0.0/8x", nullptr, X509V3_R_EXTENSION_VALUE_ERROR, nullptr},
      {"IPv4:10.0.0.5-10.0.0.1", nullptr, X509V3_R_EXTENSION_VALUE_ERROR, nullptr},
      {"IPv4:10.0.0.1-", nullptr, X509V3_R_EXTENSION_VALUE_ERROR, nullptr},
      {"IPv4:10.0.0.0x", nullptr, X509V3_R_EXTENSION_VALUE_ERROR, nullptr},
      {"IPv4:10.0.0.300", nullptr, X509V3_R_INVALID_IPADDRESS, "name=IPv4, value=10.0.0.300"},
      {"IPv4:2001:db8::", nullptr, X509V3_R_INVALID_IPADDRESS, nullptr},
      {"IPv6:10.0.0.1", nullptr, X509V3_R_INVALID_IPADDRESS, nullptr},
      {"IPv4-SAFI:256:10.0.0.0/8", nullptr, X509V3_R_INVALID_SAFI,
       "name=IPv4-SAFI, value=256:10.0.0.0/8"},
      {"IPv4-SAFI:1 10.0.0.0/8", nullptr, X509V3_R_INVALID_SAFI, nullptr},
      {"IPv5:10.0.0.0/8", nullptr, X509V3_R_EXTENSION_NAME_ERROR, "IPv5"},
      {"IPv4:inherit, IPv4:10.0.0.0/8", nullptr, ERR_R_X509V3_LIB, nullptr},
      {"IPv4:10.0.0.0/8, IPv4:inherit", nullptr, X509V3_R_INVALID_INHERITANCE,
       "name=IPv4, value=inherit"},
      {"IPv4-SAFI", nullptr, X509V3_R_MISSING_VALUE, nullptr},
  };
  run_cases(NID_sbgp_ipAddrBlock, cases, free_addr);
}

TEST_F(Rfc3779, AddressEncodingsAndCanonicalForm) {
  // A range is stored with its trailing zero (minimum) and one (maximum) bits cut
  // (RFC 3779 section 2.1.2): 10.0.0.1-10.0.0.2 keeps all four bytes of both ends.
  auto* addr =
      static_cast<IPAddrBlocks*>(from_text(NID_sbgp_ipAddrBlock, "IPv4:10.0.0.1-10.0.0.2"));
  ASSERT_NE(addr, nullptr);
  // The minimum ends in a one bit and the maximum (...10) in a zero bit, so there is nothing to
  // cut: both bit strings have 00 unused bits and four bytes. The leading 0402 0001 is the family
  // with AFI 1 and no SAFI byte.
  EXPECT_EQ(der_hex(IPAddrBlocks_it(), addr),
            "30183016040200013010300e0305000a0000010305000a000002");
  free_addr(addr);
  // 10.0.0.0/8 is the bit string 03 02 00 0a; with SAFI 1 the family is 00 01 01.
  addr = static_cast<IPAddrBlocks*>(from_text(NID_sbgp_ipAddrBlock, "IPv4-SAFI:1:10.0.0.0/8"));
  ASSERT_NE(addr, nullptr);
  EXPECT_EQ(der_hex(IPAddrBlocks_it(), addr), "300d300b040300010130040302000a");
  free_addr(addr);
  // 10.64.0.0-10.127.255.255 is 10.64.0.0/10: 03 03 06 0a 40.
  addr = static_cast<IPAddrBlocks*>(
      from_text(NID_sbgp_ipAddrBlock, "IPv4:10.64.0.0-10.127.255.255, IPv4:inherit"));
  // One bad entry makes the whole construction fail; the range before it is not returned as a
  // partial value.
  EXPECT_EQ(addr, nullptr);
  addr =
      static_cast<IPAddrBlocks*>(from_text(NID_sbgp_ipAddrBlock, "IPv4:10.64.0.0-10.127.255.255"));
  ASSERT_NE(addr, nullptr);
  // The range shares its first 8 + 2 = 10 bits, which take two bytes with 16 - 10 = 6 unused bits,
  // hence 06 before 0a 40. It is stored as a prefix although the text gave a range.
  EXPECT_EQ(der_hex(IPAddrBlocks_it(), addr), "300d300b0402000130050303060a40");
  EXPECT_EQ(X509v3_addr_is_canonical(addr), 1);
  free_addr(addr);
}

// Families and elements appended out of order, touching prefixes, and the element helpers.
TEST_F(Rfc3779, CanonicalTestAndCanonisationOfDecodedValues) {
  // The add helpers work on a bare stack, so a value can be put together step by step without the
  // text parser and its final canonisation.
  TESSREL_STACK* blocks = TESSREL_sk_new_null();
  ASSERT_NE(blocks, nullptr);
  // The twelve bytes not listed are zero, which makes this 2001:db8:: for the 32-bit prefix below.
  unsigned char v6[16] = {0x20, 0x01, 0x0d, 0xb8};
  unsigned char a[4] = {10, 1, 0, 0};
  unsigned char b[4] = {10, 0, 0, 0};
  unsigned char lo[4] = {192, 168, 0, 1};
  unsigned char hi[4] = {192, 168, 0, 9};
  ASSERT_EQ(X509v3_addr_add_prefix(blocks, IANA_AFI_IPV6, nullptr, v6, 32), 1);
  ASSERT_EQ(X509v3_addr_add_prefix(blocks, IANA_AFI_IPV4, nullptr, a, 16), 1);
  ASSERT_EQ(X509v3_addr_add_range(blocks, IANA_AFI_IPV4, nullptr, lo, hi), 1);
  ASSERT_EQ(X509v3_addr_add_prefix(blocks, IANA_AFI_IPV4, nullptr, b, 16), 1);
  EXPECT_EQ(X509v3_addr_is_canonical(blocks), 0);
  ASSERT_EQ(X509v3_addr_canonize(blocks), 1);
  EXPECT_EQ(X509v3_addr_is_canonical(blocks), 1);
  // 10.0/16 and 10.1/16 touch: one prefix 10.0.0.0/15.
  EXPECT_EQ(printed(NID_sbgp_ipAddrBlock, blocks),
            "IPv4:\n  10.0.0.0/15\n  192.168.0.1-192.168.0.9\nIPv6:\n  2001:db8::/32\n");
  // The element helpers read the same minimum and maximum.
  const IPAddressFamily* v4 = static_cast<IPAddressFamily*>(TESSREL_sk_value(blocks, 0));
  EXPECT_EQ(X509v3_addr_get_afi(v4), 1u);
  auto* aor =
      static_cast<IPAddressOrRange*>(TESSREL_sk_value(v4->ipAddressChoice->u.addressesOrRanges, 0));
  unsigned char min[16], max[16];
  EXPECT_EQ(X509v3_addr_get_range(aor, IANA_AFI_IPV4, min, max, 16), 4);
  EXPECT_EQ(to_hex(min, 4), "0a000000");
  EXPECT_EQ(to_hex(max, 4), "0a01ffff");
  // Refused calls return 0: first a buffer of 3 bytes for a 4-byte address, then an AFI with no
  // known address length, then no element at all.
  EXPECT_EQ(X509v3_addr_get_range(aor, IANA_AFI_IPV4, min, max, 3), 0);
  EXPECT_EQ(X509v3_addr_get_range(aor, 3, min, max, 16), 0);
  EXPECT_EQ(X509v3_addr_get_range(nullptr, IANA_AFI_IPV4, min, max, 16), 0);
  // The inherit marker: refused on a list family, accepted twice on another.
  EXPECT_EQ(X509v3_addr_add_inherit(blocks, IANA_AFI_IPV4, nullptr), 0);
  // A SAFI makes this a family of its own, apart from the IPv4 family without one, so its inherit
  // marker does not clash with the prefixes already there.
  const unsigned safi = 2;
  EXPECT_EQ(X509v3_addr_add_inherit(blocks, IANA_AFI_IPV4, &safi), 1);
  EXPECT_EQ(X509v3_addr_add_inherit(blocks, IANA_AFI_IPV4, &safi), 1);
  // The clash works in the other direction too: once a family inherits, it takes no prefixes.
  EXPECT_EQ(X509v3_addr_add_prefix(blocks, IANA_AFI_IPV4, &safi, a, 8), 0);
  // One inheriting family is enough, even though the other two hold lists.
  EXPECT_EQ(X509v3_addr_inherits(blocks), 1);
  EXPECT_EQ(X509v3_addr_inherits(nullptr), 0);
  // A prefix longer than the family's address is refused.
  EXPECT_EQ(X509v3_addr_add_prefix(blocks, IANA_AFI_IPV4, nullptr, a, 33), 0);
  free_addr(blocks);
}

TEST_F(Rfc3779, AddressPrintoutOfDecodedValues) {
  struct Case {
    const char* der;
    const char* printed;
  };
  // These values are decoded because the decoder accepts forms the text parser does not produce.
  // In the first, 0302 0680 is one byte 80 with 6 unused bits, so 8 - 6 = 2 bits count and the
  // printout is 80[6]/2.
  const Case cases[] = {
      // AFI 3 with the bit string 80 (6 unused bits).
      {"300c300a040200033004030206"
       "80",
       "Unknown AFI 3:\n  80[6]/2\n"},
      // IPv4, SAFI 99 inherit.
      {"3009300704030001630500", "IPv4 (Unknown SAFI 99): inherit\n"},
      // IPv6 zero groups before a non-zero last group stay, one by one.
      {"301b3019040200023013031100"
       "00000000000000000000000000000001",
       "IPv6:\n  0:0:0:0:0:0:0:1/128\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.der);
    const Bytes der = from_hex(c.der);
    // The decoder moves the pointer it is given, so it gets a copy and der keeps its own start.
    const unsigned char* p = der.data();
    void* v = ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), IPAddrBlocks_it());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(printed(NID_sbgp_ipAddrBlock, v), c.printed);
    free_addr(v);
  }
  // An IPv4 bit string longer than four bytes stops the printout with 0.
  const Bytes der = from_hex(
      "3010300e040200013008030600"
      "0a000000"
      "01");
  const unsigned char* p = der.data();
  void* v = ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), IPAddrBlocks_it());
  ASSERT_NE(v, nullptr);
  const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(NID_sbgp_ipAddrBlock);
  BIO* out = BIO_new(BIO_s_mem());
  // Only the return value is tested; what was written before the stop is left open.
  EXPECT_EQ(m->i2r(m, v, out, 0), 0);
  BIO_free(out);
  free_addr(v);
}

TEST_F(Rfc3779, AddressSubset) {
  auto* small = static_cast<IPAddrBlocks*>(
      from_text(NID_sbgp_ipAddrBlock, "IPv4:10.1.0.0/16, IPv4:10.3.0.0-10.3.0.9"));
  auto* big = static_cast<IPAddrBlocks*>(
      from_text(NID_sbgp_ipAddrBlock, "IPv4:10.0.0.0/8, IPv6:2001:db8::/32"));
  auto* other = static_cast<IPAddrBlocks*>(from_text(NID_sbgp_ipAddrBlock, "IPv4:11.0.0.0/8"));
  auto* inherit = static_cast<IPAddrBlocks*>(from_text(NID_sbgp_ipAddrBlock, "IPv4:inherit"));
  ASSERT_TRUE(small && big && other && inherit);
  EXPECT_EQ(X509v3_addr_subset(small, big), 1);
  EXPECT_EQ(X509v3_addr_subset(big, small), 0);
  EXPECT_EQ(X509v3_addr_subset(other, big), 0);
  EXPECT_EQ(X509v3_addr_subset(small, small), 1);
  EXPECT_EQ(X509v3_addr_subset(inherit, inherit), 1);  // the same value, before any test
  // An inherit marker names no addresses that could be compared, so it fails on either side unless
  // both arguments are the same pointer.
  EXPECT_EQ(X509v3_addr_subset(inherit, big), 0);
  EXPECT_EQ(X509v3_addr_subset(small, inherit), 0);
  // No resources at all fit into anything, while a parent without resources covers no child that
  // has some.
  EXPECT_EQ(X509v3_addr_subset(nullptr, big), 1);
  EXPECT_EQ(X509v3_addr_subset(small, nullptr), 0);
  // Without a chain or a value, the resource set test says no and yes.
  EXPECT_EQ(X509v3_addr_validate_resource_set(nullptr, small, 1), 0);
  EXPECT_EQ(X509v3_addr_validate_resource_set(nullptr, nullptr, 1), 1);
  // The casts give the braced list one element type, so that a single loop can pass all four to
  // free_addr.
  for (void* v : {static_cast<void*>(small), static_cast<void*>(big), static_cast<void*>(other),
                  static_cast<void*>(inherit)})
    free_addr(v);
}

TEST_F(Rfc3779, AsConfigurationAndPrintout) {
  // Numbers merge when they are neighbours: 1, 2 and 3-5 become 1-5, and 7 stays apart from 1-5
  // because 6 is missing. Sharing a number, as 1-5 and 5-7 do, is an error, and unlike the
  // overlapping addresses it is recorded. Values are not bound to 32 bits: 4294967296 is accepted
  // and joins its neighbour. A stray letter gives a different reason after a range than after a
  // single number.
  const std::vector<TextCase> cases = {
      {"AS:1, AS:2, AS:3-5", "Autonomous System Numbers:\n  1-5\n", 0, nullptr},
      {"AS:7 - 9", "Autonomous System Numbers:\n  7-9\n", 0, nullptr},
      {"AS:1-5, AS:6", "Autonomous System Numbers:\n  1-6\n", 0, nullptr},
      {"AS:7, AS:1-5", "Autonomous System Numbers:\n  1-5\n  7\n", 0, nullptr},
      {"RDI:3", "Routing Domain Identifiers:\n  3\n", 0, nullptr},
      {"RDI:1-2, AS:inherit",
       "Autonomous System Numbers:\n  inherit\nRouting Domain Identifiers:\n  1-2\n", 0, nullptr},
      {"AS:4294967295, AS:4294967296", "Autonomous System Numbers:\n  4294967295-4294967296\n", 0,
       nullptr},
      {"AS:1-5, AS:5-7", nullptr, X509V3_R_EXTENSION_VALUE_ERROR, nullptr},
      {"AS:5-3", nullptr, X509V3_R_EXTENSION_VALUE_ERROR, nullptr},
      {"AS:7-9x", nullptr, X509V3_R_INVALID_ASRANGE, "name=AS, value=7-9x"},
      {"AS:7x", nullptr, X509V3_R_INVALID_ASNUMBER, "name=AS, value=7x"},
      {"ASN:7", nullptr, X509V3_R_EXTENSION_NAME_ERROR, "name=ASN, value=7"},
      {"AS", nullptr, X509V3_R_EXTENSION_VALUE_ERROR, nullptr},
      {"RDI:inherit, RDI:10", nullptr, ERR_R_X509V3_LIB, nullptr},
      {"RDI:10, RDI:inherit", nullptr, X509V3_R_INVALID_INHERITANCE, "name=RDI, value=inherit"},
  };
  run_cases(NID_sbgp_autonomousSysNum, cases, free_asid);
}

TEST_F(Rfc3779, AsEncodingsSubsetAndCalls) {
  auto* asid = static_cast<ASIdentifiers*>(from_text(NID_sbgp_autonomousSysNum, "AS:1-5, RDI:7"));
  ASSERT_NE(asid, nullptr);
  // asnum [0] { { 1, 5 } }, rdi [1] { 7 }.
  EXPECT_EQ(der_hex(ASIdentifiers_it(), asid),
            "3013a00a300830060201010201"
            "05a1053003020107");
  auto* big =
      static_cast<ASIdentifiers*>(from_text(NID_sbgp_autonomousSysNum, "AS:0-100, RDI:7, RDI:9"));
  auto* as_only = static_cast<ASIdentifiers*>(from_text(NID_sbgp_autonomousSysNum, "AS:0-100"));
  auto* inherit = static_cast<ASIdentifiers*>(from_text(NID_sbgp_autonomousSysNum, "AS:inherit"));
  ASSERT_TRUE(big && as_only && inherit);
  // Numbers and routing domains are compared separately: 1-5 lies in 0-100, and 7 is one of the
  // parent's 7 and 9.
  EXPECT_EQ(X509v3_asid_subset(asid, big), 1);
  EXPECT_EQ(X509v3_asid_subset(big, asid), 0);
  EXPECT_EQ(X509v3_asid_subset(asid, as_only), 0);  // rdi has nowhere to go
  // As with addresses, inherit only passes against the very same value.
  EXPECT_EQ(X509v3_asid_subset(inherit, inherit), 1);
  EXPECT_EQ(X509v3_asid_subset(inherit, big), 0);
  EXPECT_EQ(X509v3_asid_inherits(inherit), 1);
  EXPECT_EQ(X509v3_asid_inherits(asid), 0);
  EXPECT_EQ(X509v3_asid_inherits(nullptr), 0);
  // Choice numbers other than 0 and 1 are refused.
  EXPECT_EQ(X509v3_asid_add_inherit(asid, 2), 0);
  // Calls: an id and an adjacent range become one range on canonising.
  ASIdentifiers* made = ASIdentifiers_new();
  ASSERT_NE(made, nullptr);
  ASN1_INTEGER* ten = ASN1_INTEGER_new();
  ASN1_INTEGER* eleven = ASN1_INTEGER_new();
  ASN1_INTEGER* twenty = ASN1_INTEGER_new();
  ASSERT_TRUE(ASN1_INTEGER_set(ten, 10) && ASN1_INTEGER_set(eleven, 11) &&
              ASN1_INTEGER_set(twenty, 20));
  // The arguments are minimum and maximum; a null maximum, as in the next call, adds a single id.
  // After a successful call the integers belong to made, which is why they are not freed one by
  // one at the end.
  ASSERT_EQ(X509v3_asid_add_id_or_range(made, V3_ASID_ASNUM, eleven, twenty), 1);
  ASSERT_EQ(X509v3_asid_add_id_or_range(made, V3_ASID_ASNUM, ten, nullptr), 1);
  // 11-20 was appended before 10, so the list is out of order and its touching elements are not
  // yet merged.
  EXPECT_EQ(X509v3_asid_is_canonical(made), 0);
  // The number list already has elements, so inherit is refused and the list stays as it is for
  // canonising.
  EXPECT_EQ(X509v3_asid_add_inherit(made, V3_ASID_ASNUM), 0);
  ASSERT_EQ(X509v3_asid_canonize(made), 1);
  EXPECT_EQ(X509v3_asid_is_canonical(made), 1);
  EXPECT_EQ(printed(NID_sbgp_autonomousSysNum, made), "Autonomous System Numbers:\n  10-20\n");
  // A null value counts as canonical already, so there is nothing to do and no failure.
  EXPECT_EQ(X509v3_asid_canonize(nullptr), 1);
  EXPECT_EQ(X509v3_asid_is_canonical(nullptr), 1);
  EXPECT_EQ(X509v3_asid_validate_resource_set(nullptr, made, 1), 0);
  EXPECT_EQ(X509v3_asid_validate_resource_set(nullptr, nullptr, 0), 1);
  for (ASIdentifiers* v : {asid, big, as_only, inherit, made}) ASIdentifiers_free(v);
}

// A decoded value is put in order: 10.2.0.0/16 and 10.1.0.0/16 touch, and form no prefix.
TEST_F(Rfc3779, DecodedValueCanonises) {
  const Bytes der = from_hex("3012301004020001300a0303000a020303000a01");
  const unsigned char* p = der.data();
  void* v = ASN1_item_d2i(nullptr, &p, static_cast<long>(der.size()), IPAddrBlocks_it());
  ASSERT_NE(v, nullptr);
  auto* addr = static_cast<IPAddrBlocks*>(v);
  // The bytes hold 0a02 before 0a01, and decoding keeps that order; only canonising sorts.
  EXPECT_EQ(X509v3_addr_is_canonical(addr), 0);
  ASSERT_EQ(X509v3_addr_canonize(addr), 1);
  // Two neighbouring /16 blocks form a /15 only when the second octet of the first is even. Here
  // it is 1, so the merged element has to stay a range, unlike 10.0 and 10.1 in the test above.
  EXPECT_EQ(printed(NID_sbgp_ipAddrBlock, addr), "IPv4:\n  10.1.0.0-10.2.255.255\n");
  free_addr(v);
}

// An empty list is not canonical and does not canonise.
TEST_F(Rfc3779, EmptyListsAreNotCanonical) {
  // The field [0] is present but holds an empty SEQUENCE, which differs from a field that is
  // absent.
  const Bytes as_der = from_hex("3004a0023000");
  const unsigned char* p = as_der.data();
  ASIdentifiers* asid = d2i_ASIdentifiers(nullptr, &p, static_cast<long>(as_der.size()));
  ASSERT_NE(asid, nullptr);
  EXPECT_EQ(X509v3_asid_is_canonical(asid), 0);
  EXPECT_EQ(X509v3_asid_canonize(asid), 0);
  EXPECT_EQ(last_reason(), X509V3_R_EXTENSION_VALUE_ERROR);
  ASIdentifiers_free(asid);
  // Drops the recorded error so that the address half starts with an empty queue.
  ERR_clear_error();
  // The same situation for addresses: AFI 1 followed by an empty SEQUENCE instead of an inherit
  // marker or a list.
  const Bytes ip_der = from_hex(
      "3008300604020001"
      "3000");
  p = ip_der.data();
  void* addr = ASN1_item_d2i(nullptr, &p, static_cast<long>(ip_der.size()), IPAddrBlocks_it());
  ASSERT_NE(addr, nullptr);
  EXPECT_EQ(X509v3_addr_is_canonical(static_cast<IPAddrBlocks*>(addr)), 0);
  free_addr(addr);
}

// The extension around a value, and its printout through the registry.
X509_EXTENSION* ext_of(int nid, const char* hex) {
  // Takes the DER that goes inside the extension's OCTET STRING, without its header, and marks the
  // extension as not critical. The caller frees the result.
  const Bytes der = from_hex(hex);
  ASN1_OCTET_STRING* oct = ASN1_OCTET_STRING_new();
  EXPECT_TRUE(ASN1_OCTET_STRING_set(oct, der.data(), static_cast<int>(der.size())));
  X509_EXTENSION* ext = X509_EXTENSION_create_by_NID(nullptr, nid, 0, oct);
  // The extension holds its own copy of the octets, so the temporary string can go.
  ASN1_OCTET_STRING_free(oct);
  return ext;
}

// Unlike printed, this starts from the encoded extension: X509V3_EXT_print finds the method by the
// extension's object, decodes the value and prints it. The return code is handed out through ret
// and not tested here.
std::string ext_printed(X509_EXTENSION* ext, int indent, int* ret = nullptr) {
  BIO* out = BIO_new(BIO_s_mem());
  const int r = X509V3_EXT_print(out, ext, 0, indent);
  if (ret != nullptr) *ret = r;
  std::string s = drain(out);
  BIO_free(out);
  return s;
}

// Gives the content of the extension's OCTET STRING. The data is borrowed from ext, so nothing is
// freed.
std::string ext_value_hex(X509_EXTENSION* ext) {
  const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(ext);
  return to_hex(v->data, static_cast<size_t>(v->length));
}

TEST_F(OcspExtensions, NonceIsTheRawExtensionValue) {
  X509_EXTENSION* ext = ext_of(NID_Nonce, "0402abcd");
  ASSERT_NE(ext, nullptr);
  auto* nonce = static_cast<ASN1_OCTET_STRING*>(X509V3_EXT_d2i(ext));
  ASSERT_NE(nonce, nullptr);
  // Read as DER, 0402abcd would be an OCTET STRING with the two bytes abcd. The nonce decoder does
  // not look inside and returns all four bytes, header included.
  EXPECT_EQ(to_hex(nonce->data, static_cast<size_t>(nonce->length)), "0402abcd");
  const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(NID_Nonce);
  // A null output only measures: four bytes in, four out, so the encoder adds no tag or length.
  EXPECT_EQ(m->i2d(nonce, nullptr), 4);
  X509_EXTENSION* back = X509V3_EXT_i2d(NID_Nonce, 0, nonce);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(ext_value_hex(back), "0402abcd");
  EXPECT_EQ(ext_printed(ext, 4), "    0402ABCD");
  // Decoding into the caller's value reuses it.
  const unsigned char bytes[] = {1, 2, 3};
  const unsigned char* p = bytes;
  ASN1_OCTET_STRING* mine = nonce;
  // The bytes 01 02 03 are not a complete DER value, yet decoding succeeds and consumes all three.
  // The result is the same pointer as nonce, so there is still just one object to free.
  EXPECT_EQ(m->d2i(&mine, &p, 3), nonce);
  EXPECT_EQ(p, bytes + 3);
  EXPECT_EQ(to_hex(nonce->data, static_cast<size_t>(nonce->length)), "010203");
  m->ext_free(nonce);
  X509_EXTENSION_free(back);
  X509_EXTENSION_free(ext);
}

// The nonce's own decoder records its failures in the OCSP library.
TEST_F(OcspExtensions, NonceDecodeFailures) {
  // Built outside the sweep, so that the swept function contains only the decoding and the release
  // of its result.
  X509_EXTENSION* ext = ext_of(NID_Nonce, "0402abcd");
  ASSERT_NE(ext, nullptr);
  const SweepResult r = alloc_sweep(
      [&] {
        auto* nonce = static_cast<ASN1_OCTET_STRING*>(X509V3_EXT_d2i(ext));
        // A failed decode is reported as false; its errors are then judged by check_errors below.
        if (nonce == nullptr) return false;
        EXPECT_EQ(nonce->length, 4);
        ASN1_OCTET_STRING_free(nonce);
        return true;
      },
      SweepOptions{.check_errors = expect_any_error(ERR_LIB_OCSP, ERR_R_ASN1_LIB)});
  // Without at least one failed run the error check would never have been put to use and the test
  // would pass for nothing.
  EXPECT_GT(r.failed_runs, 0);
  X509_EXTENSION_free(ext);
}

TEST_F(OcspExtensions, DecodeAndPrint) {
  struct Case {
    int nid;
    const char* der;
    int indent;
    const char* printed;
  };
  // Absent optional fields print nothing, so the first CrlID shows only crlNum. Numbers are
  // printed as hex bytes: 02 02 012c is 300 and appears as 012C. NID_noCheck prints an empty text
  // and still succeeds. In the service locator the issuer line is indented by 4 and the locator by
  // twice that, 8.
  const Case cases[] = {
      // CrlID ::= SEQUENCE { crlUrl [0] EXPLICIT IA5String OPTIONAL, crlNum [1] EXPLICIT
      // INTEGER OPTIONAL, crlTime [2] EXPLICIT GeneralizedTime OPTIONAL } (RFC 6960 4.4.2)
      {NID_CrlID, "3005a10302012a", 2, "  crlNum: 2A\n"},
      {NID_CrlID,
       "3029a00e160c687474703a2f2f782f63726ca1040202012ca2111"
       "80f32303330303130313030303030305a",
       0, "crlUrl: http://x/crl\ncrlNum: 012C\ncrlTime: Jan  1 00:00:00 2030 GMT\n"},
      {NID_archiveCutoff, "180f32303330303130313030303030305a", 0, "Jan  1 00:00:00 2030 GMT"},
      {NID_invalidityDate, "180f32303330303130313030303030305a", 3, "   Jan  1 00:00:00 2030 GMT"},
      // id-holdinstruction-callissuer, 1.2.840.10040.2.2 (RFC 5280 section 5.3.2)
      {NID_holdInstructionCode, "06072a8648ce380202", 0, "Hold Instruction Call Issuer"},
      {NID_noCheck, "0500", 4, ""},
      // ServiceLocator ::= SEQUENCE { issuer Name, locator AuthorityInfoAccessSyntax }
      // issuer CN=Test; one locator: id-pkix-ocsp, URI http://o
      {NID_serviceLocator,
       "3029300f310d300b06035504030c0454657374"
       "3016301406082b06010505073001"
       "8608687474703a2f2f6f",
       4, "    Issuer: CN = Test\n        OCSP - URI:http://o"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.der);
    X509_EXTENSION* ext = ext_of(c.nid, c.der);
    ASSERT_NE(ext, nullptr);
    // Starts at 0, so that the check for 1 proves the printing call reported success.
    int ret = 0;
    EXPECT_EQ(ext_printed(ext, c.indent, &ret), c.printed);
    EXPECT_EQ(ret, 1);
    // Decoding and encoding again give the same value.
    void* v = X509V3_EXT_d2i(ext);
    ASSERT_NE(v, nullptr);
    X509_EXTENSION* back = X509V3_EXT_i2d(c.nid, 0, v);
    ASSERT_NE(back, nullptr);
    // Compares against the table's own string, so the DER there must be lower case hex and already
    // in the form the encoder writes.
    EXPECT_EQ(ext_value_hex(back), c.der);
    const X509V3_EXT_METHOD* m = X509V3_EXT_get_nid(c.nid);
    // The values have different types, so each is freed through the item its own method names.
    ASN1_item_free(static_cast<ASN1_VALUE*>(v), m->it());
    X509_EXTENSION_free(back);
    X509_EXTENSION_free(ext);
  }
}

TEST_F(OcspExtensions, NoCheckFromAnyText) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, X509V3_CTX_TEST);
  // The text is ignored: whatever it says, the value is an ASN.1 NULL, 05 00. The context carries
  // no certificates, since nothing is looked up in it.
  X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, NID_noCheck, "whatever text");
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext_value_hex(ext), "0500");
  X509_EXTENSION_free(ext);
  // Items built in the OCSP module.
  OCSP_CRLID* id = OCSP_CRLID_new();
  ASSERT_NE(id, nullptr);
  // A null output returns the length only; with all three fields absent, 30 00 remains.
  EXPECT_EQ(i2d_OCSP_CRLID(id, nullptr), 2);  // an empty SEQUENCE
  OCSP_CRLID_free(id);
  OCSP_SERVICELOC* loc = OCSP_SERVICELOC_new();
  ASSERT_NE(loc, nullptr);
  // The issuer is not optional, so an empty name is still written as 30 00 inside the outer 30 02,
  // which makes four bytes.
  EXPECT_EQ(i2d_OCSP_SERVICELOC(loc, nullptr), 4);  // an empty name, no locator
  OCSP_SERVICELOC_free(loc);
}

}  // namespace
}  // namespace tsrl::test
