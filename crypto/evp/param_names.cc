// The index of every parameter key the library knows: providers that handle many parameters
// per call turn each key into a small number once and switch on it. The look-up is a hash
// table placed at compile time.
#include "internal/param_names.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

// In index order.
constexpr const char* kNames[] = {
    /*   0 */ "algorithm-id",
    "algorithm-id-params",
    "cipher",
    "digest",
    "engine",
    /*   5 */ "fips-indicator",
    "mac",
    "properties",
    "implicit-rejection",
    "digest-props",
    /*  10 */ "oaep-label",
    "tls-client-version",
    "tls-negotiated-version",
    "tls-group-alg",
    "tls-group-id",
    /*  15 */ "tls-group-is-kem",
    "tls-max-dtls",
    "tls-max-tls",
    "tls-min-dtls",
    "tls-min-tls",
    /*  20 */ "tls-group-name",
    "tls-group-name-internal",
    "tls-group-sec-bits",
    "tls-sigalg-code-point",
    "tls-sigalg-hash-name",
    /*  25 */ "tls-sigalg-hash-oid",
    "tls-sigalg-iana-name",
    "tls-sigalg-keytype",
    "tls-sigalg-keytype-oid",
    "tls-sigalg-name",
    /*  30 */ "tls-sigalg-oid",
    "tls-sigalg-sec-bits",
    "tls-sigalg-sig-name",
    "tls-sigalg-sig-oid",
    "aead",
    /*  35 */ "iv-generated",
    "mackey",
    "tag",
    "taglen",
    "tlsaad",
    /*  40 */ "tlsaadpad",
    "tlsivgen",
    "tlsivfixed",
    "tlsivinv",
    "alg_id_param",
    /*  45 */ "blocksize",
    "cts",
    "cts_mode",
    "custom-iv",
    "decrypt-only",
    /*  50 */ "encrypt-check",
    "has-randkey",
    "iv",
    "ivlen",
    "keylen",
    /*  55 */ "mode",
    "num",
    "padding",
    "randkey",
    "keybits",
    /*  60 */ "rounds",
    "speed",
    "tls-multi",
    "tls1multi_aad",
    "tls1multi_aadpacklen",
    /*  65 */ "tls1multi_enc",
    "tls1multi_encin",
    "tls1multi_enclen",
    "tls1multi_interleave",
    "tls1multi_maxbufsz",
    /*  70 */ "tls1multi_maxsndfrag",
    "tls-mac",
    "tls-mac-size",
    "tls-version",
    "updated-iv",
    /*  75 */ "use-bits",
    "xts_standard",
    "algid-absent",
    "micalg",
    "pad-type",
    /*  80 */ "size",
    "ssl3-ms",
    "xof",
    "xoflen",
    "entropy_required",
    /*  85 */ "max_adinlen",
    "max_entropylen",
    "maxium_length",
    "max_noncelen",
    "max_perslen",
    /*  90 */ "min_entropylen",
    "minium_length",
    "min_noncelen",
    "prediction_resistance",
    "random_data",
    /*  95 */ "reseed_counter",
    "reseed_requests",
    "reseed_time",
    "reseed_time_interval",
    "use_derivation_function",
    /* 100 */ "encrypt-level",
    "save-parameters",
    "ecdh-cofactor-mode",
    "kdf-digest",
    "kdf-digest-props",
    /* 105 */ "kdf-outlen",
    "kdf-type",
    "kdf-ukm",
    "pad",
    "iteration",
    /* 110 */ "potential",
    "ad",
    "lanes",
    "memcost",
    "version",
    /* 115 */ "cekalg",
    "constant",
    "data",
    "early_clean",
    "ems_check",
    /* 120 */ "entropy",
    "nonce",
    "info",
    "iter",
    "r",
    /* 125 */ "use-l",
    "use-separator",
    "key",
    "label",
    "maclen",
    /* 130 */ "pass",
    "id",
    "pkcs5",
    "prefix",
    "salt",
    /* 135 */ "maxmem_bytes",
    "n",
    "p",
    "secret",
    "seed",
    /* 140 */ "session_id",
    "type",
    "xcghash",
    "threads",
    "ukm",
    /* 145 */ "acvp-info",
    "partyu-info",
    "partyv-info",
    "supp-privinfo",
    "supp-pubinfo",
    /* 150 */ "use-keybits",
    "ikme",
    "operation",
    "block_padding",
    "hs_padding",
    /* 155 */ "max_early_data",
    "max_frag_len",
    "options",
    "read_ahead",
    "stream_mac",
    /* 160 */ "tlstree",
    "use_etm",
    "read_buffer_len",
    "block-size",
    "custom",
    /* 165 */ "c-rounds",
    "digest-noinit",
    "digest-oneshot",
    "d-rounds",
    "tls-data-size",
    /* 170 */ "data-structure",
    "data-type",
    "desc",
    "reference",
    "bits",
    /* 175 */ "default-digest",
    "dhkem-ikm",
    "safeprime-generator",
    "priv_len",
    "digest-size",
    /* 180 */ "distid",
    "a",
    "b",
    "m",
    "k1",
    /* 185 */ "k2",
    "k3",
    "tp",
    "basis-type",
    "cofactor",
    /* 190 */ "decoded-from-explicit",
    "encoding",
    "field-type",
    "generator",
    "group-check",
    /* 195 */ "include-public",
    "order",
    "point-format",
    "qx",
    "qy",
    /* 200 */ "encoded-pub-key",
    "j",
    "g",
    "gindex",
    "hindex",
    /* 205 */ "pbits",
    "pcounter",
    "q",
    "qbits",
    "validate-g",
    /* 210 */ "validate-legacy",
    "validate-pq",
    "digest-check",
    "key-check",
    "sign-check",
    /* 215 */ "group",
    "mandatory-digest",
    "mgf",
    "max-size",
    "mgf1-digest",
    /* 220 */ "mgf1-properties",
    "pad-mode",
    "priv",
    "pub",
    "rsa-coefficient",
    /* 225 */ "rsa-coefficient1",
    "rsa-coefficient2",
    "rsa-coefficient3",
    "rsa-coefficient4",
    "rsa-coefficient5",
    /* 230 */ "rsa-coefficient6",
    "rsa-coefficient7",
    "rsa-coefficient8",
    "rsa-coefficient9",
    "d",
    /* 235 */ "rsa-derive-from-pq",
    "e",
    "rsa-exponent",
    "rsa-exponent1",
    "rsa-exponent10",
    /* 240 */ "rsa-exponent2",
    "rsa-exponent3",
    "rsa-exponent4",
    "rsa-exponent5",
    "rsa-exponent6",
    /* 245 */ "rsa-exponent7",
    "rsa-exponent8",
    "rsa-exponent9",
    "rsa-factor",
    "rsa-factor1",
    /* 250 */ "rsa-factor10",
    "rsa-factor2",
    "rsa-factor3",
    "rsa-factor4",
    "rsa-factor5",
    /* 255 */ "rsa-factor6",
    "rsa-factor7",
    "rsa-factor8",
    "rsa-factor9",
    "primes",
    /* 260 */ "saltlen",
    "p1",
    "p2",
    "q1",
    "q2",
    /* 265 */ "xp",
    "xp1",
    "xp2",
    "xq",
    "xq1",
    /* 270 */ "xq2",
    "security-bits",
    "use-cofactor-flag",
    "buildinfo",
    "module-filename",
    /* 275 */ "provider-name",
    "tessrel-version",
    "drbg-no-trunc-md",
    "dsa-sign-disabled",
    "ecdh-cofactor-check",
    /* 280 */ "hkdf-digest-check",
    "hkdf-key-check",
    "hmac-key-check",
    "kbkdf-key-check",
    "kmac-key-check",
    /* 285 */ "name",
    "no-short-mac",
    "pbkdf2-lower-bound-check",
    "rsa-pkcs15-pad-disabled",
    "rsa-pss-saltlen-check",
    /* 290 */ "rsa-sign-x931-pad-disabled",
    "security-checks",
    "st-desc",
    "st-phase",
    "st-type",
    /* 295 */ "signature-digest-check",
    "sshkdf-digest-check",
    "sshkdf-key-check",
    "sskdf-digest-check",
    "sskdf-key-check",
    /* 300 */ "status",
    "tdes-encrypt-disabled",
    "tls13-kdf-digest-check",
    "tls13-kdf-key-check",
    "tls1-prf-digest-check",
    /* 305 */ "tls1-prf-ems-check",
    "tls1-prf-key-check",
    "x942kdf-key-check",
    "x963kdf-digest-check",
    "x963kdf-key-check",
    /* 310 */ "generate",
    "max_request",
    "state",
    "strength",
    "test_entropy",
    /* 315 */ "test_nonce",
    "context-string",
    "sign-x931-pad-check",
    "verify-message",
    "instance",
    /* 320 */ "kat",
    "nonce-type",
    "signature",
    "alias",
    "expect",
    /* 325 */ "fingerprint",
    "input-type",
    "serial",
    "subject",
};
constexpr size_t kCount = std::size(kNames);
// Indices run from 0 to 328. Adding or dropping a name without changing this number stops the
// build, a reminder that each later name's index moves by one.
static_assert(kCount == 329);
// The count alone would not notice two names changing places. These checks tie twelve of the
// constants to the text at their index, so moving "iv-generated" away from index 35, for example,
// stops the build unless kParamIdxIvGenerated moves with it. Names without a constant here have no
// such check.
static_assert(std::string_view(kNames[kParamIdxIvGenerated]) == "iv-generated" &&
              std::string_view(kNames[kParamIdxTag]) == "tag" &&
              std::string_view(kNames[kParamIdxTaglen]) == "taglen" &&
              std::string_view(kNames[kParamIdxTlsAad]) == "tlsaad" &&
              std::string_view(kNames[kParamIdxTlsAadPad]) == "tlsaadpad" &&
              std::string_view(kNames[kParamIdxTlsIvGen]) == "tlsivgen" &&
              std::string_view(kNames[kParamIdxTlsIvFixed]) == "tlsivfixed" &&
              std::string_view(kNames[kParamIdxTlsIvInv]) == "tlsivinv" &&
              std::string_view(kNames[kParamIdxIv]) == "iv" &&
              std::string_view(kNames[kParamIdxIvlen]) == "ivlen" &&
              std::string_view(kNames[kParamIdxKeylen]) == "keylen" &&
              std::string_view(kNames[kParamIdxUpdatedIv]) == "updated-iv");

// The look-up: an open-addressed table of the indices, placed by an FNV-1a hash of the name at
// compile time, so that a key is hashed once and compared once (a binary search over the 329
// names compares about nine times).
constexpr uint32_t name_hash(std::string_view s) {
  // tsrl_param_name_index repeats this start value and the multiplier below in its own loop. Both
  // copies must change together, or names would be sought from slots where they were not placed.
  uint32_t h = 2166136261u;
  // The cast keeps a byte of 0x80 or more from being sign-extended where char is signed, which
  // would change its hash. The product wraps modulo 2^32. For "a" the result is 3826002220
  // (0xE40C292C), whose low ten bits give home slot 300.
  for (const char ch : s) h = (h ^ static_cast<unsigned char>(ch)) * 16777619u;
  return h;
}

// The probe loops have no bound of their own and rely on free slots to stop. With 329 names, 695
// slots stay empty, which also keeps the runs short.
constexpr size_t kSlots = 1024;  // a power of two, over three times the names
// The power of two lets a mask with kSlots - 1 do the work of a modulo, including the wrap from
// slot 1023 to slot 0. The factor of three holds up to 341 names (1023); a 342nd needs 1026 slots,
// so kSlots must then double.
static_assert(kSlots >= 3 * kCount && (kSlots & (kSlots - 1)) == 0);

// Names go in by rising index, each to the first free slot at or after its home slot. When two
// runs meet, the lower index therefore sits nearer its home, which all_distinct relies on.
constexpr std::array<int16_t, kSlots> placed_names() {
  std::array<int16_t, kSlots> slots{};
  // Zero cannot mark a free slot, because it is the index of "algorithm-id"; hence the -1 in place
  // of the zeros the array starts with.
  for (int16_t& v : slots) v = -1;
  for (size_t i = 0; i < kCount; ++i) {
    size_t at = name_hash(kNames[i]) & (kSlots - 1);
    while (slots[at] >= 0) at = (at + 1) & (kSlots - 1);
    // The largest index, 328, fits int16_t with ample room, and no real index is negative, so the
    // sign alone tells used from free.
    slots[at] = static_cast<int16_t>(i);
  }
  return slots;
}
// Being constexpr, the table is finished before the program runs: look-ups need no set-up call and
// no lock.
constexpr auto kSlotTable = placed_names();

// These are ordered by name index, not by slot, so a look-up goes from slot to index and then to
// the hash. They keep all 32 bits, where the slot uses only ten, so two names that share a home
// slot can still be told apart.
constexpr std::array<uint32_t, kCount> name_hashes() {
  std::array<uint32_t, kCount> hashes{};
  for (size_t i = 0; i < kCount; ++i) hashes[i] = name_hash(kNames[i]);
  return hashes;
}
constexpr auto kHashes = name_hashes();

// A name listed twice hashes alike, so its first listing sits on the probe run of the second:
// comparing along each name's own run finds every repeat within the compilers' step limits.
constexpr bool all_distinct() {
  // Each index was placed exactly once on the run from its own home slot, so the inner walk is
  // sure to reach it. The slots before it were full when it was placed and none is ever emptied,
  // so the walk never uses -1 as an index into kNames.
  for (size_t i = 0; i < kCount; ++i) {
    const std::string_view name(kNames[i]);
    for (size_t at = name_hash(name) & (kSlots - 1); kSlotTable[at] != static_cast<int16_t>(i);
         at = (at + 1) & (kSlots - 1))
      if (std::string_view(kNames[kSlotTable[at]]) == name) return false;
  }
  return true;
}
// Without this check a repeated name would still compile, but the look-up would stop at the lower
// index and the higher one would never be returned.
static_assert(all_distinct(), "a name is listed twice");

}  // namespace

// Gives the index of the name in kNames, or -1 for a name not listed. The name must be non-null
// and end in a null byte, since it is read before anything is tested. Case counts: "IV" is not
// "iv".
int tsrl_param_name_index(const char* name) {
  uint32_t h = 2166136261u;
  size_t len = 0;
  // One pass yields both the hash and the length, so the name needs no separate strlen.
  for (; name[len] != '\0'; ++len) h = (h ^ static_cast<unsigned char>(name[len])) * 16777619u;
  // The walk takes the same steps as placed_names, from the same home slot and with the same wrap.
  // It has no end condition because it stops either at a match or at one of the free slots.
  for (size_t at = h & (kSlots - 1);; at = (at + 1) & (kSlots - 1)) {
    const int index = kSlotTable[at];
    // A free slot proves the name absent: had it been listed, placed_names would have put it here
    // or earlier on the run.
    if (index < 0) return -1;
    // Equal hashes do not prove equal names, so the text decides. Comparing len bytes alone would
    // let "iv" match "ivlen"; the test that the candidate ends at len rules that out. That byte is
    // read only after len bytes have matched, so it lies within the candidate.
    const char* candidate = kNames[index];
    // The names' own hashes tell a probe run's other names apart without a comparison.
    if (kHashes[index] == h && std::strncmp(candidate, name, len) == 0 && candidate[len] == '\0')
      return index;
  }
}
