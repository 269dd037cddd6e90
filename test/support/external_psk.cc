#include "support/external_psk.h"

#include <cstring>

namespace tsrl::test {

unsigned external_psk_client(SSL*, const char*, char* identity, unsigned max_identity,
                             unsigned char* psk, unsigned max_psk) {
  if (max_identity < sizeof(kExternalPskIdentity) - 1 || max_psk < sizeof(kExternalPskKey))
    return 0;
  std::memcpy(identity, kExternalPskIdentity, sizeof(kExternalPskIdentity));
  std::memcpy(psk, kExternalPskKey, sizeof(kExternalPskKey));
  return sizeof(kExternalPskKey);
}

unsigned external_psk_server(SSL*, const char* identity, unsigned char* psk, unsigned max_psk) {
  if (std::strcmp(identity, kExternalPskIdentity) != 0 || max_psk < sizeof(kExternalPskKey))
    return 0;
  std::memcpy(psk, kExternalPskKey, sizeof(kExternalPskKey));
  return sizeof(kExternalPskKey);
}

}  // namespace tsrl::test
