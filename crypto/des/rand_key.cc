// DES_random_key: a key from the private random generator, never one of the weak or semi-weak
// keys of FIPS 74.
#include "tessrel/des.h"
#include "tessrel/rand.h"

extern "C" int DES_random_key(DES_cblock* ret) {
  // The weak-key list holds keys with odd parity, so the draw gets its parity before the test:
  // a draw that differs from a weak key only in its parity bits is drawn again too.
  do {
    if (RAND_priv_bytes(*ret, sizeof(DES_cblock)) <= 0) return 0;
    DES_set_odd_parity(ret);
  } while (DES_is_weak_key(ret));
  return 1;
}
