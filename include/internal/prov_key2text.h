// The text encoders of the built-in providers: a readable dump of a provider key, and the
// printers of labelled numbers, byte strings and finite-field domains they share.
#pragma once

#include "internal/ffc.h"
#include "tessrel/bio.h"
#include "tessrel/bn.h"
#include "tessrel/core.h"

#define TSRL_PROV_KEY2TEXT(X) \
  X(rsa) X(rsapss) X(dh) X(dhx) X(dsa) X(ec) X(ed25519) X(ed448) X(x25519) X(x448) X(sm2)

#define TSRL_DECLARE_KEY2TEXT_TABLE(name) \
  extern const TSRL_DISPATCH tsrl_##name##_to_text_encoder_functions[];
TSRL_PROV_KEY2TEXT(TSRL_DECLARE_KEY2TEXT_TABLE)
#undef TSRL_DECLARE_KEY2TEXT_TABLE

// A number under its label: inline when it fits in 32 bits, else as a colon-separated byte dump
// of 15 bytes a line. 1 on success, 0 when n is null or printing fails.
[[nodiscard]] int print_labeled_bignum(BIO* out, const char* label, const BIGNUM* n);
// A byte string under its label as a dump of 15 bytes a line.
[[nodiscard]] int print_labeled_buf(BIO* out, const char* label, const unsigned char* buf,
                                    size_t buflen);
// A finite-field domain: the group name of a named group, else its numbers and seed.
[[nodiscard]] int ffc_params_to_text(BIO* out, const FFC_PARAMS* ffc);
