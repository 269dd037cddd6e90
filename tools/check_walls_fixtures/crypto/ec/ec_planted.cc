// A module that reaches into the providers, and one that keeps to the walls.
#include "crypto/ec/ec_local.h"
#include "internal/ec_kem.h"
#include "internal/threads_host.h"                    // planted: host
#include "providers/implementations/kem/kem_local.h"  // planted: modules-providers
