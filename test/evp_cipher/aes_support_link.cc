// The AES test support of test/aes: the family fixture, hex and seeded generators.
#include "aes/aes_support.cc"
