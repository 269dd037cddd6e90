// The suite tables: the descending walk, the lookups by id, wire bytes and standard name, the
// record accessors and description line, the record overhead, and the alert and state texts.
#include <cstring>
#include <set>
#include <string>

#include "internal/mem.h"
#include "internal/packet.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_stat.h"
#include "support/opener_fixture.h"
#include "tessrel/evp.h"

namespace tsrl::test {
namespace {

using CipherTable = OpenerTest;

// Splits the value into its two bytes, high byte first as on the wire, so 0xC02F becomes C0 2F.
// Gives null for a value without a record; tests that use the result unchecked must pass a value
// that has one.
const SSL_CIPHER* by_wire(uint16_t wire) {
  const unsigned char p[2] = {static_cast<unsigned char>(wire >> 8),
                              static_cast<unsigned char>(wire)};
  return ssl3_get_cipher_by_char(p);
}

// Tests by address, not by content, so a copy of a record does not count as being in the table.
bool in_table(std::span<const SSL_CIPHER> t, const SSL_CIPHER* c) {
  return c >= t.data() && c < t.data() + t.size();
}

TEST_F(CipherTable, WalkRunsInDescendingIdOrder) {
  // The count is written out here and in the loop below, so adding or removing a suite means
  // changing both, and the sum in the next test too.
  ASSERT_EQ(ssl3_num_ciphers(), 167);
  EXPECT_STREQ(ssl3_get_cipher(0)->name, "GOST2012-NULL-GOST12");
  // An id is 0x0300 in the upper half and the two wire bytes in the lower, here FF87. Index 0 is
  // the highest id and index 166 the lowest.
  EXPECT_EQ(ssl3_get_cipher(0)->id, 0x0300FF87U);
  EXPECT_STREQ(ssl3_get_cipher(166)->name, "NULL-MD5");
  // 167 is the first index past the end. The largest unsigned value is tried as well, since index
  // arithmetic done before the range check could wrap round to a valid row.
  EXPECT_EQ(ssl3_get_cipher(167), nullptr);
  EXPECT_EQ(ssl3_get_cipher(~0U), nullptr);
  std::set<std::string> names;
  for (unsigned u = 0; u < 167; ++u) {
    const SSL_CIPHER* c = ssl3_get_cipher(u);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->valid, 1U) << c->name;
    EXPECT_EQ(c->id >> 16, 0x0300U) << c->name;
    if (u > 0) {
      // Strictly greater, so no two records can share an id.
      EXPECT_GT(ssl3_get_cipher(u - 1)->id, c->id) << c->name;
    }
    // insert reports false in second for a name already present, which makes this a check that
    // short names are unique.
    EXPECT_TRUE(names.insert(c->name).second) << c->name;
    // Every suite below TLS 1.3 reaches TLS 1.2, but IDEA (withdrawn for TLS 1.2, RFC 5469).
    EXPECT_EQ(c->max_tls, std::strcmp(c->name, "IDEA-CBC-SHA") == 0 ? 0x302 : 0x303) << c->name;
  }
}

TEST_F(CipherTable, EveryRecordIsFoundByItsIdWireBytesAndStandardName) {
  int with_stdname = 0;
  // Covers the older suites, the TLS 1.3 suites and the signalling values, so each lookup has to
  // search all three tables.
  for (auto table : {ssl3_cipher_table(), tls13_cipher_table(), ssl3_scsv_table()}) {
    for (const SSL_CIPHER& c : table) {
      // The comparison is of addresses: the lookup must give the table's own record and not an
      // equal one.
      EXPECT_EQ(ssl3_get_cipher_by_id(c.id), &c) << c.name;
      // The cast drops the 0x0300 prefix and leaves the two wire bytes.
      EXPECT_EQ(by_wire(static_cast<uint16_t>(c.id)), &c) << c.name;
      if (c.stdname) {
        ++with_stdname;
        EXPECT_EQ(ssl3_get_cipher_by_std_name(c.stdname), &c) << c.name;
      }
    }
  }
  // All but the five GOST R 34.10-2012 suites have a standard name.
  EXPECT_EQ(with_stdname, 167 + 7 + 2 - 5);
}

TEST_F(CipherTable, LookupsPickTheRightTableAndRefuseStrangers) {
  const SSL_CIPHER* c = by_wire(0x1301);
  ASSERT_NE(c, nullptr);
  // In the TLS 1.3 table the short name and the standard name are the same string, unlike
  // AES128-SHA and its standard name.
  EXPECT_TRUE(in_table(tls13_cipher_table(), c));
  EXPECT_STREQ(c->stdname, "TLS_AES_128_GCM_SHA256");
  EXPECT_STREQ(c->name, "TLS_AES_128_GCM_SHA256");

  const SSL_CIPHER* scsv = by_wire(0x00FF);
  ASSERT_NE(scsv, nullptr);
  // A signalling value has a record and can be looked up, but valid is 0 because it is not a suite
  // that can be negotiated.
  EXPECT_EQ(scsv->valid, 0U);
  EXPECT_STREQ(scsv->name, "TLS_EMPTY_RENEGOTIATION_INFO_SCSV");
  ASSERT_NE(by_wire(0x5600), nullptr);
  EXPECT_STREQ(by_wire(0x5600)->stdname, "TLS_FALLBACK_SCSV");

  // RC4, 3DES and export suites have no row; neither has a foreign id space.
  for (uint16_t wire : {0x0000, 0x0004, 0x000A, 0x0016, 0xC012, 0xFFFF, 0x1306})
    EXPECT_EQ(by_wire(wire), nullptr) << std::hex << wire;
  // The lower half, 002F, belongs to a real suite; only the prefix is wrong. The lookup must
  // compare the whole id and not just the wire bytes.
  EXPECT_EQ(ssl3_get_cipher_by_id(0x0200002F), nullptr);
  EXPECT_EQ(ssl3_get_cipher_by_id(0x0000002F), nullptr);

  // Standard names compare exactly; short names are not standard names.
  EXPECT_EQ(ssl3_get_cipher_by_std_name("tls_rsa_with_aes_128_cbc_sha"), nullptr);
  EXPECT_EQ(ssl3_get_cipher_by_std_name("AES128-SHA"), nullptr);
  // One trailing blank is enough to miss, so callers have to trim names first.
  EXPECT_EQ(ssl3_get_cipher_by_std_name("TLS_RSA_WITH_AES_128_CBC_SHA "), nullptr);
  EXPECT_EQ(ssl3_get_cipher_by_std_name(nullptr), nullptr);

  // Maps a standard name to the short one. Unknown and null names give the text "(NONE)" and not a
  // null pointer, so the result can be printed as it is.
  EXPECT_STREQ(TESSREL_cipher_name("TLS_RSA_WITH_AES_128_CBC_SHA"), "AES128-SHA");
  EXPECT_STREQ(TESSREL_cipher_name("TLS_ECDHE_RSA_WITH_ARIA_128_GCM_SHA256"),
               "ECDHE-ARIA128-GCM-SHA256");
  EXPECT_STREQ(TESSREL_cipher_name("TLS_AES_256_GCM_SHA384"), "TLS_AES_256_GCM_SHA384");
  EXPECT_STREQ(TESSREL_cipher_name("TLS_NOT_A_SUITE"), "(NONE)");
  EXPECT_STREQ(TESSREL_cipher_name(nullptr), "(NONE)");
}

TEST_F(CipherTable, PutWritesTheTwoWireBytes) {
  // Room for exactly two suites, filled with a pattern that none of the expected bytes matches.
  unsigned char buf[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  WPACKET pkt;
  ASSERT_TRUE(WPACKET_init_static_len(&pkt, buf, sizeof(buf), 0));
  // 99 is no possible result, so the check below proves that the call set the length.
  size_t len = 99;
  ASSERT_EQ(ssl3_put_cipher_by_char(by_wire(0xC02F), &pkt, &len), 1);
  EXPECT_EQ(len, 2U);
  // The second suite goes behind the first: the writer keeps its position between calls.
  ASSERT_EQ(ssl3_put_cipher_by_char(by_wire(0x1303), &pkt, &len), 1);
  ASSERT_TRUE(WPACKET_finish(&pkt));
  EXPECT_EQ(buf[0], 0xC0);
  EXPECT_EQ(buf[1], 0x2F);
  EXPECT_EQ(buf[2], 0x13);
  EXPECT_EQ(buf[3], 0x03);

  // A record outside the TLS id space writes nothing.
  SSL_CIPHER foreign = *by_wire(0x002F);
  // Changes a copy, as the record itself belongs to the table. The upper half is now 0x0200 and no
  // longer 0x0300.
  foreign.id = 0x02000080;
  unsigned char one[1] = {0};
  ASSERT_TRUE(WPACKET_init_static_len(&pkt, one, sizeof(one), 0));
  // This counts as success with a length of 0, so a caller has to look at the length to learn
  // whether anything was written. The one byte of room is still free afterwards.
  EXPECT_EQ(ssl3_put_cipher_by_char(&foreign, &pkt, &len), 1);
  EXPECT_EQ(len, 0U);
  // A writer without room fails.
  EXPECT_EQ(ssl3_put_cipher_by_char(by_wire(0x002F), &pkt, &len), 0);
  // The writer was not finished after the failure, so it is cleaned up instead.
  WPACKET_cleanup(&pkt);
}

// Accessor results per suite, from the suite definitions (RFC 5246 appendix A.5, RFC 8446
// appendix B.4, RFC 7905, RFC 6655, RFC 6209) and the tables' naming.
struct AccessorRow {
  uint16_t wire;
  const char* name;
  const char* version;
  // strength_bits is the security the suite is rated at and alg_bits the size its algorithm works
  // with. They differ for AES128-CCM8, with 64 and 128, and for TLS_SHA384_SHA384, with 0 and 384.
  int strength_bits, alg_bits;
  const char *kx, *auth, *enc, *mac;
  int kx_nid, auth_nid, cipher_nid, digest_nid;
  int aead;
};

// The rows with aead 1 have "AEAD" as MAC text and NID_undef as digest, because the cipher
// authenticates by itself. Suites without encryption have the text "None" and cipher NID_undef.
// Texts and NIDs are independent: 0xC100 has the authentication text "unknown" but NID_AuthGOST12,
// while 0xFF87 has the text "GOST12" but NID_undef.
constexpr AccessorRow kAccessorRows[] = {
    {0x002F, "AES128-SHA", "SSLv3", 128, 128, "RSA", "RSA", "AES(128)", "SHA1", NID_KxRSA,
     NID_AuthRSA, NID_AES_128_CBC, NID_SHA1, 0},
    {0xC013, "ECDHE-RSA-AES128-SHA", "TLSv1.0", 128, 128, "ECDH", "RSA", "AES(128)", "SHA1",
     NID_KxECDHE, NID_AuthRSA, NID_AES_128_CBC, NID_SHA1, 0},
    {0xC02C, "ECDHE-ECDSA-AES256-GCM-SHA384", "TLSv1.2", 256, 256, "ECDH", "ECDSA", "AESGCM(256)",
     "AEAD", NID_KxECDHE, NID_AuthECDSA, NID_id_aes256_GCM, NID_undef, 1},
    {0xCCAA, "DHE-RSA-CHACHA20-POLY1305", "TLSv1.2", 256, 256, "DH", "RSA",
     "CHACHA20/POLY1305(256)", "AEAD", NID_KxDHE, NID_AuthRSA, NID_ChaCha20_Poly1305, NID_undef, 1},
    {0xC0A0, "AES128-CCM8", "TLSv1.2", 64, 128, "RSA", "RSA", "AESCCM8(128)", "AEAD", NID_KxRSA,
     NID_AuthRSA, NID_id_aes128_CCM, NID_undef, 1},
    {0x0034, "ADH-AES128-SHA", "SSLv3", 128, 128, "DH", "None", "AES(128)", "SHA1", NID_KxDHE,
     NID_AuthNULL, NID_AES_128_CBC, NID_SHA1, 0},
    {0x00B1, "PSK-NULL-SHA384", "TLSv1.0", 0, 0, "PSK", "PSK", "None", "SHA384", NID_KxPSK,
     NID_AuthPSK, NID_undef, NID_SHA384, 0},
    {0xC0AA, "DHE-PSK-AES128-CCM8", "TLSv1.2", 64, 128, "DHEPSK", "PSK", "AESCCM8(128)", "AEAD",
     NID_KxDHE_PSK, NID_AuthPSK, NID_id_aes128_CCM, NID_undef, 1},
    {0xC022, "SRP-DSS-AES-256-CBC-SHA", "SSLv3", 256, 256, "SRP", "DSS", "AES(256)", "SHA1",
     NID_KxSRP, NID_AuthDSS, NID_AES_256_CBC, NID_SHA1, 0},
    {0x00AC, "RSA-PSK-AES128-GCM-SHA256", "TLSv1.2", 128, 128, "RSAPSK", "RSA", "AESGCM(128)",
     "AEAD", NID_KxRSA_PSK, NID_AuthRSA, NID_id_aes128_GCM, NID_undef, 1},
    {0xC06F, "RSA-PSK-ARIA256-GCM-SHA384", "TLSv1.2", 256, 256, "RSAPSK", "RSA", "ARIAGCM(256)",
     "AEAD", NID_KxRSA_PSK, NID_AuthRSA, NID_ARIA_256_GCM, NID_undef, 1},
    {0x0096, "SEED-SHA", "SSLv3", 128, 128, "RSA", "RSA", "SEED(128)", "SHA1", NID_KxRSA,
     NID_AuthRSA, NID_SEED_CBC, NID_SHA1, 0},
    {0x0081, "GOST2001-GOST89-GOST89", "TLSv1.0", 256, 256, "GOST", "GOST01", "GOST89(256)",
     "GOST89", NID_KxGOST, NID_AuthGOST01, NID_gost89_cnt, NID_gost_mac, 0},
    {0xFF87, "GOST2012-NULL-GOST12", "TLSv1.0", 0, 0, "GOST", "GOST12", "None", "GOST2012",
     NID_KxGOST, NID_undef, NID_undef, NID_md_gost12_256, 0},
    {0xC100, "GOST2012-KUZNYECHIK-KUZNYECHIKOMAC", "TLSv1.2", 256, 256, "GOST18", "unknown",
     "KUZNYECHIK", "unknown", NID_KxGOST18, NID_AuthGOST12, NID_kuznyechik_ctr_acpkm,
     NID_kuznyechik_mac, 0},
    {0x1302, "TLS_AES_256_GCM_SHA384", "TLSv1.3", 256, 256, "any", "any", "AESGCM(256)", "AEAD",
     NID_KxANY, NID_AuthANY, NID_id_aes256_GCM, NID_undef, 1},
    {0xC0B5, "TLS_SHA384_SHA384", "TLSv1.3", 0, 384, "any", "any", "None", "SHA384", NID_KxANY,
     NID_AuthANY, NID_undef, NID_SHA384, 0},
};

TEST_F(CipherTable, AccessorsPerSuite) {
  for (const AccessorRow& row : kAccessorRows) {
    SCOPED_TRACE(row.name);
    const SSL_CIPHER* c = by_wire(row.wire);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(SSL_CIPHER_get_name(c), row.name);
    EXPECT_STREQ(SSL_CIPHER_get_version(c), row.version);
    // Starts at a value no suite has, so a call that leaves the output unset is noticed.
    int alg_bits = -1;
    EXPECT_EQ(SSL_CIPHER_get_bits(c, &alg_bits), row.strength_bits);
    EXPECT_EQ(alg_bits, row.alg_bits);
    // The output pointer is optional; the return value has to be the same without it.
    EXPECT_EQ(SSL_CIPHER_get_bits(c, nullptr), row.strength_bits);
    EXPECT_STREQ(SSL_CIPHER_get_kx_name(c), row.kx);
    EXPECT_STREQ(SSL_CIPHER_get_auth_name(c), row.auth);
    EXPECT_STREQ(SSL_CIPHER_get_enc_name(c), row.enc);
    EXPECT_STREQ(SSL_CIPHER_get_mac_name(c), row.mac);
    EXPECT_EQ(SSL_CIPHER_get_kx_nid(c), row.kx_nid);
    EXPECT_EQ(SSL_CIPHER_get_auth_nid(c), row.auth_nid);
    EXPECT_EQ(SSL_CIPHER_get_cipher_nid(c), row.cipher_nid);
    EXPECT_EQ(SSL_CIPHER_get_digest_nid(c), row.digest_nid);
    EXPECT_EQ(SSL_CIPHER_is_aead(c), row.aead);
    // The full id carries the 0x0300 prefix, while the protocol id on the next line is only the
    // two wire bytes.
    EXPECT_EQ(SSL_CIPHER_get_id(c), 0x03000000U | row.wire);
    EXPECT_EQ(SSL_CIPHER_get_protocol_id(c), row.wire);
  }
}

TEST_F(CipherTable, AccessorsOfNoRecord) {
  EXPECT_STREQ(SSL_CIPHER_get_name(nullptr), "(NONE)");
  EXPECT_STREQ(SSL_CIPHER_standard_name(nullptr), "(NONE)");
  EXPECT_STREQ(SSL_CIPHER_get_version(nullptr), "(NONE)");
  // Without a record the call returns 0 and leaves the output alone, so the 7 must survive. A
  // caller cannot rely on the output being set in that case.
  int bits = 7;
  EXPECT_EQ(SSL_CIPHER_get_bits(nullptr, &bits), 0);
  EXPECT_EQ(bits, 7);
  EXPECT_EQ(SSL_CIPHER_get_cipher_nid(nullptr), NID_undef);
  // The GOST 2012 suites have no standard name.
  EXPECT_EQ(SSL_CIPHER_standard_name(by_wire(0xFF85)), nullptr);
  EXPECT_STREQ(SSL_CIPHER_standard_name(by_wire(0x002F)), "TLS_RSA_WITH_AES_128_CBC_SHA");
}

TEST_F(CipherTable, HandshakeDigestFollowsTheLowByteOfAlgorithm2) {
  // Two TLS 1.3 suites with different hashes show that the digest is taken from the record and is
  // not a fixed default.
  const EVP_MD* md = SSL_CIPHER_get_handshake_digest(by_wire(0x1302));
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(EVP_MD_get_type(md), NID_SHA384);
  md = SSL_CIPHER_get_handshake_digest(by_wire(0x1301));
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(EVP_MD_get_type(md), NID_SHA256);
  // The pre-TLS 1.2 default is the MD5 and SHA-1 pair.
  md = SSL_CIPHER_get_handshake_digest(by_wire(0x002F));
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(EVP_MD_get_type(md), NID_MD5_SHA1);
  SSL_CIPHER odd = *by_wire(0x002F);
  // The low byte is 0x0E, or 14, one above 13, the highest index that DigestRowIndexes checks. The
  // lookup has to give null for it and not read past the digests.
  odd.algorithm2 = 0x0E0E;
  EXPECT_EQ(SSL_CIPHER_get_handshake_digest(&odd), nullptr);
}

TEST_F(CipherTable, DescriptionLine) {
  // 128 bytes is the smallest size accepted; the 127 bytes of small below are refused.
  char buf[128];
  // With a buffer passed in, the return value is that same buffer, so nothing has to be freed.
  ASSERT_EQ(SSL_CIPHER_description(by_wire(0x002F), buf, sizeof(buf)), buf);
  // The name is padded to 30 characters and followed by a blank, which puts the version in column
  // 31. The line ends with a newline of its own.
  EXPECT_STREQ(buf,
               "AES128-SHA                     SSLv3   Kx=RSA      Au=RSA   Enc=AES(128)          "
               "     Mac=SHA1\n");
  ASSERT_EQ(SSL_CIPHER_description(by_wire(0xC013), buf, sizeof(buf)), buf);
  // The version reads "TLSv1" here, while SSL_CIPHER_get_version gives "TLSv1.0" for the same
  // suite.
  EXPECT_STREQ(buf,
               "ECDHE-RSA-AES128-SHA           TLSv1   Kx=ECDH     Au=RSA   Enc=AES(128)          "
               "     Mac=SHA1\n");
  ASSERT_EQ(SSL_CIPHER_description(by_wire(0x1303), buf, sizeof(buf)), buf);
  EXPECT_STREQ(buf,
               "TLS_CHACHA20_POLY1305_SHA256   TLSv1.3 Kx=any      Au=any   "
               "Enc=CHACHA20/POLY1305(256) Mac=AEAD\n");
  // The longest name fits without truncating the line's end.
  ASSERT_EQ(SSL_CIPHER_description(by_wire(0xC100), buf, sizeof(buf)), buf);
  // The name has 34 characters, more than the 30 of its column, and so pushes the rest of the line
  // to the right. The newline comes last, so finding it at the end shows that nothing was cut off.
  EXPECT_EQ(std::string(buf).back(), '\n');

  char small[127];
  EXPECT_EQ(SSL_CIPHER_description(by_wire(0x002F), small, sizeof(small)), nullptr);
  // The length is signed; a negative one must be refused and not taken for a huge size.
  EXPECT_EQ(SSL_CIPHER_description(by_wire(0x002F), buf, -1), nullptr);

  // With a null buffer the call allocates the line itself and the length of 0 does not matter. The
  // caller owns the result and frees it with TSRL_free.
  char* own = SSL_CIPHER_description(by_wire(0x009C), nullptr, 0);
  ASSERT_NE(own, nullptr);
  // 46 characters cover the name column (31), the version with its blank (8) and "Kx=RSA " (7).
  EXPECT_EQ(std::strncmp(own, "AES128-GCM-SHA256              TLSv1.2 Kx=RSA ", 46), 0) << own;
  TSRL_free(own);
}

struct OverheadRow {
  uint16_t wire;
  // mac is the MAC length, internal the bytes added inside the encryption besides it, block the
  // cipher's block size, and explicit_ the bytes outside it. AES128-SHA gives 20 for SHA-1, 1 for
  // the padding length byte, 16 for the block and 16 for the IV. For AEAD suites everything is in
  // explicit_: 8 + 16 = 24 for GCM, 8 + 8 = 16 for CCM_8, and 0 + 16 = 16 for ChaCha20-Poly1305.
  // Suites without encryption add just the MAC.
  size_t mac, internal, block, explicit_;
};

// TLS 1.2 record expansion: RFC 5246 section 6.2.3.2 (CBC: IV, MAC, padding), RFC 5288
// section 3 (GCM: 8-byte explicit nonce, 16-byte tag), RFC 6655 (CCM: the same, CCM_8 an 8-byte
// tag), RFC 7905 (ChaCha20-Poly1305: no explicit nonce).
constexpr OverheadRow kOverheadRows[] = {
    {0x002F, 20, 1, 16, 16}, {0x003D, 32, 1, 16, 16}, {0xC028, 48, 1, 16, 16},
    {0x0041, 20, 1, 16, 16}, {0x0002, 20, 0, 0, 0},   {0x0001, 16, 0, 0, 0},
    {0x009C, 0, 0, 0, 24},   {0xC05C, 0, 0, 0, 24},   {0xC09C, 0, 0, 0, 24},
    {0xC0A0, 0, 0, 0, 16},   {0xCCA8, 0, 0, 0, 16},   {0x1303, 0, 0, 0, 16},
    {0x1301, 0, 0, 0, 24},
};

TEST_F(CipherTable, RecordOverhead) {
  for (const OverheadRow& row : kOverheadRows) {
    // The figures follow the record's cipher and not its version: 0x1301, a TLS 1.3 suite, gets
    // the same 24 as the TLS 1.2 suite 0x009C.
    const SSL_CIPHER* c = by_wire(row.wire);
    SCOPED_TRACE(c->name);
    // Zero is a correct result for many rows, so the outputs start at 99 to show that each one is
    // really written.
    size_t mac = 99, in = 99, blk = 99, ext = 99;
    ASSERT_EQ(ssl_cipher_get_overhead(c, &mac, &in, &blk, &ext), 1);
    EXPECT_EQ(mac, row.mac);
    EXPECT_EQ(in, row.internal);
    EXPECT_EQ(blk, row.block);
    EXPECT_EQ(ext, row.explicit_);
  }
  // An AEAD MAC without a known AEAD cipher cannot be computed.
  SSL_CIPHER odd = *by_wire(0x009C);
  // The copy keeps its AEAD MAC but now names a plain AES cipher, a pairing for which no tag
  // length is known.
  odd.algorithm_enc = SSL_AES128;
  size_t a, b, c, d;
  // Only the return value is checked; the four outputs are uninitialized and must not be read
  // after a failure.
  EXPECT_EQ(ssl_cipher_get_overhead(&odd, &a, &b, &c, &d), 0);
}

TEST_F(CipherTable, DigestRowIndexes) {
  // The expected values are plain row numbers, so moving a digest within the table or inserting
  // one before it shows up here. 0 is a valid row, which is why a digest without one gives -1.
  EXPECT_EQ(ssl_get_md_idx(NID_MD5), 0);
  EXPECT_EQ(ssl_get_md_idx(NID_SHA256), 4);
  EXPECT_EQ(ssl_get_md_idx(NID_SHA384), 5);
  EXPECT_EQ(ssl_get_md_idx(NID_MD5_SHA1), 9);
  EXPECT_EQ(ssl_get_md_idx(NID_kuznyechik_mac), 13);
  EXPECT_EQ(ssl_get_md_idx(NID_SHA3_256), -1);
}

// RFC 8446 section 6 and the registry of TLS alerts; descriptions without a text of their own
// (86 inappropriate_fallback, 109 missing_extension, 116 certificate_required) are unknown.
struct AlertRow {
  int desc;
  // The short text is not unique: "UK" stands for "no application protocol" as well as for
  // descriptions without a text. Only the long text tells the two apart.
  const char *short_text, *long_text;
};

constexpr AlertRow kAlertRows[] = {
    {0, "CN", "close notify"},
    {10, "UM", "unexpected message"},
    {20, "BM", "bad record mac"},
    {21, "DC", "decryption failed"},
    {22, "RO", "record overflow"},
    {30, "DF", "decompression failure"},
    {40, "HF", "handshake failure"},
    {41, "NC", "no certificate"},
    {42, "BC", "bad certificate"},
    {43, "UC", "unsupported certificate"},
    {44, "CR", "certificate revoked"},
    {45, "CE", "certificate expired"},
    {46, "CU", "certificate unknown"},
    {47, "IP", "illegal parameter"},
    {48, "CA", "unknown CA"},
    {49, "AD", "access denied"},
    {50, "DE", "decode error"},
    {51, "CY", "decrypt error"},
    {60, "ER", "export restriction"},
    {70, "PV", "protocol version"},
    {71, "IS", "insufficient security"},
    {80, "IE", "internal error"},
    {90, "US", "user canceled"},
    {100, "NR", "no renegotiation"},
    {110, "UE", "unsupported extension"},
    {111, "CO", "certificate unobtainable"},
    {112, "UN", "unrecognized name"},
    {113, "BR", "bad certificate status response"},
    {114, "BH", "bad certificate hash value"},
    {115, "UP", "unknown PSK identity"},
    {120, "UK", "no application protocol"},
    {86, "UK", "unknown"},
    {109, "UK", "unknown"},
    {116, "UK", "unknown"},
    {1, "UK", "unknown"},
    {255, "UK", "unknown"},
};

TEST(AlertTexts, EveryDescriptionAtEveryLevel) {
  for (const AlertRow& row : kAlertRows) {
    for (int level : {0, 1, 2, 3}) {
      // The level goes in the high byte and the description in the low one, so level 2 with
      // description 40 gives 0x0228. Levels 0 and 3 are neither warning nor fatal, and the
      // description texts must come out the same for them.
      const int value = level << 8 | row.desc;
      EXPECT_STREQ(SSL_alert_desc_string(value), row.short_text) << value;
      EXPECT_STREQ(SSL_alert_desc_string_long(value), row.long_text) << value;
    }
  }
  EXPECT_STREQ(SSL_alert_type_string_long(0x0228), "fatal");
  EXPECT_STREQ(SSL_alert_type_string(0x0228), "F");
  EXPECT_STREQ(SSL_alert_desc_string(0x0228), "HF");
  EXPECT_STREQ(SSL_alert_desc_string_long(0x0228), "handshake failure");
  EXPECT_STREQ(SSL_alert_type_string_long(0x0100), "warning");
  // The type depends on the level alone: description 255 has no text, yet the alert is still a
  // warning.
  EXPECT_STREQ(SSL_alert_type_string(0x01FF), "W");
  EXPECT_STREQ(SSL_alert_type_string_long(0x0378), "unknown");
  EXPECT_STREQ(SSL_alert_type_string(0x0378), "U");
  // 0x78 is 120, so this "UK" belongs to "no application protocol", as the long text on the next
  // line confirms.
  EXPECT_STREQ(SSL_alert_desc_string(0x0378), "UK");
  EXPECT_STREQ(SSL_alert_desc_string_long(0x0378), "no application protocol");
  EXPECT_STREQ(SSL_alert_type_string(0x0028), "U");
  // A negative value must fall through to the unknown text instead of matching a level.
  EXPECT_STREQ(SSL_alert_type_string(-1), "U");
}

struct StateRow {
  int state;
  // The long text comes first here, the reverse of AlertRow. Both members are strings, so swapping
  // them in a row would still compile.
  const char *long_text, *short_text;
};

// States are given as numbers from 0 to 53 without a gap, so a state inserted or moved shifts its
// successors and fails here. 54 is the first value past them, and -1 and 1000 lie well outside.
// Some texts occur twice, such as "TRCCS" for 11 and 35 and "TWFIN" for 20 and 40, so a text does
// not always identify its state.
constexpr StateRow kStateRows[] = {
    {0, "before SSL initialization", "PINIT"},
    {1, "SSL negotiation finished successfully", "SSLOK"},
    {2, "DTLS1 read hello verify request", "DRCHV"},
    {3, "SSLv3/TLS read server hello", "TRSH"},
    {4, "SSLv3/TLS read server certificate", "TRSC"},
    {5, "TLSv1.3 read server compressed certificate", "TRSCC"},
    {6, "SSLv3/TLS read certificate status", "TRCS"},
    {7, "SSLv3/TLS read server key exchange", "TRSKE"},
    {8, "SSLv3/TLS read server certificate request", "TRCR"},
    {9, "SSLv3/TLS read server done", "TRSD"},
    {10, "SSLv3/TLS read server session ticket", "TRST"},
    {11, "SSLv3/TLS read change cipher spec", "TRCCS"},
    {12, "SSLv3/TLS read finished", "TRFIN"},
    {13, "SSLv3/TLS write client hello", "TWCH"},
    {14, "SSLv3/TLS write client certificate", "TWCC"},
    {15, "TLSv1.3 write client compressed certificate", "TWCCC"},
    {16, "SSLv3/TLS write client key exchange", "TWCKE"},
    {17, "SSLv3/TLS write certificate verify", "TWCV"},
    {18, "SSLv3/TLS write change cipher spec", "TWCCS"},
    {19, "SSLv3/TLS write next proto", "TWNP"},
    {20, "SSLv3/TLS write finished", "TWFIN"},
    {21, "SSLv3/TLS write hello request", "TWHR"},
    {22, "SSLv3/TLS read client hello", "TRCH"},
    {23, "DTLS1 write hello verify request", "DWCHV"},
    {24, "SSLv3/TLS write server hello", "TWSH"},
    {25, "SSLv3/TLS write certificate", "TWSC"},
    {26, "TLSv1.3 write server compressed certificate", "TWSCC"},
    {27, "SSLv3/TLS write key exchange", "TWSKE"},
    {28, "SSLv3/TLS write certificate request", "TWCR"},
    {29, "SSLv3/TLS write server done", "TWSD"},
    {30, "SSLv3/TLS read client certificate", "TRCC"},
    {31, "TLSv1.3 read client compressed certificate", "TRCCC"},
    {32, "SSLv3/TLS read client key exchange", "TRCKE"},
    {33, "SSLv3/TLS read certificate verify", "TRCV"},
    {34, "SSLv3/TLS read next proto", "TRNP"},
    {35, "SSLv3/TLS read change cipher spec", "TRCCS"},
    {36, "SSLv3/TLS read finished", "TRFIN"},
    {37, "SSLv3/TLS write session ticket", "TWST"},
    {38, "SSLv3/TLS write certificate status", "TWCS"},
    {39, "SSLv3/TLS write change cipher spec", "TWCCS"},
    {40, "SSLv3/TLS write finished", "TWFIN"},
    {41, "TLSv1.3 write encrypted extensions", "TWEE"},
    {42, "TLSv1.3 read encrypted extensions", "TREE"},
    {43, "TLSv1.3 read server certificate verify", "TRSCV"},
    {44, "TLSv1.3 write server certificate verify", "TWSCV"},
    {45, "SSLv3/TLS read hello request", "TRHR"},
    {46, "TLSv1.3 write server key update", "TWSKU"},
    {47, "TLSv1.3 write client key update", "TWCKU"},
    {48, "TLSv1.3 read client key update", "TRCKU"},
    {49, "TLSv1.3 read server key update", "TRSKU"},
    {50, "TLSv1.3 early data", "TED"},
    {51, "TLSv1.3 pending early data end", "TPEDE"},
    {52, "TLSv1.3 write end of early data", "TWEOED"},
    {53, "TLSv1.3 read end of early data", "TREOED"},
    {54, "unknown state", "UNKWN"},
    {-1, "unknown state", "UNKWN"},
    {1000, "unknown state", "UNKWN"},
};

TEST(StateTexts, EveryStateAndOutOfRange) {
  for (const StateRow& row : kStateRows) {
    // Both lookups must check the range at both ends, as the table holds a negative state and one
    // far too large. The state number is printed on failure because a repeated text would not tell
    // which row it was.
    EXPECT_STREQ(ssl_state_text_long(row.state), row.long_text) << row.state;
    EXPECT_STREQ(ssl_state_text_short(row.state), row.short_text) << row.state;
  }
}

}  // namespace
}  // namespace tsrl::test
