// A provider made by the tests: key managements of a toy key type, in two providers ("alpha"
// and "beta"), so that keys can be moved between key managements and their caches watched.
//
// A toy key has a group name (its domain parameters), a public and a private part of 16 bytes
// each; the public part is the private part XOR 0xA5 XOR the group's first letter, which the
// key management's full check verifies. Each provider offers:
//   "EC:id-ecPublicKey"  with every slot;
//   "RSA:rsaEncryption"  with every slot;
//   "TOY:TOY-ALIAS"      without validate, match and dup, and a type without a legacy number;
//   "X448"               with every slot (a type whose legacy keys have no foreign-key test).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "tessrel/core_dispatch.h"

namespace toy {

struct Key {
  std::string group;  // empty: no domain parameters
  bool has_pub = false;
  bool has_priv = false;
  uint8_t pub[16] = {};
  uint8_t priv[16] = {};
};

// What the key managements did, and switches for the tests.
struct Record {
  std::atomic<int> exports{0};
  std::atomic<int> imports{0};
  std::atomic<int> matches{0};
  std::atomic<int> validates{0};
  int last_checktype = -1;
  int progress_reports = 1;                // progress callbacks per generation
  const char* mandatory_digest = nullptr;  // get_params answers "mandatory-digest" with it
  const char* default_digest = nullptr;
  bool fail_gen_init = false;
};

extern Record g_rec;

// The provider init functions; the provider's name is its property "provider=...".
int alpha_init(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH* in, const TSRL_DISPATCH** out,
               void** provctx);
int beta_init(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH* in, const TSRL_DISPATCH** out,
              void** provctx);

// The dispatch table of the full key management, for construction tests.
const TSRL_DISPATCH* full_dispatch();

// A well-formed key of a group, from a seed byte.
Key make_key(const std::string& group, uint8_t seed);

}  // namespace toy
