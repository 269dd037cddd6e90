// The JSON reader of test/aes for the Wycheproof files.
#include "aes/json.cc"
