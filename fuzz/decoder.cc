// The key decoder chain over outside bytes: PEM armour, encrypted and plain PKCS#8, the
// type-specific structures and every key type's reader. A key that comes out must export.
#include "tessrel/decoder.h"

#include "support/fuzz_opener.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"

namespace {

constexpr unsigned char kPass[] = {'f', 'u', 'z', 'z'};

int ignore_params(const TSRL_PARAM[], void*) { return 1; }

void decode_as(const uint8_t* data, size_t size, const char* input_type) {
  EVP_PKEY* pkey = nullptr;
  TSRL_DECODER_CTX* dctx =
      TSRL_DECODER_CTX_new_for_pkey(&pkey, input_type, nullptr, nullptr, 0, nullptr, nullptr);
  if (dctx == nullptr) return;
  if (TSRL_DECODER_CTX_set_passphrase(dctx, kPass, sizeof(kPass))) {
    const unsigned char* p = data;
    size_t left = size;
    if (TSRL_DECODER_from_data(dctx, &p, &left) && pkey == nullptr)
      tsrl::fuzz::fail("decoding succeeded without a key");
    if (left > size) tsrl::fuzz::fail("more input left than given");
  }
  TSRL_DECODER_CTX_free(dctx);
  if (pkey != nullptr && EVP_PKEY_export(pkey, EVP_PKEY_KEYPAIR, ignore_params, nullptr) != 1)
    tsrl::fuzz::fail("a decoded key does not export");
  EVP_PKEY_free(pkey);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  for (const char* input : {static_cast<const char*>(nullptr), "DER", "PEM"})
    decode_as(data, size, input);
  ERR_clear_error();
  return 0;
}
