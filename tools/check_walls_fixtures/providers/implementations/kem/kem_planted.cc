// A provider that takes a module's private header, and one through its interface.
#include "internal/ec_kem.h"
#include "crypto/ec/ec_local.h"  // planted: module-private
#include "providers/implementations/kem/kem_local.h"
#include "host/exec.h"  // planted: host
