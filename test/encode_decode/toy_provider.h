// A provider made by the tests, so that encoder and decoder chains run for real: a "TOY" key
// management, encoders that write a TOY key as toy DER and a DER-to-PEM-like text encoder, and
// decoders from that text to toy DER and from toy DER to a key.
//
// Toy DER: "TK", a flags byte (1 private part, 2 public part), the 8-byte public part, then the
// 8-byte private part when flag 1 is set. The text form is
//   -----BEGIN <label>-----\n<hex>\n-----END <label>-----\n
// with label "TOY PRIVATE KEY" (structure PrivateKeyInfo) or "TOY PUBLIC KEY"
// (SubjectPublicKeyInfo); "ENCRYPTED " before the label when the bytes are XORed with the pass
// phrase.
//
// Provider "toy" offers:
//   key management "TOY:TOY-ALIAS" with load;
//   encoder "TOY" output=DER structure=PrivateKeyInfo (with a context and does_selection);
//   encoder "TOY" output=DER structure=SubjectPublicKeyInfo (without newctx and freectx);
//   encoder "DER" output=PEM (a context with a "cipher" parameter: set, it encrypts);
//   decoder "DER" input=PEM (without newctx and freectx);
//   decoder "TOY" input=DER structure=PrivateKeyInfo, and one for SubjectPublicKeyInfo;
//   refused tables: encoder "BROKEN-NEWCTX" (newctx without freectx), "BROKEN-ENCODE" (no
//   encode), decoder "BROKEN-DECODE" (no decode), encoder "NO-OUTPUT" (no output property).
// Provider "toy2" offers encoder "TOY" output=TEXT with import_object, and nothing else.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "tessrel/core_dispatch.h"

namespace toyed {

struct Key {
  bool has_pub = false;
  bool has_priv = false;
  uint8_t pub[8] = {};
  uint8_t priv[8] = {};
};

struct Record {
  std::atomic<int> newctx{0};
  std::atomic<int> freectx{0};
  std::atomic<int> encodes{0};
  std::atomic<int> decodes{0};
  std::atomic<int> pem_decodes{0};
  std::atomic<int> imports{0};
  std::atomic<int> free_objects{0};
  std::atomic<int> passphrase_asks{0};
  std::string last_cipher;
  std::string last_data_type;       // what the PEM encoder received
  std::string last_data_structure;  // likewise; "-" when absent
  bool pem_decoder_fails = false;   // the PEM decoder returns 0 (a hard failure)
  void reset();
};
extern Record g_rec;

int toy_init(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH* in, const TSRL_DISPATCH** out,
             void** provctx);
int toy2_init(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH* in, const TSRL_DISPATCH** out,
              void** provctx);

// The toy DER and text forms of a key, written here independently of the provider's code path.
std::string der_of(const Key& k, bool with_private);
std::string pem_of(const std::string& der, const char* label, const std::string& passphrase = "");
Key make_key(uint8_t seed, bool with_private = true);

}  // namespace toyed
