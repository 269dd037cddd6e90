// Inside the HTTP client: the checks on texts that go onto the wire.
#pragma once

namespace tsrl::http {

// A request target, host or port text: no control character, space or DEL (which would end the
// request line early or inject a new line).
[[nodiscard]] bool is_wire_token(const char* s);
// A header name: a token without control characters, space, DEL or ':'.
[[nodiscard]] bool is_header_name(const char* s);
// A header value: horizontal tab and space are allowed inside, no other control character, CR,
// LF or DEL (RFC 9110 section 5.5).
[[nodiscard]] bool is_header_value(const char* s);

}  // namespace tsrl::http
