// Shared pieces of the generator suites: the DER of a generated value, configurations loaded from
// text, and the reasons left on the error queue.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/hex.h"
#include "tessrel/asn1.h"
#include "tessrel/conf.h"

namespace tsrl::test {

struct ConfFree {
  void operator()(CONF* c) const { NCONF_free(c); }
};
using ConfPtr = std::unique_ptr<CONF, ConfFree>;

// A configuration database holding the text; null when it does not load.
ConfPtr conf_of(const std::string& text);

// The DER of ASN1_generate_nconf(text, conf), or "<fail>" when it returns null.
std::string generated_der(const std::string& text, CONF* conf = nullptr);

// The queued errors as "function:reason" (library ASN1 or X509V3), oldest first; the queue is
// cleared.
std::vector<std::string> take_errors(std::vector<std::string>* data = nullptr);

}  // namespace tsrl::test
