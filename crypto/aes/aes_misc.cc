// The text naming the AES implementation.
#include "tessrel/aes.h"

extern "C" const char* AES_options(void) { return "aes(partial)"; }
