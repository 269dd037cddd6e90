// SCTs in their TLS encoding (RFC 6962 section 3.2 and 3.3), lists and their DER wrapping, the
// setters' rules, the base64 construction and the printout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ct/ct_support.h"
#include "support/opener_fixture.h"
#include "tessrel/object_ids.h"

namespace tsrl::test::ct {
namespace {

using SctEncoding = OpenerTest;

// Appends byte by byte (the range insert trips a false array-bounds warning of g++ 12).
void append(Bytes& to, const Bytes& from) {
  // The two vectors must be distinct: push_back may reallocate, which would invalidate the loop
  // over the same vector.
  for (unsigned char c : from) to.push_back(c);
}

// One v1 SCT laid out field by field as RFC 6962 section 3.2 gives it.
Bytes v1_sct(uint64_t timestamp, const Bytes& ext, unsigned char hash, unsigned char sig_alg,
             const Bytes& sig, unsigned char id_base = 0) {
  // Version byte 0 means v1. With empty extensions the offsets are: version 0, log id 1 to 32,
  // timestamp 33 to 40, extensions length 41 and 42, hash 43, signature algorithm 44, signature
  // length 45 and 46, signature from 47. Tests below patch bytes at these offsets, so an SCT
  // without extensions and signature is 47 bytes.
  Bytes b{0};
  // The id counts up from id_base, so 0 gives 00 to 1F and 0x40 gives 40 to 5F; different bases
  // make SCTs of different logs.
  for (unsigned char i = 0; i < 32; ++i) b.push_back(static_cast<unsigned char>(id_base + i));
  // Most significant byte first: the first round shifts by 56 bits, the last by 0, so
  // 0x0102030405060708 is written as 01 02 up to 08.
  for (int i = 7; i >= 0; --i) b.push_back(static_cast<unsigned char>(timestamp >> (8 * i)));
  b.push_back(static_cast<unsigned char>(ext.size() >> 8));
  b.push_back(static_cast<unsigned char>(ext.size()));
  append(b, ext);
  // The pair follows the TLS code points: hash 4 is SHA-256 and 2 is SHA-1; signature 1 is RSA, 2
  // is DSA and 3 is ECDSA.
  b.push_back(hash);
  b.push_back(sig_alg);
  b.push_back(static_cast<unsigned char>(sig.size() >> 8));
  b.push_back(static_cast<unsigned char>(sig.size()));
  append(b, sig);
  return b;
}

// Big-endian, keeping the low 16 bits: 50 becomes 00 32. A size above 65535 would lose its upper
// bits, so callers stay below that.
Bytes u16(size_t n) { return {static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)}; }

// A list: 2-byte length, then each item with its own 2-byte length.
Bytes sct_list(const std::vector<Bytes>& items) {
  // The body is gathered first because its total length has to stand in front of it.
  Bytes body;
  for (const auto& i : items) {
    const Bytes len = u16(i.size());
    append(body, len);
    append(body, i);
  }
  Bytes out = u16(body.size());
  append(out, body);
  return out;
}

// Lets the library allocate the buffer by passing a null pointer, copies it and frees it. A failed
// encoding gives an empty vector, which no successful one does.
Bytes encode(const SCT* sct) {
  unsigned char* der = nullptr;
  const int n = i2o_SCT(sct, &der);
  if (n < 0) return {};
  Bytes out(der, der + n);
  CRYPTO_free(der, __FILE__, __LINE__);
  return out;
}

// Uses a different value in each field so that a swapped or reversed field would show, then
// encodes the result in the three ways i2o_SCT offers: length only, new buffer and caller's
// buffer.
TEST_F(SctEncoding, V1FieldsParseAndEncodeBackByteForByte) {
  const Bytes in = v1_sct(0x0102030405060708, {0xAA, 0xBB}, 4, 3, {0x30, 0x01, 0x02});
  // 47 fixed bytes, 2 of extensions and 3 of signature make 52.
  ASSERT_EQ(in.size(), 47u + 2 + 3);
  const unsigned char* p = in.data();
  SCT* sct = o2i_SCT(nullptr, &p, in.size());
  ASSERT_NE(sct, nullptr);
  EXPECT_EQ(p, in.data() + in.size());
  EXPECT_EQ(SCT_get_version(sct), SCT_VERSION_V1);
  EXPECT_EQ(SCT_get_timestamp(sct), 0x0102030405060708u);
  EXPECT_EQ(SCT_get_signature_nid(sct), NID_ecdsa_with_SHA256);
  // Entry type and source are not part of the encoding, so a parsed SCT has neither until a caller
  // sets them.
  EXPECT_EQ(SCT_get_log_entry_type(sct), CT_LOG_ENTRY_TYPE_NOT_SET);
  EXPECT_EQ(SCT_get_source(sct), SCT_SOURCE_UNKNOWN);
  // The get0 getters lend a pointer into the SCT; it is not freed here and must not be used after
  // the SCT is gone.
  unsigned char* field = nullptr;
  ASSERT_EQ(SCT_get0_log_id(sct, &field), 32u);
  EXPECT_EQ(field[0], 0);
  EXPECT_EQ(field[31], 31);
  ASSERT_EQ(SCT_get0_extensions(sct, &field), 2u);
  EXPECT_EQ(to_hex(field, 2), "aabb");
  ASSERT_EQ(SCT_get0_signature(sct, &field), 3u);
  EXPECT_EQ(to_hex(field, 3), "300102");

  // With a null output the call just reports the length.
  EXPECT_EQ(i2o_SCT(sct, nullptr), static_cast<int>(in.size()));
  EXPECT_EQ(encode(sct), in);
  // Into the caller's buffer: written there and the pointer advanced.
  Bytes buf(in.size() + 4, 0xEE);
  // A separate pointer is passed because the call moves it; buf still marks the start for the
  // comparison.
  unsigned char* q = buf.data();
  EXPECT_EQ(i2o_SCT(sct, &q), static_cast<int>(in.size()));
  EXPECT_EQ(q, buf.data() + in.size());
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(in.size())), in);
  // The buffer has four bytes more than needed, filled with 0xEE; the last one being intact shows
  // no write ran to the end of the buffer.
  EXPECT_EQ(buf.back(), 0xEE);

  // The RSA pair is the other signature the log may use.
  const Bytes rsa = v1_sct(1, {}, 4, 1, {0x01});
  SCT* r = parse_sct(rsa);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(SCT_get_signature_nid(r), NID_sha256WithRSAEncryption);
  SCT_free(r);

  // A caller's SCT pointer is replaced by the new one.
  SCT* held = SCT_new();
  // The first parse left p at the end of the input, so it has to be rewound.
  p = in.data();
  SCT* again = o2i_SCT(&held, &p, in.size());
  // Result and held are the same object, so one free is enough.
  EXPECT_EQ(again, held);
  SCT_free(held);
  SCT_free(sct);
}

// Each input breaks one rule. Faults in the signature part queue two reasons, the signature's own
// and then the general one for the SCT; faults before it queue just the general one. The order in
// the expected vectors matters, since drain_errors returns the oldest first.
TEST_F(SctEncoding, MalformedSctsFailWithTheirReasons) {
  struct Case {
    const char* what;
    Bytes in;
    std::vector<std::string> errors;
  };
  const std::string invalid = err(ERR_LIB_CT, CT_R_SCT_INVALID);
  const std::string bad_sig = err(ERR_LIB_CT, CT_R_SCT_INVALID_SIGNATURE);
  Bytes short42 = v1_sct(0, {}, 4, 3, {});
  // Version, log id and timestamp take 41 bytes, so 42 cuts the extensions length in half.
  short42.resize(42);
  Bytes only4 = v1_sct(0, {}, 4, 3, {});  // 47 bytes: the signed part has only its 4
  Bytes ext_over = v1_sct(0, {}, 4, 3, {0x01});
  // Bytes 41 and 42 now declare 9 bytes of extensions, while only 5 bytes follow them: the four of
  // the signature header and one of signature.
  ext_over[41] = 0x00;
  ext_over[42] = 0x09;  // extensions run past the end
  Bytes sig_over = v1_sct(0, {}, 4, 3, {0x01});
  // Byte 46 is the low byte of the signature length.
  sig_over[46] = 0x02;  // signature length 2, one byte there
  const std::vector<Case> cases = {
      {"empty", {}, {invalid}},
      {"42 bytes", short42, {invalid}},
      {"47 bytes, no signature bytes", only4, {bad_sig, invalid}},
      {"extensions too long", ext_over, {invalid}},
      {"signature too long", sig_over, {bad_sig, invalid}},
      {"SHA-256 with DSA", v1_sct(0, {}, 4, 2, {0x01}), {bad_sig, invalid}},
      {"SHA-1 with ECDSA", v1_sct(0, {}, 2, 3, {0x01}), {bad_sig, invalid}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ERR_clear_error();
    const unsigned char* p = c.in.data();
    EXPECT_EQ(o2i_SCT(nullptr, &p, c.in.size()), nullptr);
    // A failed parse leaves the caller's pointer at the start of the input.
    EXPECT_EQ(p, c.in.data());
    EXPECT_EQ(drain_errors(), c.errors);
  }
  // 65536 bytes is beyond a 2-byte length.
  Bytes big(65536, 1);
  const unsigned char* p = big.data();
  // The first byte is 1, another version, whose contents are not parsed but kept whole. The size
  // alone is therefore what makes this input fail.
  EXPECT_EQ(o2i_SCT(nullptr, &p, big.size()), nullptr);
  EXPECT_EQ(drain_errors(), std::vector<std::string>{invalid});
}

// Marks the border with the 47-byte case above, which is refused: one more byte after the
// signature header lets the SCT parse even though the signature length is 0. The result counts as
// having no signature, and so it cannot be encoded.
TEST_F(SctEncoding, A48ByteSctWithoutSignatureParsesButDoesNotEncode) {
  Bytes in = v1_sct(0, {}, 4, 3, {});
  in.push_back(0x5A);  // one trailing byte inside the item
  SCT* sct = parse_sct(in);
  ASSERT_NE(sct, nullptr);
  unsigned char* sig = nullptr;
  EXPECT_EQ(SCT_get0_signature(sct, &sig), 0u);
  EXPECT_EQ(sig, nullptr);
  ERR_clear_error();
  // The length query makes the same completeness check as a real encoding.
  EXPECT_EQ(i2o_SCT(sct, nullptr), -1);
  EXPECT_EQ(drain_errors(), std::vector<std::string>{err(ERR_LIB_CT, CT_R_SCT_NOT_SET)});
  SCT_free(sct);
}

TEST_F(SctEncoding, AnSctOfAnotherVersionIsKeptWhole) {
  // Version byte 1, then four bytes that fit no v1 layout; they come back unchanged because the
  // parser does not look into them.
  const Bytes in = from_hex("01 0203 04 ff");
  SCT* sct = parse_sct(in);
  ASSERT_NE(sct, nullptr);
  EXPECT_EQ(static_cast<int>(SCT_get_version(sct)), 1);
  // The algorithm is unknown as well, since nothing after the version byte was interpreted.
  EXPECT_EQ(SCT_get_signature_nid(sct), NID_undef);
  EXPECT_EQ(encode(sct), in);
  BIO* out = BIO_new(BIO_s_mem());
  // The indent of 2 shifts each printed line, and the bytes shown include the version byte. The
  // text ends without a newline.
  SCT_print(sct, out, 2, nullptr);
  EXPECT_EQ(bio_text(out),
            "  Signed Certificate Timestamp:\n"
            "      Version   : unknown\n"
            "                  01:02:03:04:FF");
  BIO_free(out);
  SCT_free(sct);
}

// Follows one list through the TLS form, the DER form and back. The first item carries two bytes
// its SCT does not use, so re-encoding gives a shorter list than the input.
TEST_F(SctEncoding, ListsParseEncodeAndSkipTrailingBytesInAnItem) {
  Bytes first = v1_sct(5, {}, 4, 3, {0x01, 0x02});
  append(first, {0xDE, 0xAD});  // skipped, inside the item
  // Differs from the first in log id, extensions and algorithm, so a mix-up of the two items would
  // show.
  const Bytes second = v1_sct(6, {0x07}, 4, 1, {0x03}, 0x40);
  const Bytes list = sct_list({first, second});
  const unsigned char* p = list.data();
  TESSREL_STACK* scts = o2i_SCT_LIST(nullptr, &p, list.size());
  ASSERT_NE(scts, nullptr);
  EXPECT_EQ(p, list.data() + list.size());
  ASSERT_EQ(TESSREL_sk_num(scts), 2);
  // Borrowed from the stack: both pointers dangle once the decode further down empties it.
  const auto* s0 = static_cast<const SCT*>(TESSREL_sk_value(scts, 0));
  const auto* s1 = static_cast<const SCT*>(TESSREL_sk_value(scts, 1));
  EXPECT_EQ(SCT_get_timestamp(s0), 5u);
  EXPECT_EQ(SCT_get_timestamp(s1), 6u);

  // Re-encoded without the skipped bytes.
  Bytes clean = first;
  // Drops the two bytes appended above. Both SCTs are then 49 bytes long, and the list is 2 + 2 *
  // (2 + 49) = 104 bytes.
  clean.resize(clean.size() - 2);
  const Bytes expect = sct_list({clean, second});
  unsigned char* der = nullptr;
  ASSERT_EQ(i2o_SCT_LIST(scts, &der), static_cast<int>(expect.size()));
  EXPECT_EQ(Bytes(der, der + expect.size()), expect);
  CRYPTO_free(der, __FILE__, __LINE__);
  EXPECT_EQ(i2o_SCT_LIST(scts, nullptr), static_cast<int>(expect.size()));

  // The DER form wraps the TLS list in an OCTET STRING.
  der = nullptr;
  const int dlen = i2d_SCT_LIST(scts, &der);
  ASSERT_EQ(dlen, static_cast<int>(expect.size()) + 2);
  // Below 128 a DER length fits in one byte, which the two-byte header built next relies on. Here
  // 104 bytes become 106; longer test SCTs would need another header.
  ASSERT_LT(expect.size(), 128u);
  Bytes wrapped{0x04, static_cast<unsigned char>(expect.size())};
  append(wrapped, expect);
  EXPECT_EQ(Bytes(der, der + dlen), wrapped);

  // Decoding into the caller's stack empties it first.
  const unsigned char* q = der;
  // The stack already holds two SCTs, so a count of 2 afterwards rather than 4 shows that the old
  // ones were removed.
  TESSREL_STACK* back = d2i_SCT_LIST(&scts, &q, dlen);
  EXPECT_EQ(back, scts);
  EXPECT_EQ(q, der + dlen);
  EXPECT_EQ(TESSREL_sk_num(scts), 2);
  // Frees through der, since q was moved to the end by the decode.
  CRYPTO_free(der, __FILE__, __LINE__);
  SCT_LIST_free(scts);
}

// An empty list is a value and not a failure: parsing gives a stack with no items instead of null,
// and that stack encodes back to the same bytes.
TEST_F(SctEncoding, TheEmptyListIsTwoZeroBytes) {
  const Bytes empty = {0, 0};
  const unsigned char* p = empty.data();
  TESSREL_STACK* scts = o2i_SCT_LIST(nullptr, &p, empty.size());
  ASSERT_NE(scts, nullptr);
  EXPECT_EQ(TESSREL_sk_num(scts), 0);
  unsigned char* out = nullptr;
  ASSERT_EQ(i2o_SCT_LIST(scts, &out), 2);
  EXPECT_EQ(Bytes(out, out + 2), empty);
  CRYPTO_free(out, __FILE__, __LINE__);
  SCT_LIST_free(scts);
}

// Bytes 0 and 1 hold the list length, 2 and 3 the first item's length, and the item starts at 4.
// The good SCT has 48 bytes, so the list length is 50 and the whole input 52. The cases change
// these lengths by one or two, which never carries out of the low byte.
TEST_F(SctEncoding, MalformedListsFailAndKeepWhatTheyParsed) {
  const Bytes good = v1_sct(1, {}, 4, 3, {0x01});
  Bytes longer = sct_list({good});
  longer.push_back(0);  // one byte more than declared
  Bytes shorter = sct_list({good});
  shorter.pop_back();  // the declared length is now one too long
  Bytes zero_item = sct_list({good});
  append(zero_item, {0, 0});
  // Raises the list length from 50 to 52 to cover the added item, so that its zero length is the
  // one thing wrong.
  zero_item[1] = static_cast<unsigned char>(zero_item[1] + 2);
  Bytes past_end = sct_list({good});
  // The item now claims 49 bytes, but 48 are left in the list.
  past_end[3] = static_cast<unsigned char>(past_end[3] + 1);  // item longer than the list
  Bytes lone_byte = sct_list({good});
  lone_byte.push_back(0);
  // The list length grows to 51 and matches the input again; what remains after the first item is
  // one byte, too short for a two-byte length.
  lone_byte[1] = static_cast<unsigned char>(lone_byte[1] + 1);
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"one byte", {0}},
      {"longer than declared", longer},
      {"shorter than declared", shorter},
      {"an item of length 0", zero_item},
      {"an item past the list", past_end},
      {"one byte left for a length", lone_byte}};
  for (const auto& [what, in] : cases) {
    SCOPED_TRACE(what);
    ERR_clear_error();
    const unsigned char* p = in.data();
    EXPECT_EQ(o2i_SCT_LIST(nullptr, &p, in.size()), nullptr);
    EXPECT_EQ(drain_errors(), std::vector<std::string>{err(ERR_LIB_CT, CT_R_SCT_LIST_INVALID)});
  }
  // A caller's stack keeps the SCTs parsed before the failure.
  TESSREL_STACK* scts = TESSREL_sk_new_null();
  const unsigned char* p = zero_item.data();
  // Parsing gets through the good SCT before it meets the item of length 0. The stack still
  // belongs to the caller after the failure and is freed below with the SCT in it.
  EXPECT_EQ(o2i_SCT_LIST(&scts, &p, zero_item.size()), nullptr);
  EXPECT_EQ(TESSREL_sk_num(scts), 1);
  SCT_LIST_free(scts);
  ERR_clear_error();
}

// Refused values return 0 with a reason, and the getters show that they changed nothing. The
// version is set early because the log id's length check depends on it.
TEST_F(SctEncoding, SettersCheckTheirValuesAndResetTheStatus) {
  SCT* sct = SCT_new();
  EXPECT_EQ(SCT_get_version(sct), SCT_VERSION_NOT_SET);
  EXPECT_EQ(SCT_get_validation_status(sct), SCT_VALIDATION_STATUS_NOT_SET);
  EXPECT_STREQ(SCT_validation_status_string(sct), "not set");
  EXPECT_EQ(SCT_set_version(sct, static_cast<sct_version_t>(1)), 0);
  EXPECT_EQ(drain_errors(), std::vector<std::string>{err(ERR_LIB_CT, CT_R_UNSUPPORTED_VERSION)});
  ASSERT_EQ(SCT_set_version(sct, SCT_VERSION_V1), 1);

  // 33 bytes, so that the longest refused length still lies within the array.
  unsigned char id[33] = {};
  EXPECT_EQ(SCT_set1_log_id(sct, id, 31), 0);
  EXPECT_EQ(SCT_set1_log_id(sct, id, 0), 0);
  EXPECT_EQ(SCT_set1_log_id(sct, id, 33), 0);
  EXPECT_EQ(drain_errors(),
            std::vector<std::string>(3, err(ERR_LIB_CT, CT_R_INVALID_LOG_ID_LENGTH)));
  EXPECT_EQ(SCT_set1_log_id(sct, id, 32), 1);

  EXPECT_EQ(SCT_set_log_entry_type(sct, static_cast<ct_log_entry_type_t>(2)), 0);
  // "Not set" can be read from a new SCT but is not accepted as a value to set.
  EXPECT_EQ(SCT_set_log_entry_type(sct, CT_LOG_ENTRY_TYPE_NOT_SET), 0);
  EXPECT_EQ(drain_errors(),
            std::vector<std::string>(2, err(ERR_LIB_CT, CT_R_UNSUPPORTED_ENTRY_TYPE)));
  EXPECT_EQ(SCT_get_log_entry_type(sct), CT_LOG_ENTRY_TYPE_NOT_SET);

  EXPECT_EQ(SCT_set_signature_nid(sct, NID_sha1WithRSAEncryption), 0);
  EXPECT_EQ(drain_errors(),
            std::vector<std::string>{err(ERR_LIB_CT, CT_R_UNRECOGNIZED_SIGNATURE_NID)});
  EXPECT_EQ(SCT_get_signature_nid(sct), NID_undef);
  ASSERT_EQ(SCT_set_signature_nid(sct, NID_sha256WithRSAEncryption), 1);
  EXPECT_EQ(SCT_get_signature_nid(sct), NID_sha256WithRSAEncryption);

  // The source decides the entry type: TLS and OCSP carry final certificates' SCTs.
  const std::pair<sct_source_t, ct_log_entry_type_t> sources[] = {
      {SCT_SOURCE_TLS_EXTENSION, CT_LOG_ENTRY_TYPE_X509},
      {SCT_SOURCE_X509V3_EXTENSION, CT_LOG_ENTRY_TYPE_PRECERT},
      {SCT_SOURCE_OCSP_STAPLED_RESPONSE, CT_LOG_ENTRY_TYPE_X509},
      {SCT_SOURCE_UNKNOWN, CT_LOG_ENTRY_TYPE_X509}};  // unknown leaves the type alone
  // The order of the rows matters: the unknown source expects X509 because the OCSP row before it
  // left that type. After the X509V3 row it would find PRECERT instead.
  for (const auto& [source, type] : sources) {
    EXPECT_EQ(SCT_set_source(sct, source), 1);
    EXPECT_EQ(SCT_get_source(sct), source);
    EXPECT_EQ(SCT_get_log_entry_type(sct), type);
  }

  const unsigned char sig[] = {0x30, 0x00};
  EXPECT_EQ(SCT_set1_signature(sct, sig, sizeof sig), 1);
  SCT_set_timestamp(sct, 77);
  // Version, log id, algorithm and signature have all been set by now, which makes the SCT
  // complete enough to encode.
  const Bytes enc = encode(sct);
  EXPECT_EQ(enc.size(), 47u + 2);
  SCT_free(sct);
}

// A log id set while the version is unset escapes the 32-byte check; the encoder refuses it
// instead of reading 32 bytes from a shorter buffer.
TEST_F(SctEncoding, AShortLogIdSetBeforeTheVersionIsNotEncoded) {
  SCT* sct = SCT_new();
  const unsigned char id[4] = {1, 2, 3, 4};
  // With no version yet the four bytes are accepted, and setting the version afterwards does not
  // check them again.
  ASSERT_EQ(SCT_set1_log_id(sct, id, sizeof id), 1);
  ASSERT_EQ(SCT_set_version(sct, SCT_VERSION_V1), 1);
  // The remaining fields are filled in so that the id's length is the only thing left to refuse.
  ASSERT_EQ(SCT_set_signature_nid(sct, NID_ecdsa_with_SHA256), 1);
  const unsigned char sig[] = {0x30};
  ASSERT_EQ(SCT_set1_signature(sct, sig, 1), 1);
  ERR_clear_error();
  EXPECT_EQ(i2o_SCT(sct, nullptr), -1);
  unsigned char* out = nullptr;
  EXPECT_EQ(i2o_SCT(sct, &out), -1);
  // A failed encoding leaves the output pointer null, so there is nothing to free.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(drain_errors(),
            std::vector<std::string>(2, err(ERR_LIB_CT, CT_R_INVALID_LOG_ID_LENGTH)));
  // The printer shows the id as it is.
  BIO* bio = BIO_new(BIO_s_mem());
  SCT_print(sct, bio, 0, nullptr);
  EXPECT_NE(bio_text(bio).find("Log ID    : 01:02:03:04\n"), std::string::npos);
  BIO_free(bio);
  SCT_free(sct);
}

// The length fields are two bytes wide: longer fields and lists are refused, not truncated.
TEST_F(SctEncoding, FieldsAndListsBeyondTwoByteLengthsAreNotEncoded) {
  SCT* sct = parse_sct(v1_sct(1, {}, 4, 3, {0x01}));
  ASSERT_NE(sct, nullptr);
  const Bytes big(65536, 0x11);
  // The setter takes 65536 bytes, one more than a two-byte length can express; the limit is
  // applied when encoding.
  ASSERT_EQ(SCT_set1_extensions(sct, big.data(), big.size()), 1);
  EXPECT_EQ(i2o_SCT(sct, nullptr), -1);
  // Clears the extensions so that the next refusal can come from the signature alone.
  ASSERT_EQ(SCT_set1_extensions(sct, nullptr, 0), 1);
  ASSERT_EQ(SCT_set1_signature(sct, big.data(), big.size()), 1);
  EXPECT_EQ(i2o_SCT(sct, nullptr), -1);
  drain_errors();

  // Two SCTs of 32047 bytes fit one list (64098 bytes with the lengths); three do not.
  ASSERT_EQ(SCT_set1_signature(sct, big.data(), 32000), 1);
  // 47 fixed bytes plus the 32000 of signature.
  ASSERT_EQ(i2o_SCT(sct, nullptr), 32047);
  TESSREL_STACK* list = TESSREL_sk_new_null();
  const Bytes one = encode(sct);
  // Parses a fresh SCT for each slot, because the list frees its items and must not hold the same
  // one twice.
  for (int i = 0; i < 2; ++i) TESSREL_sk_push(list, parse_sct(one));
  EXPECT_EQ(i2o_SCT_LIST(list, nullptr), 2 + 2 * (2 + 32047));
  TESSREL_sk_push(list, parse_sct(one));
  // Three items need 3 * (2 + 32047) = 96147 bytes, above the 65535 a list length can hold,
  // although each SCT is fine by itself.
  EXPECT_EQ(i2o_SCT_LIST(list, nullptr), -1);
  unsigned char* out = nullptr;
  EXPECT_EQ(i2o_SCT_LIST(list, &out), -1);
  EXPECT_EQ(out, nullptr);
  SCT_LIST_free(list);
  // This SCT was not pushed onto the list, so it needs its own free.
  SCT_free(sct);
  ERR_clear_error();
}

// The signature text holds the algorithm pair and the length as well as the signature, so one
// argument fills both the algorithm and the signature of the SCT.
TEST_F(SctEncoding, Base64FieldsBuildAnSct) {
  // Log id 00..1F, signature part 04 03 0002 3000, extensions 0xFF.
  const char* id = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  SCT* sct = SCT_new_from_base64(0, id, CT_LOG_ENTRY_TYPE_PRECERT, 99, "/w==", "BAMAAjAA");
  ASSERT_NE(sct, nullptr);
  EXPECT_EQ(SCT_get_log_entry_type(sct), CT_LOG_ENTRY_TYPE_PRECERT);
  EXPECT_EQ(SCT_get_timestamp(sct), 99u);
  unsigned char* f = nullptr;
  ASSERT_EQ(SCT_get0_log_id(sct, &f), 32u);  // one '=': one byte off the 33 decoded
  EXPECT_EQ(f[31], 0x1F);
  ASSERT_EQ(SCT_get0_extensions(sct, &f), 1u);  // "==": two bytes off
  EXPECT_EQ(f[0], 0xFF);
  // Of the six decoded bytes, 04 03 chose the algorithm and 00 02 gave the length; the signature
  // is the remaining 30 00.
  ASSERT_EQ(SCT_get0_signature(sct, &f), 2u);
  EXPECT_EQ(SCT_get_signature_nid(sct), NID_ecdsa_with_SHA256);
  SCT_free(sct);

  // No extensions from an empty text.
  sct = SCT_new_from_base64(0, id, CT_LOG_ENTRY_TYPE_X509, 1, "", "BAMAAjAA");
  ASSERT_NE(sct, nullptr);
  EXPECT_EQ(SCT_get0_extensions(sct, &f), 0u);
  SCT_free(sct);

  ERR_clear_error();
  // Version 1 is refused by the version setter first and then by the constructor, hence two
  // reasons in this order.
  EXPECT_EQ(SCT_new_from_base64(1, id, CT_LOG_ENTRY_TYPE_X509, 1, "", "BAMAAjAA"), nullptr);
  EXPECT_EQ(drain_errors(),
            (std::vector<std::string>{err(ERR_LIB_CT, CT_R_UNSUPPORTED_VERSION),
                                      err(ERR_LIB_CT, CT_R_SCT_UNSUPPORTED_VERSION)}));
  // One bad argument per call: three '=' in the extensions, a log id of three bytes, a signature
  // that is not base64, and an unknown entry type. The other arguments are the ones that worked
  // above.
  EXPECT_EQ(SCT_new_from_base64(0, id, CT_LOG_ENTRY_TYPE_X509, 1, "/w===", "BAMAAjAA"), nullptr);
  EXPECT_EQ(SCT_new_from_base64(0, "AAEC", CT_LOG_ENTRY_TYPE_X509, 1, "", "BAMAAjAA"), nullptr);
  EXPECT_EQ(SCT_new_from_base64(0, id, CT_LOG_ENTRY_TYPE_X509, 1, "", "!!!!"), nullptr);
  EXPECT_EQ(SCT_new_from_base64(0, id, static_cast<ct_log_entry_type_t>(5), 1, "", "BAMAAjAA"),
            nullptr);
  ERR_clear_error();
}

TEST_F(SctEncoding, PrintoutOfAV1Sct) {
  SCT* sct = parse_sct(v1_sct(0, {}, 4, 3, {0x01, 0x02, 0x03}));
  ASSERT_NE(sct, nullptr);
  BIO* out = BIO_new(BIO_s_mem());
  SCT_print(sct, out, 0, nullptr);
  // The log id is printed in rows of sixteen bytes, and a row that continues ends in a colon.
  // Timestamp 0 is the start of 1970.
  EXPECT_EQ(bio_text(out),
            "Signed Certificate Timestamp:\n"
            "    Version   : v1 (0x0)\n"
            "    Log ID    : 00:01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:\n"
            "                10:11:12:13:14:15:16:17:18:19:1A:1B:1C:1D:1E:1F\n"
            "    Timestamp : Jan  1 00:00:00.000 1970 GMT\n"
            "    Extensions: none\n"
            "    Signature : ecdsa-with-SHA256\n"
            "                01:02:03");
  BIO_free(out);
  SCT_free(sct);

  // Two SCTs with a separator; milliseconds and extensions shown.
  const Bytes list =
      sct_list({v1_sct(1600000000123, {0xAB}, 4, 1, {0x09}), v1_sct(86400000, {}, 4, 3, {0x08})});
  const unsigned char* p = list.data();
  TESSREL_STACK* scts = o2i_SCT_LIST(nullptr, &p, list.size());
  ASSERT_NE(scts, nullptr);
  out = BIO_new(BIO_s_mem());
  // The indent of 1 puts one more space before each line than in the printout above. 1600000000123
  // is in milliseconds, so its last three digits appear as .123; 86400000 is exactly one day after
  // the start of 1970.
  SCT_LIST_print(scts, out, 1, "|", nullptr);
  const std::string text = bio_text(out);
  EXPECT_NE(text.find(" Timestamp : Sep 13 12:26:40.123 2020 GMT\n     Extensions: AB\n"
                      "     Signature : sha256WithRSAEncryption\n                 09|"
                      " Signed Certificate Timestamp:"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Timestamp : Jan  2 00:00:00.000 1970 GMT"), std::string::npos) << text;
  // No second separator: it stands between the SCTs and not after the last one.
  EXPECT_EQ(text.find("|", text.find("|") + 1), std::string::npos);
  BIO_free(out);
  SCT_LIST_free(scts);
}

TEST_F(SctEncoding, ValidationStatusNames) {
  EXPECT_EQ(ERR_load_CT_strings(), 1);
  // Texts are looked up by packed library and reason numbers, with 0 in the function field.
  EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_CT, 0, CT_R_SCT_FUTURE_TIMESTAMP)),
               "sct future timestamp");
  EXPECT_STREQ(ERR_lib_error_string(ERR_PACK(ERR_LIB_CT, 0, CT_R_SCT_INVALID)), "CT routines");
}

}  // namespace
}  // namespace tsrl::test::ct
