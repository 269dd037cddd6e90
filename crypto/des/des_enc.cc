// The DES block routines: one DES with the permutations, the 16 rounds alone, and the three-key
// encrypt-decrypt-encrypt forms.
#include "des_local.h"
#include "des_rounds.h"

namespace {

using tsrl::des::u32;

// Applies the DES block function in place to a block of two words. The helper here turns the
// run-time direction into a template argument for the single-key routines, with or without the
// permutations; the three-key routines delegate to inline code that permutes once before and once
// after all 48 rounds.
inline void encrypt2(u32& w0, u32& w1, const DES_key_schedule* ks, int enc) {
  if (enc)
    tsrl::des::encrypt2<true>(w0, w1, ks);
  else
    tsrl::des::encrypt2<false>(w0, w1, ks);
}

}  // namespace

extern "C" {

void DES_encrypt1(DES_LONG* data, const DES_key_schedule* ks, int enc) {
  u32 w0 = data[0], w1 = data[1];
  tsrl::des::initial_perm(w0, w1);
  encrypt2(w0, w1, ks, enc);
  tsrl::des::final_perm(w0, w1);
  data[0] = w0;
  data[1] = w1;
}

void DES_encrypt2(DES_LONG* data, const DES_key_schedule* ks, int enc) {
  u32 w0 = data[0], w1 = data[1];
  // The halves come out exchanged, which is the order a following call in a chain expects.
  encrypt2(w0, w1, ks, enc);
  data[0] = w0;
  data[1] = w1;
}

void DES_encrypt3(DES_LONG* data, const DES_key_schedule* ks1, const DES_key_schedule* ks2,
                  const DES_key_schedule* ks3) {
  tsrl::des::encrypt3(data, ks1, ks2, ks3);
}

void DES_decrypt3(DES_LONG* data, const DES_key_schedule* ks1, const DES_key_schedule* ks2,
                  const DES_key_schedule* ks3) {
  tsrl::des::decrypt3(data, ks1, ks2, ks3);
}

}  // extern "C"
