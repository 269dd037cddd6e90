// A provider whose algorithms fail on purpose, so that a test can force one step of a public-key
// operation to fail and check that the operation reports it and hands nothing out as a result.
// Everything it offers carries "provider=refusing"; tests select it by that property query.
//   REFUSE-NOSIZE  a digest that answers size 0 (every call succeeds and writes nothing);
//   REFUSE-FINAL   a 32-byte digest whose final fails;
//   X963KDF, HKDF  key derivations that take every parameter and fail to derive;
//   REFUSE-CIPHER  a 16-byte-block cipher (16-byte key and IV) that starts without a key and
//                  refuses every key, IV and data.
// None of them writes into the caller's buffers.
#pragma once

#include "support/opener_fixture.h"
#include "tessrel/core.h"
#include "tessrel/provider.h"

namespace tsrl::test {

inline constexpr char kRefusingProps[] = "provider=refusing";

// How often each refusal was reached, since the provider was loaded.
struct RefusalCounts {
  int kdf_derives = 0;
  int digest_finals = 0;
  int cipher_keyed_inits = 0;
};
RefusalCounts& refusal_counts();

// Adds "refusing" to the library context and loads it (null when that fails).
TSRL_PROVIDER* load_refusing_provider(TSRL_LIB_CTX* libctx);

// A library context (ctx_) with the default provider and "refusing" loaded.
class RefusingTest : public LibCtxTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  TSRL_PROVIDER* default_ = nullptr;
  TSRL_PROVIDER* refusing_ = nullptr;
};

}  // namespace tsrl::test
