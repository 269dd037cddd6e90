// The fixture of the multi-object PEM tests: certtool keys and certificates in a temporary
// directory, the pyasn1 peer, and PEM text in and out of memory BIOs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bio_test_util.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"

namespace tsrl::test::bundle {

std::string slurp(const std::string& path);

// A memory BIO over the text, freed with the holder.
class TextBio {
 public:
  explicit TextBio(const std::string& text)
      : text_(text), bio_(BIO_new_mem_buf(text_.data(), static_cast<int>(text_.size()))) {}
  ~TextBio() { BIO_free(bio_); }
  TextBio(const TextBio&) = delete;
  TextBio& operator=(const TextBio&) = delete;
  BIO* get() const { return bio_; }

 private:
  std::string text_;
  BIO* bio_;
};

class BundleTest : public OpenerTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  bool have_certtool() const { return !certtool_.empty(); }
  // A new private key of the type ("rsa", "ecdsa", "ed25519") in certtool's PEM form.
  std::string make_key(const std::string& type);
  // A self-signed certificate over the key, with the common name given.
  std::string make_cert(const std::string& key_pem, const std::string& cn);
  // An empty CRL issued by the certificate's key.
  std::string make_crl(const std::string& key_pem, const std::string& cert_pem);
  // The output of bundle_peer.py with the arguments.
  std::string peer(const std::vector<std::string>& args);
  // Writes text to a file of the temporary directory and returns its path.
  std::string file(const std::string& text);

  TempDir dir_;

 private:
  std::string certtool(std::vector<std::string> args);
  std::string certtool_;
  int files_ = 0;
};

}  // namespace tsrl::test::bundle
