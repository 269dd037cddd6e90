// The CCM examples of RFC 3610 (packet vectors 1 to 3) and SP 800-38C appendix C (C.1 to C.3),
// typed from the documents; read by the mode, provider and front-end suites.
#pragma once

namespace tsrl::test::ccm_vectors {

struct CcmCase {
  const char* name;
  const char* key;
  const char* nonce;
  const char* aad;
  const char* plain;
  const char* cipher;  // ciphertext followed by the tag
  unsigned M;
};

inline const char* const kRfcKey = "c0c1c2c3c4c5c6c7c8c9cacbcccdcecf";
inline const char* const kNistKey = "404142434445464748494a4b4c4d4e4f";

inline const CcmCase kCcm[] = {
    {"RFC 3610 packet 1", kRfcKey, "00000003020100a0a1a2a3a4a5", "0001020304050607",
     "08090a0b0c0d0e0f101112131415161718191a1b1c1d1e",
     "588c979a61c663d2f066d0c2c0f989806d5f6b61dac38417e8d12cfdf926e0", 8},
    {"RFC 3610 packet 2", kRfcKey, "00000004030201a0a1a2a3a4a5", "0001020304050607",
     "08090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "72c91a36e135f8cf291ca894085c87e3cc15c439c9e43a3ba091d56e10400916", 8},
    {"RFC 3610 packet 3", kRfcKey, "00000005040302a0a1a2a3a4a5", "0001020304050607",
     "08090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20",
     "51b1e5f44a197d1da46b0f8e2d282ae871e838bb64da8596574adaa76fbd9fb0c5", 8},
    {"SP 800-38C C.1", kNistKey, "10111213141516", "0001020304050607", "20212223",
     "7162015b4dac255d", 4},
    {"SP 800-38C C.2", kNistKey, "1011121314151617", "000102030405060708090a0b0c0d0e0f",
     "202122232425262728292a2b2c2d2e2f", "d2a1f0e051ea5f62081a7792073d593d1fc64fbfaccd", 6},
    {"SP 800-38C C.3", kNistKey, "101112131415161718191a1b",
     "000102030405060708090a0b0c0d0e0f10111213", "202122232425262728292a2b2c2d2e2f3031323334353637",
     "e3b201a9f5b71a7a9b1ceaeccd97e70b6176aad9a4428aa5484392fbc1b09951", 8},
};

}  // namespace tsrl::test::ccm_vectors
