// The test's own HTTP/3 and QPACK bytes against the examples of the standards (RFC 7541 C.1 for
// prefixed integers, RFC 9204 B.1 for a field section with a static name reference).
#include "h3.h"

#include <gtest/gtest.h>

namespace tsrl::test {
namespace {

struct PrefixedCase {
  unsigned prefix_bits;
  uint64_t value;
  const char* hex;
};

TEST(H3Framing, PrefixedIntegersOfRfc7541) {
  const PrefixedCase cases[] = {{5, 10, "0a"}, {5, 1337, "1f9a0a"}, {8, 42, "2a"}};
  for (const PrefixedCase& c : cases) {
    SCOPED_TRACE(c.hex);
    Bytes out;
    h3::put_prefixed_int(out, 0, c.prefix_bits, c.value);
    EXPECT_EQ(to_hex(out), c.hex);
    size_t pos = 0;
    EXPECT_EQ(h3::get_prefixed_int(from_hex(c.hex), &pos, c.prefix_bits), c.value);
    EXPECT_EQ(pos, out.size());
  }
  // A continuation that never ends is refused, not read past the input.
  size_t pos = 0;
  EXPECT_FALSE(h3::get_prefixed_int(from_hex("1f9a8a"), &pos, 5));
}

TEST(H3Framing, FieldSectionOfRfc9204) {
  // RFC 9204 B.1: ":path" (static 1) with the literal value "/index.html".
  const Bytes rfc = from_hex("0000510b2f696e6465782e68746d6c");
  EXPECT_EQ(h3::encode_field_section({{1, std::string("/index.html")}}), rfc);
  const auto fields = h3::decode_field_section(rfc);
  ASSERT_TRUE(fields);
  ASSERT_EQ(fields->size(), 1u);
  EXPECT_EQ((*fields)[0].name, ":path");
  EXPECT_EQ((*fields)[0].value, "/index.html");
  // A reference into a dynamic table the peer was not allowed is refused.
  EXPECT_FALSE(
      h3::decode_field_section(from_hex("0000"
                                        "80")));
  EXPECT_FALSE(
      h3::decode_field_section(from_hex("0200"
                                        "d1")));
}

TEST(H3Framing, ResponseFramesInOrder) {
  // HEADERS with :status 200 (static 25), an unknown frame type to skip, two DATA frames.
  Bytes stream = h3::frame(h3::kFrameHeaders, h3::encode_field_section({{25, std::nullopt}}));
  const Bytes reserved = h3::frame(0x21, from_hex("00ff"));
  const Bytes d1 = h3::frame(h3::kFrameData, from_hex("6869"));
  const Bytes d2 = h3::frame(h3::kFrameData, from_hex("21"));
  for (const Bytes* b : {&reserved, &d1, &d2}) stream.insert(stream.end(), b->begin(), b->end());
  const auto r = h3::parse_response(stream);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hi!");
  // A frame cut short, and DATA before any HEADERS, are refused.
  stream.pop_back();
  EXPECT_FALSE(h3::parse_response(stream));
  EXPECT_FALSE(h3::parse_response(d1));
}

TEST(H3Framing, RequestAndControlStream) {
  const Bytes req = h3::get_request("h.test", "/f");
  ASSERT_EQ(req[0], h3::kFrameHeaders);
  ASSERT_EQ(req[1], req.size() - 2);
  const auto fields = h3::decode_field_section(Bytes(req.begin() + 2, req.end()));
  ASSERT_TRUE(fields);
  ASSERT_EQ(fields->size(), 4u);
  EXPECT_EQ((*fields)[0].name + "=" + (*fields)[0].value, ":method=GET");
  EXPECT_EQ((*fields)[1].name + "=" + (*fields)[1].value, ":scheme=https");
  EXPECT_EQ((*fields)[2].name + "=" + (*fields)[2].value, ":authority=h.test");
  EXPECT_EQ((*fields)[3].name + "=" + (*fields)[3].value, ":path=/f");
  // Stream type 0, SETTINGS (type 4) of four bytes: two settings, both 0.
  EXPECT_EQ(to_hex(h3::control_stream_preface()),
            "000404"
            "01000700");
}

}  // namespace
}  // namespace tsrl::test
