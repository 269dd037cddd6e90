// Shared helpers of the transparency suite: the committed fixtures, error reasons and BIO text.
#pragma once

#include <string>
#include <vector>

#include "support/hex.h"
#include "tessrel/bio.h"
#include "tessrel/ct.h"
#include "tessrel/err.h"
#include "tessrel/x509.h"

namespace tsrl::test::ct {

// The path of a file of test/ct/fixtures.
std::string fixture(const std::string& name);
// The certificate of a fixture PEM file (the caller frees it).
X509* load_cert(const std::string& name);

// One line of fixtures/scts.txt: an SCT that the independent model signed.
struct ModelSct {
  std::string name;
  std::string entry;  // "x509" or "precert"
  uint64_t timestamp;
  Bytes encoding;
};
const ModelSct& model_sct(const std::string& name);

// The reasons of every queued error, oldest first, as "lib:reason" numbers; clears the queue.
std::vector<std::string> drain_errors();
std::string err(int lib, int reason);

// The text written to a memory BIO.
std::string bio_text(BIO* bio);

// Parses one SCT from bytes; null on failure.
SCT* parse_sct(const Bytes& b);

}  // namespace tsrl::test::ct
