// The MIME reader behind the S/MIME front end: header lists with their parameters, multipart
// splitting and the line-end rules shared by the readers and the CR LF copier.
#pragma once

#include "internal/stack.h"
#include "tessrel/asn1.h"
#include "tessrel/bio.h"

struct MIME_PARAM {
  char* param_name;   // lower-cased
  char* param_value;  // case kept; may be null
};

struct MIME_HEADER {
  char* name;                         // lower-cased; may be null
  char* value;                        // lower-cased; may be null
  tsrl::StackOf<MIME_PARAM>* params;  // sorted by name
};

namespace tsrl::mime {

using Headers = StackOf<MIME_HEADER>;
using Parts = StackOf<BIO>;

// Line reads take at most this many characters (and a terminating zero).
inline constexpr int kLineBuf = 1024;

// Reads one line of at most kLineBuf - 1 characters into buf, gathering the pieces of a stream
// that hands out a line in parts; its length, 0 at the end of the data or below 0 on an error.
[[nodiscard]] int read_line(BIO* in, char* buf);

// Removes a line's end from buf[0, *len) by the text or binary rule of the flags; true when the
// line had a line end.
bool strip_eol(const char* buf, int* len, int flags);

// Reads headers up to an empty line or the end of the stream: the sorted list, or null. A header
// whose line does not fit the line buffer is left out.
[[nodiscard]] Headers* mime_parse_hdr(BIO* bio);
void headers_free(Headers* headers);
// The header with this (lower-case) name, or null when there is none or more than one.
const MIME_HEADER* find_header(Headers* headers, const char* name);
// The parameter with this (lower-case) name, or null when there is none or more than one.
const MIME_PARAM* find_param(const MIME_HEADER* hdr, const char* name);

// Splits the rest of a multipart body at its delimiter lines: the parts as memory streams, or
// null (nothing left to free) when the close delimiter never came or a line only begins like a
// delimiter.
[[nodiscard]] Parts* multi_split(BIO* bio, int flags, const char* bound);
void parts_free(Parts* parts);

}  // namespace tsrl::mime

// Encodes a value through a base64 filter in front of out, streaming the content in when the
// flags ask for it; 1 or 0.
[[nodiscard]] int B64_write_ASN1(BIO* out, ASN1_VALUE* val, BIO* in, int flags,
                                 const ASN1_ITEM* it);
