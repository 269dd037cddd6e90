// The few bytes of HTTP/3 a GET needs, written and read by the test itself: the control stream
// with its SETTINGS, the two QPACK streams that stay empty, a request whose field section uses
// only the static table (no dynamic table is allowed to the peer), and the frames of a response.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/hex.h"

namespace tsrl::test::h3 {

// Unidirectional stream types.
inline constexpr uint64_t kControlStream = 0x00;
inline constexpr uint64_t kQpackEncoderStream = 0x02;
inline constexpr uint64_t kQpackDecoderStream = 0x03;
// Frame types.
inline constexpr uint64_t kFrameData = 0x00;
inline constexpr uint64_t kFrameHeaders = 0x01;
inline constexpr uint64_t kFrameSettings = 0x04;

// A QUIC variable-length integer.
void put_varint(Bytes& out, uint64_t v);
// An HPACK/QPACK prefixed integer: the low prefix_bits of the first byte, which keeps the bits of
// first_bits above them.
void put_prefixed_int(Bytes& out, uint8_t first_bits, unsigned prefix_bits, uint64_t v);
// Reads one; nullopt when the input ends or the value does not fit 62 bits.
std::optional<uint64_t> get_prefixed_int(const Bytes& in, size_t* pos, unsigned prefix_bits);

// One field line of a request: a static-table entry by index, with the value given (a literal
// with a static name reference) or taken from the table (an indexed field line).
struct StaticField {
  unsigned index;
  std::optional<std::string> value;
};
// An encoded field section: the prefix (no dynamic table) and the lines.
Bytes encode_field_section(const std::vector<StaticField>& fields);

struct Field {
  std::string name, value;
};
// Decodes a field section of static references and literals (a Huffman-coded string is kept as
// it is, flagged in the value by a leading '~'); nullopt for a dynamic reference or bad input.
std::optional<std::vector<Field>> decode_field_section(const Bytes& in);

// A frame: type, length, payload.
Bytes frame(uint64_t type, const Bytes& payload);
// The opening bytes of our control stream: its type and a SETTINGS frame that allows no dynamic
// table and no blocked streams.
Bytes control_stream_preface();
// The type byte of an empty QPACK stream.
Bytes stream_type(uint64_t type);
// A GET or a POST of path at authority over https, as a HEADERS frame (a POST's body follows
// in DATA frames).
Bytes get_request(const std::string& authority, const std::string& path);
Bytes post_request(const std::string& authority, const std::string& path);

// What a request stream brought back.
struct Response {
  int status = -1;  // -1: no :status among the fields
  std::vector<Field> fields;
  std::string body;
};
// Parses a whole response stream (HEADERS, DATA, unknown frames skipped); nullopt on a bad
// frame or a field section that does not decode.
std::optional<Response> parse_response(const Bytes& stream);

// The static table entries this code names (RFC 9204 Appendix A).
std::optional<Field> static_entry(unsigned index);

}  // namespace tsrl::test::h3
