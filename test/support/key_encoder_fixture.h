// Keys of every type and the encoders of the default provider, reached through the encoder
// framework or one encoder at a time.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "internal/encode_decode.h"
#include "internal/evp_pkey.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/encoder.h"
#include "tessrel/evp.h"

namespace enctest {

using tsrl::test::Bytes;

// The pass phrase of the encrypted encodings.
inline constexpr const char* kPass = "correct horse battery staple";

class EncoderTest : public tsrl::test::LibCtxTest {
 public:
  void TearDown() override;

  // A generated key: type "EC"/"SM2" with a group name, "RSA"/"RSA-PSS" with bits, or an
  // ECX type. Kept until the test ends.
  EVP_PKEY* generate(const char* type, const char* group = nullptr, unsigned bits = 0);
  // A key pair generated on domain parameters given as big-endian hex (DSA: p, q, g).
  EVP_PKEY* generate_on(const char* type, const char* p, const char* q, const char* g);
  // An ECX key from its raw private key.
  EVP_PKEY* ecx_from_private(const char* type, const Bytes& priv);

  // The output of the framework for the key; empty with *ok 0 on failure. With a cipher the pass
  // phrase is kPass; with `asks` it comes from a callback that counts its calls there.
  Bytes encode(EVP_PKEY* pk, int selection, const char* type, const char* structure,
               int* ok = nullptr, const char* cipher = nullptr, int* asks = nullptr);

  // One encoder of the default provider, fetched by key type and its properties.
  TSRL_ENCODER* fetch(const char* name, const char* props);
  // Runs the encoder's encode on the key object with its own new context; params are set on
  // that context first.
  int encode_with(TSRL_ENCODER* e, const void* key, int selection, Bytes* out,
                  const TSRL_PARAM* params = nullptr, const TSRL_PARAM* abstract = nullptr,
                  TSRL_PASSPHRASE_CALLBACK* cb = nullptr, void* cbarg = nullptr);
  void* provctx(TSRL_ENCODER* e);

  // The reason of the last error recorded, 0 when there is none.
  static int last_reason();

 private:
  std::vector<EVP_PKEY*> keys_;
  std::vector<TSRL_ENCODER*> encoders_;
};

// The tag-length-value elements of one DER SEQUENCE's contents, for structure checks.
struct Tlv {
  unsigned tag;
  Bytes value;  // contents only
  Bytes whole;  // tag, length and contents
};
std::vector<Tlv> children(const Bytes& der);

}  // namespace enctest
