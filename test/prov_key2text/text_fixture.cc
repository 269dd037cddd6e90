/*
 * Builds keys from parameters in the fixture's library context and turns them into text through an
 * encoder chain writing to a memory BIO. Output is copied out only after the encoder succeeds, so
 * partial text never reaches a test; the BIO and encoder context are released either way.
 */
#include "text_fixture.h"

#include "tessrel/bio.h"
#include "tessrel/encoder.h"
#include "tessrel/err.h"

namespace key2text {

EVP_PKEY* Key2TextTest::make(const char* type, int selection, Params& params) {
  return key_from_data(ctx_, type, selection, params);
}

std::string Key2TextTest::text(const EVP_PKEY* pk, int selection, const char* props) {
  TSRL_ENCODER_CTX* ectx = TSRL_ENCODER_CTX_new_for_pkey(pk, selection, "TEXT", nullptr, props);
  BIO* out = BIO_new(BIO_s_mem());
  std::string result = "<failed>";
  if (ectx != nullptr && out != nullptr && TSRL_ENCODER_to_bio(ectx, out) == 1) {
    char* data = nullptr;
    const long n = BIO_ctrl(out, BIO_CTRL_INFO, 0, &data);
    result.assign(data, static_cast<size_t>(n));
  }
  BIO_free(out);
  TSRL_ENCODER_CTX_free(ectx);
  return result;
}

}  // namespace key2text
