// The fixture of the stream-form suites: certtool found and run in a private directory, with
// the socket interface registered so that the HTTP loader reaches a local peer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/peer_tool.h"
#include "support/socket_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/evp.h"

namespace tsrl::test {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
// A memory stream holding these bytes.
BioPtr mem_of(const std::string& data);

class StreamForms : public SocketTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  ToolResult certtool(std::vector<std::string> args, const std::string& input = {});
  // certtool's key information of a DER private key; empty when it cannot read it.
  std::string key_info(const std::string& der);
  std::string certtool_;
  TempDir dir_;
};

}  // namespace tsrl::test
