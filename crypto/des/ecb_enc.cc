// DES electronic codebook on one block, single and three-key, and the implementation's name.
#include <cstring>

#include "des_local.h"
#include "internal/opener_static.h"

namespace {

// Holds the text that DES_options returns; unfilled stays true until the first call has written
// it.
struct OptionsText {
  char text[12];
  bool unfilled;
};
TSRL_OPENER_STATIC(OptionsText, g_des_options, {{}, true});

}  // namespace

extern "C" {

const char* DES_options(void) {
  OptionsText& o = *g_des_options;
  if (o.unfilled) {
    // At most 11 of the 12 bytes are copied, and the last byte is then set to zero so the text
    // ends there.
    std::strncpy(o.text, "des(long)", sizeof(o.text) - 1);
    o.text[sizeof(o.text) - 1] = '\0';
    o.unfilled = false;
  }
  return o.text;
}

void DES_ecb_encrypt(const_DES_cblock* input, DES_cblock* output, const DES_key_schedule* ks,
                     int enc) {
  DES_LONG d[2];
  // The whole block is read into d before anything is stored, so input and output may be the same
  // buffer.
  tsrl::des::load_block(*input, d);
  DES_encrypt1(d, ks, enc);
  tsrl::des::store_block(d, *output);
}

void DES_ede3_ecb_encrypt(const_DES_cblock* input, DES_cblock* output, const DES_key_schedule* ks1,
                          const DES_key_schedule* ks2, const DES_key_schedule* ks3, int enc) {
  DES_LONG d[2];
  tsrl::des::load_block(*input, d);
  // Both directions get the schedules in the order ks1, ks2, ks3; a caller does not swap them to
  // decrypt.
  if (enc)
    DES_encrypt3(d, ks1, ks2, ks3);
  else
    DES_decrypt3(d, ks1, ks2, ks3);
  tsrl::des::store_block(d, *output);
}

}  // extern "C"
