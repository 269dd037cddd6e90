/*
 * Builds HTTP/3 requests as bytes and parses a whole response stream, with field sections coded by
 * QPACK's static table alone. A request passes from a list of static indexes and values through
 * encode_field_section into a HEADERS frame. A response goes the other way: parse_response cuts
 * the stream into frames, decodes the header fields and joins the DATA payloads into the body. The
 * readers share a cursor convention: pos moves past what was read, and nullopt means truncated or
 * unsupported input, after which pos should not be relied on.
 */
#include "h3.h"

#include <array>
#include <string_view>

namespace tsrl::test::h3 {

namespace {

// An entry's index on the wire is its position in the table below, so the rows must keep their
// order.
struct Entry {
  std::string_view name, value;
};

// RFC 9204 Appendix A.
constexpr std::array<Entry, 99> kStaticTable = {{
    {":authority", ""},
    {":path", "/"},
    {"age", "0"},
    {"content-disposition", ""},
    {"content-length", "0"},
    {"cookie", ""},
    {"date", ""},
    {"etag", ""},
    {"if-modified-since", ""},
    {"if-none-match", ""},
    {"last-modified", ""},
    {"link", ""},
    {"location", ""},
    {"referer", ""},
    {"set-cookie", ""},
    {":method", "CONNECT"},
    {":method", "DELETE"},
    {":method", "GET"},
    {":method", "HEAD"},
    {":method", "OPTIONS"},
    {":method", "POST"},
    {":method", "PUT"},
    {":scheme", "http"},
    {":scheme", "https"},
    {":status", "103"},
    {":status", "200"},
    {":status", "304"},
    {":status", "404"},
    {":status", "503"},
    {"accept", "*/*"},
    {"accept", "application/dns-message"},
    {"accept-encoding", "gzip, deflate, br"},
    {"accept-ranges", "bytes"},
    {"access-control-allow-headers", "cache-control"},
    {"access-control-allow-headers", "content-type"},
    {"access-control-allow-origin", "*"},
    {"cache-control", "max-age=0"},
    {"cache-control", "max-age=2592000"},
    {"cache-control", "max-age=604800"},
    {"cache-control", "no-cache"},
    {"cache-control", "no-store"},
    {"cache-control", "public, max-age=31536000"},
    {"content-encoding", "br"},
    {"content-encoding", "gzip"},
    {"content-type", "application/dns-message"},
    {"content-type", "application/javascript"},
    {"content-type", "application/json"},
    {"content-type", "application/x-www-form-urlencoded"},
    {"content-type", "image/gif"},
    {"content-type", "image/jpeg"},
    {"content-type", "image/png"},
    {"content-type", "text/css"},
    {"content-type", "text/html; charset=utf-8"},
    {"content-type", "text/plain"},
    {"content-type", "text/plain;charset=utf-8"},
    {"range", "bytes=0-"},
    {"strict-transport-security", "max-age=31536000"},
    {"strict-transport-security", "max-age=31536000; includesubdomains"},
    {"strict-transport-security", "max-age=31536000; includesubdomains; preload"},
    {"vary", "accept-encoding"},
    {"vary", "origin"},
    {"x-content-type-options", "nosniff"},
    {"x-xss-protection", "1; mode=block"},
    {":status", "100"},
    {":status", "204"},
    {":status", "206"},
    {":status", "302"},
    {":status", "400"},
    {":status", "403"},
    {":status", "421"},
    {":status", "425"},
    {":status", "500"},
    {"accept-language", ""},
    {"access-control-allow-credentials", "FALSE"},
    {"access-control-allow-credentials", "TRUE"},
    {"access-control-allow-headers", "*"},
    {"access-control-allow-methods", "get"},
    {"access-control-allow-methods", "post"},
    {"access-control-allow-methods", "options"},
    {"access-control-expose-headers", "content-length"},
    {"access-control-request-headers", "content-type"},
    {"access-control-request-method", "get"},
    {"access-control-request-method", "post"},
    {"alt-svc", "clear"},
    {"authorization", ""},
    {"content-security-policy", "script-src 'none'; object-src 'none'; base-uri 'none'"},
    {"early-data", "1"},
    {"expect-ct", ""},
    {"forwarded", ""},
    {"if-range", ""},
    {"origin", ""},
    {"purpose", "prefetch"},
    {"server", ""},
    {"timing-allow-origin", "*"},
    {"upgrade-insecure-requests", "1"},
    {"user-agent", ""},
    {"x-forwarded-for", ""},
    {"x-frame-options", "deny"},
    {"x-frame-options", "sameorigin"},
}};

std::optional<uint64_t> get_varint(const Bytes& in, size_t* pos) {
  if (*pos >= in.size()) return std::nullopt;
  // The top two bits of the first byte give the length as a power of two. For 0x40 0x64 they are
  // 1, so two bytes are read and the value is 100.
  const size_t len = size_t{1} << (in[*pos] >> 6);
  if (in.size() - *pos < len) return std::nullopt;
  uint64_t v = in[*pos] & 0x3f;
  for (size_t i = 1; i < len; ++i) v = (v << 8) | in[*pos + i];
  *pos += len;
  return v;
}

// A string literal: the H bit just above the length's prefix bits.
std::optional<std::string> get_string(const Bytes& in, size_t* pos, unsigned prefix_bits) {
  if (*pos >= in.size()) return std::nullopt;
  // With 7 prefix bits the flag is 0x80, with 3 it is 0x08. Higher bits belong to the field line's
  // pattern and are masked off when the length is read.
  const bool huffman = (in[*pos] >> prefix_bits) & 1;
  const std::optional<uint64_t> len = get_prefixed_int(in, pos, prefix_bits);
  // Comparing with the bytes left, rather than adding the length to pos, keeps a huge length from
  // wrapping round.
  if (!len || in.size() - *pos < *len) return std::nullopt;
  const Bytes raw(in.begin() + static_cast<std::ptrdiff_t>(*pos),
                  in.begin() + static_cast<std::ptrdiff_t>(*pos + *len));
  *pos += *len;
  // Huffman text is not decoded: it comes back as a tilde and the raw bytes in hex, so a caller
  // comparing names or values will not find the plain text.
  if (huffman) return "~" + to_hex(raw);
  return std::string(raw.begin(), raw.end());
}

// The H bit is left clear by the callers' first_bits, since the bytes of s are written as they
// are.
void put_string(Bytes& out, uint8_t first_bits, unsigned prefix_bits, std::string_view s) {
  put_prefixed_int(out, first_bits, prefix_bits, s.size());
  out.insert(out.end(), s.begin(), s.end());
}

}  // namespace

std::optional<Field> static_entry(unsigned index) {
  if (index >= kStaticTable.size()) return std::nullopt;
  return Field{std::string(kStaticTable[index].name), std::string(kStaticTable[index].value)};
}

// Takes values below 2^62; the two top bits of the first byte hold the length code. A length of
// 1048576 needs four bytes and becomes 0x80 0x10 0x00 0x00.
void put_varint(Bytes& out, uint64_t v) {
  unsigned len_bits = 0;
  size_t len = 1;
  if (v >= (uint64_t{1} << 30)) {
    len_bits = 3;
    len = 8;
  } else if (v >= (1u << 14)) {
    len_bits = 2;
    len = 4;
  } else if (v >= (1u << 6)) {
    len_bits = 1;
    len = 2;
  }
  for (size_t i = len; i-- > 0;) {
    uint8_t b = static_cast<uint8_t>(v >> (8 * i));
    if (i == len - 1) b = static_cast<uint8_t>((b & 0x3f) | (len_bits << 6));
    out.push_back(b);
  }
}

// A value below the all-ones prefix fits in the first byte; otherwise the rest follows in groups
// of 7 bits, lowest first. With 7 prefix bits, 300 gives 0x7f, then 173 left over as 0xad 0x01. A
// value equal to the prefix maximum still needs a following zero byte, or the reader would wait
// for more.
void put_prefixed_int(Bytes& out, uint8_t first_bits, unsigned prefix_bits, uint64_t v) {
  const uint64_t max = (uint64_t{1} << prefix_bits) - 1;
  if (v < max) {
    out.push_back(static_cast<uint8_t>(first_bits | v));
    return;
  }
  out.push_back(static_cast<uint8_t>(first_bits | max));
  v -= max;
  while (v >= 128) {
    out.push_back(static_cast<uint8_t>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

std::optional<uint64_t> get_prefixed_int(const Bytes& in, size_t* pos, unsigned prefix_bits) {
  if (*pos >= in.size()) return std::nullopt;
  const uint64_t max = (uint64_t{1} << prefix_bits) - 1;
  uint64_t v = in[(*pos)++] & max;
  if (v < max) return v;
  // At most nine continuation bytes are taken, which keeps the sum within 64 bits; a longer run is
  // refused.
  for (unsigned shift = 0; shift <= 56; shift += 7) {
    if (*pos >= in.size()) return std::nullopt;
    const uint8_t b = in[(*pos)++];
    v += static_cast<uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return v;
  }
  return std::nullopt;
}

Bytes encode_field_section(const std::vector<StaticField>& fields) {
  // Required Insert Count 0 and Base 0: nothing refers to a dynamic table.
  Bytes out = {0x00, 0x00};
  for (const StaticField& f : fields) {
    // This tests whether a value is present, not whether it is empty: an empty string is still
    // sent as a literal. Without a value, the table supplies both name and value, so index 23
    // becomes the single byte 0xd7.
    if (f.value) {
      // 0 1 N T index(4): literal with a static name reference, N clear, T set.
      put_prefixed_int(out, 0x50, 4, f.index);
      put_string(out, 0x00, 7, *f.value);
    } else {
      // 1 T index(6): indexed field line, T set.
      put_prefixed_int(out, 0xc0, 6, f.index);
    }
  }
  return out;
}

std::optional<std::vector<Field>> decode_field_section(const Bytes& in) {
  size_t pos = 0;
  const std::optional<uint64_t> ric = get_prefixed_int(in, &pos, 8);
  const std::optional<uint64_t> base = get_prefixed_int(in, &pos, 7);
  // A nonzero insert count means the section needs the dynamic table, which is not kept here. Base
  // is read only to step over it.
  if (!ric || !base || *ric != 0) return std::nullopt;
  std::vector<Field> fields;
  while (pos < in.size()) {
    // The byte is only peeked at, because its low bits also hold the start of an index or name
    // length. The patterns are told apart by their highest set bit, so the tests must run from
    // 0x80 down.
    const uint8_t b = in[pos];
    if (b & 0x80) {
      if ((b & 0x40) == 0) return std::nullopt;  // dynamic
      const std::optional<uint64_t> idx = get_prefixed_int(in, &pos, 6);
      if (!idx) return std::nullopt;
      std::optional<Field> f = static_entry(static_cast<unsigned>(*idx));
      if (!f) return std::nullopt;
      fields.push_back(*f);
    } else if (b & 0x40) {
      if ((b & 0x10) == 0) return std::nullopt;  // dynamic name
      const std::optional<uint64_t> idx = get_prefixed_int(in, &pos, 4);
      if (!idx) return std::nullopt;
      std::optional<Field> f = static_entry(static_cast<unsigned>(*idx));
      std::optional<std::string> value = get_string(in, &pos, 7);
      if (!f || !value) return std::nullopt;
      fields.push_back({f->name, *value});
    } else if (b & 0x20) {
      // A literal name shares its first byte with the pattern, leaving 3 bits for the length; the
      // value then starts on a byte of its own.
      std::optional<std::string> name = get_string(in, &pos, 3);
      std::optional<std::string> value = get_string(in, &pos, 7);
      if (!name || !value) return std::nullopt;
      fields.push_back({*name, *value});
    } else {
      return std::nullopt;  // post-base references
    }
  }
  return fields;
}

Bytes frame(uint64_t type, const Bytes& payload) {
  Bytes out;
  put_varint(out, type);
  put_varint(out, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The stream type must come first and SETTINGS must be the first frame after it. Both settings are
// zero, which tells the server not to use a dynamic table, in keeping with what
// decode_field_section accepts.
Bytes control_stream_preface() {
  Bytes settings;
  put_varint(settings, 0x01);  // SETTINGS_QPACK_MAX_TABLE_CAPACITY
  put_varint(settings, 0);
  put_varint(settings, 0x07);  // SETTINGS_QPACK_BLOCKED_STREAMS
  put_varint(settings, 0);
  Bytes out = stream_type(kControlStream);
  const Bytes f = frame(kFrameSettings, settings);
  out.insert(out.end(), f.begin(), f.end());
  return out;
}

Bytes stream_type(uint64_t type) {
  Bytes out;
  put_varint(out, type);
  return out;
}

namespace {

// method: the static index of a :method entry.
Bytes request(unsigned method, const std::string& authority, const std::string& path) {
  // The numbers are positions in kStaticTable. Method and scheme match an entry whole, while
  // authority and path borrow only the name and carry their own value.
  return frame(kFrameHeaders, encode_field_section({{method, std::nullopt},
                                                    {23, std::nullopt},  // :scheme https
                                                    {0, authority},      // :authority
                                                    {1, path}}));        // :path
}

}  // namespace

Bytes get_request(const std::string& authority, const std::string& path) {
  return request(17, authority, path);  // :method GET
}

// Holds the HEADERS frame only; the caller appends the body as DATA frames and ends the stream.
Bytes post_request(const std::string& authority, const std::string& path) {
  return request(20, authority, path);  // :method POST
}

// Expects the stream read to its end, since a frame cut short fails the whole parse. Frames of
// other types are stepped over, and an empty stream yields a Response with no fields rather than
// nullopt.
std::optional<Response> parse_response(const Bytes& stream) {
  Response r;
  size_t pos = 0;
  bool headers_seen = false;
  while (pos < stream.size()) {
    const std::optional<uint64_t> type = get_varint(stream, &pos);
    const std::optional<uint64_t> len = get_varint(stream, &pos);
    if (!type || !len || stream.size() - pos < *len) return std::nullopt;
    const Bytes payload(stream.begin() + static_cast<std::ptrdiff_t>(pos),
                        stream.begin() + static_cast<std::ptrdiff_t>(pos + *len));
    // Moving on before the type is looked at lets the continue below go straight to the next
    // frame.
    pos += *len;
    if (*type == kFrameHeaders) {
      std::optional<std::vector<Field>> fields = decode_field_section(payload);
      if (!fields) return std::nullopt;
      // A later section must still decode, but its fields are dropped and those of the first are
      // kept.
      if (headers_seen) continue;  // trailers
      headers_seen = true;
      r.fields = *fields;
      for (const Field& f : r.fields) {
        if (f.name == ":status" && f.value.size() == 3) r.status = std::stoi(f.value);
      }
    } else if (*type == kFrameData) {
      // A body before any header section is refused as malformed.
      if (!headers_seen) return std::nullopt;
      r.body.append(payload.begin(), payload.end());
    }
  }
  return r;
}

}  // namespace tsrl::test::h3
