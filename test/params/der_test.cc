// The end-first DER element writer and the DSA-signature codec.
#include "internal/der.h"

#include <functional>
#include <random>

#include "params_test_util.h"
#include "tessrel/bn.h"

namespace tsrl::test::params {
namespace {

// Fixture for both codecs. It owns the numbers the tests make and runs each end-first encoding
// twice, once for the bytes and once for the count.
class Der : public ParamsTest {
 protected:
  // Runs even when an ASSERT has left a test early, so the numbers need no clean-up in the tests
  // themselves.
  void TearDown() override {
    for (BIGNUM* b : bns) BN_free(b);
    ParamsTest::TearDown();
  }
  // Makes a number from big-endian hex. The fixture owns the result, so callers must not free it.
  // The bytes carry only the magnitude; the sign is set afterwards, so ("05", true) is -5.
  BIGNUM* bn_hex(const std::string& be_hex, bool negative = false) {
    const Bytes b = unhex(be_hex);
    BIGNUM* n = BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr);
    EXPECT_TRUE(n);
    if (negative) BN_set_negative(n, 1);
    bns.push_back(n);
    return n;
  }
  // Runs the writer calls into a fixed end-first buffer and into a counting one; both must
  // agree on the size. Empty on failure.
  std::optional<Bytes> der(const std::function<bool(WPACKET*)>& body) {
    unsigned char buf[4096];
    WPACKET pkt, null;
    if (!WPACKET_init_der(&pkt, buf, sizeof buf) || !WPACKET_init_null_der(&null)) return {};
    // The body is run once for each packet and must make the same calls both times. A body that
    // calls bn_hex makes a second, equal number, which is freed with the rest.
    const bool ok = body(&pkt) && WPACKET_finish(&pkt);
    const bool ok_null = body(&null) && WPACKET_finish(&null);
    WPACKET_cleanup(&pkt);
    WPACKET_cleanup(&null);
    // An encoding too large for the 4096 bytes would show up here, as the counting packet has no
    // buffer to fill.
    EXPECT_EQ(ok, ok_null);
    if (!ok) return {};
    EXPECT_EQ(null.written, pkt.written);
    // The output sits at the end of the array: 4 bytes written are buf + 4092 up to buf + 4096.
    return Bytes(buf + sizeof buf - pkt.written, buf + sizeof buf);
  }
  // Gives "failed" for a refused call, so that it differs from "", a success that wrote nothing.
  std::string der_hex(const std::function<bool(WPACKET*)>& body) {
    auto out = der(body);
    return out ? hex(*out) : "failed";
  }
  // Each number may be in here only once, or TearDown would free it twice.
  std::vector<BIGNUM*> bns;
};

TEST_F(Der, Integers) {
  // Tag -1 means no context tag; 0 to 30 wrap the element in a constructed one. Tag 30 gives 0xA0
  // + 30 = 0xBE, then length 3 for the INTEGER inside. Values whose top bit is set gain a leading
  // zero byte, so 0xFFFFFFFF takes five bytes of content.
  struct Row {
    uint32_t v;
    int tag;
    const char* want;
  } rows[] = {
      {127, -1, "02017F"},
      {128, -1, "02020080"},
      {0, -1, "020100"},
      {256, -1, "02020100"},
      {0xFFFFFFFF, -1, "020500FFFFFFFF"},
      {0x7FFFFFFF, -1, "02047FFFFFFF"},
      {128, 0, "A00402020080"},
      {5, 30, "BE03020105"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.v);
    EXPECT_EQ(der_hex([&](WPACKET* p) { return tsrl_DER_w_uint32(p, r.tag, r.v); }), r.want);
  }
  // 31 does not fit the single-byte tag form, where those five bits announce a high tag number, so
  // it is refused.
  EXPECT_EQ(der_hex([](WPACKET* p) { return tsrl_DER_w_uint32(p, 31, 1); }), "failed");

  // Zero still needs one content byte; an INTEGER is never empty.
  EXPECT_EQ(der_hex([&](WPACKET* p) { return tsrl_DER_w_bn(p, -1, bn_hex("00")); }), "020100");
  EXPECT_EQ(der_hex([&](WPACKET* p) { return tsrl_DER_w_bn(p, -1, bn_hex("80")); }), "02020080");
  EXPECT_EQ(der_hex([&](WPACKET* p) { return tsrl_DER_w_bn(p, 2, bn_hex("0100")); }),
            "A2040202"
            "0100");
  // 32 bytes with the top bit set, so the content is 33 (0x21) bytes with the leading zero.
  const std::string big = "80" + std::string(60, '0') + "01";  // 2^255 + 1
  EXPECT_EQ(der_hex([&](WPACKET* p) { return tsrl_DER_w_bn(p, -1, bn_hex(big)); }), "022100" + big);
  // 200 (0xC8) is over 127, so the length takes the long form 81 C8.
  const std::string b200 = "7F" + std::string(398, 'A');  // 200 bytes, top bit clear
  EXPECT_EQ(der_hex([&](WPACKET* p) { return tsrl_DER_w_bn(p, -1, bn_hex(b200)); }),
            "0281C8" + b200);
  EXPECT_EQ(der_hex([&](WPACKET* p) { return tsrl_DER_w_bn(p, -1, bn_hex("05", true)); }),
            "failed");
  EXPECT_EQ(der_hex([](WPACKET* p) { return tsrl_DER_w_bn(p, -1, nullptr); }), "failed");
}

TEST_F(Der, NullBooleanOctetsAndPrecompiled) {
  EXPECT_EQ(der_hex([](WPACKET* p) { return tsrl_DER_w_null(p, -1); }), "0500");
  EXPECT_EQ(der_hex([](WPACKET* p) { return tsrl_DER_w_null(p, 1); }), "A1020500");
  EXPECT_EQ(der_hex([](WPACKET* p) { return tsrl_DER_w_boolean(p, -1, 1); }), "0101FF");
  // X.690 section 8.2.2: FALSE is one content octet of zero.
  EXPECT_EQ(der_hex([](WPACKET* p) { return tsrl_DER_w_boolean(p, -1, 0); }), "010100");
  // A true value is written as FF whatever the argument, here 7.
  EXPECT_EQ(der_hex([](WPACKET* p) { return tsrl_DER_w_boolean(p, 3, 7); }), "A3030101FF");
  const unsigned char abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(der_hex([&](WPACKET* p) { return tsrl_DER_w_octet_string(p, -1, abc, 3); }),
            "0403616263");
  EXPECT_EQ(der_hex([&](WPACKET* p) { return tsrl_DER_w_octet_string(p, -1, abc, 0); }), "0400");
  EXPECT_EQ(der_hex([](WPACKET* p) { return tsrl_DER_w_octet_string_uint32(p, -1, 0x01020304); }),
            "040401020304");
  // The inner header 04 82 01 2C counts 300 bytes. The context tag then counts 304 (0x0130) and
  // adds four bytes of its own, 308 in all.
  const Bytes long_octets(300, 0x42);
  auto out = der([&](WPACKET* p) {
    return tsrl_DER_w_octet_string(p, 4, long_octets.data(), long_octets.size());
  });
  ASSERT_TRUE(out);
  EXPECT_EQ(hex(Bytes(out->begin(), out->begin() + 8)), "A48201300482012C");
  EXPECT_EQ(out->size(), 308u);
  // An OID element, as an algorithm identifier carries it.
  const Bytes oid = unhex("06086086480165030402");  // 2.16.840.1.101.3.4.2
  // Precompiled bytes already hold their own tag and length, so they are copied as they are; with
  // tag 0 only A0 0A goes in front of the ten bytes.
  EXPECT_EQ(
      der_hex([&](WPACKET* p) { return tsrl_DER_w_precompiled(p, -1, oid.data(), oid.size()); }),
      hex(oid));
  EXPECT_EQ(
      der_hex([&](WPACKET* p) { return tsrl_DER_w_precompiled(p, 0, oid.data(), oid.size()); }),
      "A00A" + hex(oid));
}

TEST_F(Der, SequencesAreWrittenLastMemberFirst) {
  // SEQUENCE { INTEGER 5, NULL, [0] OCTET STRING 01 02 }
  const unsigned char two[] = {1, 2};
  EXPECT_EQ(der_hex([&](WPACKET* p) {
              return tsrl_DER_w_begin_sequence(p, -1) && tsrl_DER_w_octet_string(p, 0, two, 2) &&
                     tsrl_DER_w_null(p, -1) && tsrl_DER_w_uint32(p, -1, 5) &&
                     tsrl_DER_w_end_sequence(p, -1);
            }),
            "300B"
            "020105"
            "0500"
            "A004"
            "04020102");
  EXPECT_EQ(der_hex([](WPACKET* p) {
              return tsrl_DER_w_begin_sequence(p, -1) && tsrl_DER_w_end_sequence(p, -1);
            }),
            "3000");
  // Nested, in a context tag: [2] SEQUENCE { SEQUENCE {} }
  EXPECT_EQ(der_hex([](WPACKET* p) {
              // Begin and end must be given the same tag: begin opens the context tag around the
              // sequence, and end closes both. The inner 30 00 makes the outer sequence 2 long and
              // the context tag 4.
              return tsrl_DER_w_begin_sequence(p, 2) && tsrl_DER_w_begin_sequence(p, -1) &&
                     tsrl_DER_w_end_sequence(p, -1) && tsrl_DER_w_end_sequence(p, 2);
            }),
            "A20430023000");
  EXPECT_EQ(der_hex([](WPACKET* p) { return tsrl_DER_w_begin_sequence(p, 31); }), "failed");
}

TEST_F(Der, AnAbandonedEmptySequenceTakesItsContextTagAlong) {
  // An optional member with its default value: nothing at all in its place.
  auto optional_empty = [](WPACKET* p, int tag) {
    // The flag has to be set straight after begin, while the new sequence is the innermost open
    // packet, and before end decides whether to drop it.
    return tsrl_DER_w_begin_sequence(p, tag) &&
           WPACKET_set_flags(p, WPACKET_FLAGS_ABANDON_ON_ZERO_LENGTH) &&
           tsrl_DER_w_end_sequence(p, tag);
  };
  EXPECT_EQ(der_hex([&](WPACKET* p) { return optional_empty(p, 1); }), "");
  EXPECT_EQ(der_hex([&](WPACKET* p) {
              // The optional member is written after the INTEGER and so would stand before it.
              // Nothing of it is left, and the length counts only the INTEGER's 3 bytes.
              return tsrl_DER_w_begin_sequence(p, -1) && tsrl_DER_w_uint32(p, -1, 1) &&
                     optional_empty(p, 1) && tsrl_DER_w_end_sequence(p, -1);
            }),
            "3003020101");
  // Once the inner sequence has content the context tag stays.
  EXPECT_EQ(der_hex([](WPACKET* p) {
              return tsrl_DER_w_begin_sequence(p, 1) &&
                     WPACKET_set_flags(p, WPACKET_FLAGS_ABANDON_ON_ZERO_LENGTH) &&
                     tsrl_DER_w_null(p, -1) && tsrl_DER_w_end_sequence(p, 1);
            }),
            "A10430020500");
}

// ---- DSA signatures ----

std::optional<Bytes> encode_sig(const BIGNUM* r, const BIGNUM* s) {
  // More than the 65535 content bytes that the length writer can express.
  unsigned char buf[70000];
  WPACKET pkt, null;
  if (!WPACKET_init_static_len(&pkt, buf, sizeof buf, 0) || !WPACKET_init_null(&null, 0)) return {};
  const bool ok = tsrl_encode_der_dsa_sig(&pkt, r, s) && WPACKET_finish(&pkt);
  const bool ok_null = tsrl_encode_der_dsa_sig(&null, r, s) && WPACKET_finish(&null);
  WPACKET_cleanup(&pkt);
  WPACKET_cleanup(&null);
  EXPECT_EQ(ok, ok_null);
  if (!ok) return {};
  EXPECT_EQ(null.written, pkt.written);  // the counting pass agrees
  // This writer goes forward, so the output starts at buf, unlike in Der::der.
  return Bytes(buf, buf + pkt.written);
}

TEST_F(Der, DsaSignatureEncoding) {
  auto sig = encode_sig(bn_hex("01"), bn_hex("80"));
  ASSERT_TRUE(sig);
  EXPECT_EQ(hex(*sig),
            "3007020101"
            "02020080");
  sig = encode_sig(bn_hex("00"), bn_hex("7F"));
  ASSERT_TRUE(sig);
  EXPECT_EQ(hex(*sig),
            "3006020100"
            "02017F");
  EXPECT_FALSE(encode_sig(bn_hex("01", true), bn_hex("01")));
  EXPECT_FALSE(encode_sig(bn_hex("01"), nullptr));
  // Contents of 128 to 255 bytes and beyond take the long length forms.
  const std::string r100 = "FF" + std::string(198, '1');  // 100 bytes, top bit set
  sig = encode_sig(bn_hex(r100), bn_hex(r100));
  ASSERT_TRUE(sig);
  EXPECT_EQ(hex(Bytes(sig->begin(), sig->begin() + 6)),
            "3081CE"
            "026500");
  // 300 bytes with the top bit clear: 4 of header and 300 of content, plus 3 for the second
  // INTEGER, make 307 (0x0133).
  const std::string r300 = "01" + std::string(598, '0');
  sig = encode_sig(bn_hex(r300), bn_hex("01"));
  ASSERT_TRUE(sig);
  EXPECT_EQ(hex(Bytes(sig->begin(), sig->begin() + 8)),
            "30820133"
            "0282012C");
}

TEST_F(Der, DsaLengthBytes) {
  // The form changes after 127 and after 255. At most two length bytes are written, so 65536 is
  // refused.
  struct Row {
    size_t len;
    const char* want;
  } rows[] = {{0, "00"},       {127, "7F"},       {128, "8180"},    {255, "81FF"},
              {256, "820100"}, {65535, "82FFFF"}, {65536, "failed"}};
  for (const Row& r : rows) {
    unsigned char buf[8];
    WPACKET pkt;
    ASSERT_TRUE(WPACKET_init_static_len(&pkt, buf, sizeof buf, 0));
    const bool ok = tsrl_encode_der_length(&pkt, r.len);
    EXPECT_EQ(ok ? hex(Bytes(buf, buf + pkt.written)) : "failed", r.want) << r.len;
    WPACKET_cleanup(&pkt);
  }
}

struct Decoded {
  size_t consumed;
  BIGNUM* r;
  BIGNUM* s;
};

TEST_F(Der, DsaSignatureDecoding) {
  // The count covers the sequence header too: 30 81 06 and six bytes of content make 9. Long forms
  // are taken even where the short one would do, but only up to two length bytes, so 30 83 is
  // refused.
  struct Row {
    const char* input;
    size_t consumed;  // 0: refused
    const char* r;
    const char* s;
  } rows[] = {
      {"3006020101020101"
       "AAAA",
       8, "01", "01"},  // what follows is not consumed
      {"3007020101"
       "02020080",
       9, "01", "80"},
      {"308106020101020101", 9, "01", "01"},  // long forms are accepted
      {"30820006020101020101", 10, "01", "01"},
      {"3006020100020100", 8, "00", "00"},
      {"30070202000102017F", 0, nullptr, nullptr},      // superfluous leading zero
      {"3006020180020101", 0, nullptr, nullptr},        // negative
      {"30050200020101", 0, nullptr, nullptr},          // empty INTEGER
      {"3009020101020101020101", 0, nullptr, nullptr},  // a third element
      {"3007020101020101", 0, nullptr, nullptr},        // content missing
      {"3106020101020101", 0, nullptr, nullptr},        // not a SEQUENCE
      {"3006030101020101", 0, nullptr, nullptr},        // not an INTEGER
      {"3080020101020101", 0, nullptr, nullptr},        // indefinite length
      {"30830000060201010201010000", 0, nullptr, nullptr},
      {"300602810101020101", 0, nullptr, nullptr},  // length runs past the sequence
      {"", 0, nullptr, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    const Bytes in = unhex(row.input);
    const unsigned char* p = in.data();
    BIGNUM* r = BN_new();
    BIGNUM* s = BN_new();
    // Handed to the fixture before decoding, so they are freed whatever the row does.
    bns.push_back(r);
    bns.push_back(s);
    const size_t got = tsrl_decode_der_dsa_sig(r, s, &p, in.size());
    EXPECT_EQ(got, row.consumed);
    // The cursor moves by exactly the count returned, so a refused input leaves it at the start.
    EXPECT_EQ(p, in.data() + got);
    if (row.consumed != 0) {
      EXPECT_EQ(BN_cmp(r, bn_hex(row.r)), 0);
      EXPECT_EQ(BN_cmp(s, bn_hex(row.s)), 0);
    }
  }
  // Only two bytes are really there, while the length passed is just above half the range of
  // size_t; the call must return 0. The two numbers are those left from the first row.
  const unsigned char top[] = {0x30, 0x00};
  const unsigned char* p = top;
  EXPECT_EQ(tsrl_decode_der_dsa_sig(bns[0], bns[1], &p, SIZE_MAX / 2 + 1), 0u);
}

TEST_F(Der, RandomSignaturesRoundTrip) {
  const uint64_t seed = test_seed();
  // The seed is shown with a failure, so the same numbers can be made again.
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  // Makes a number of 0 to 300 bytes, owned by the fixture. Length 0 gives the value zero.
  auto random_bn = [&]() {
    const size_t len = std::uniform_int_distribution<size_t>(0, 300)(rng);
    Bytes b(len);
    for (auto& c : b) c = static_cast<unsigned char>(rng());
    if (len > 0 && rng() % 4 == 0) b[0] |= 0x80;  // top bit set often
    // Comes after the top-bit step and may undo it, which leaves a number shorter than len.
    if (len > 1 && rng() % 8 == 0) b[0] = 0;      // leading zeros that DER drops
    const unsigned char none = 0;
    // An empty vector may have a null data pointer, so a real address is passed along with the
    // zero length.
    BIGNUM* n = BN_bin2bn(len > 0 ? b.data() : &none, static_cast<int>(len), nullptr);
    bns.push_back(n);
    return n;
  };
  for (int i = 0; i < 300; ++i) {
    BIGNUM* r = random_bn();
    BIGNUM* s = random_bn();
    auto sig = encode_sig(r, s);
    ASSERT_TRUE(sig);
    BIGNUM* r2 = BN_new();
    BIGNUM* s2 = BN_new();
    bns.push_back(r2);
    bns.push_back(s2);
    const unsigned char* p = sig->data();
    ASSERT_EQ(tsrl_decode_der_dsa_sig(r2, s2, &p, sig->size()), sig->size());
    EXPECT_EQ(BN_cmp(r, r2), 0);
    EXPECT_EQ(BN_cmp(s, s2), 0);
    // The end-first writer encodes each INTEGER the same way.
    for (BIGNUM* n : {r, s}) {
      auto w = der([&](WPACKET* pk) { return tsrl_DER_w_bn(pk, -1, n); });
      ASSERT_TRUE(w);
      // Enough for the largest case: 300 bytes, a leading zero and a four-byte header, 305 in all.
      unsigned char buf[400];
      WPACKET pkt;
      ASSERT_TRUE(WPACKET_init_static_len(&pkt, buf, sizeof buf, 0));
      ASSERT_TRUE(tsrl_encode_der_integer(&pkt, n));
      // One writer works from the end and the other from the front, yet both must give the same
      // bytes. Here the output starts at buf.
      EXPECT_EQ(hex(*w), hex(Bytes(buf, buf + pkt.written)));
      ASSERT_TRUE(WPACKET_finish(&pkt));
    }
  }
}

}  // namespace
}  // namespace tsrl::test::params
