// The one reader of DER and BER identifier-and-length headers (X.690 sections 8.1.2 and 8.1.3)
// over the message reader, for bytes that come from outside. Each caller states the length
// forms it accepts; the template decoder's own header reader is ASN1_get_object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/packet.h"

// The length forms a reader accepts beyond the short form.
struct TsrlDerHeaderRules {
  size_t max_length_octets;  // of the long form, at most 8; 0 refuses the long form
  bool indefinite_ok;        // the indefinite form, on constructed elements only
};

struct TsrlDerHeader {
  unsigned int identifier;  // the first identifier octet: class, constructed bit, tag bits
  uint32_t tag;             // the tag number, at most 2^31 - 1
  bool constructed;
  bool indefinite;
  uint64_t length;    // octets of content; 0 for the indefinite form
  size_t header_len;  // identifier and length octets
};

enum class TsrlDerRead {
  kOk,     // the header was read and the cursor moved past it
  kShort,  // the bytes end inside the header: more of them may complete it
  kBad,    // the header breaks the rules, whatever follows
};

// Reads the header at the cursor. The cursor moves only on kOk; the content is not looked at.
// A high tag number takes at most 5 octets.
[[nodiscard]] TsrlDerRead tsrl_der_read_header(PACKET* pkt, const TsrlDerHeaderRules& rules,
                                               TsrlDerHeader* out);

// The length octets alone, for a reader that has taken the identifier octets itself; constructed
// says whether the indefinite form may apply. The cursor moves only on kOk.
[[nodiscard]] TsrlDerRead tsrl_der_read_length(PACKET* pkt, const TsrlDerHeaderRules& rules,
                                               bool constructed, bool* indefinite,
                                               uint64_t* length);
