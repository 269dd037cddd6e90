// A provider that takes a module's private header, and one through its interface.
#include "crypto/ec/ec_local.h"  // planted: module-private
#include "host/exec.h"           // planted: host
#include "internal/ec_kem.h"
#include "providers/implementations/kem/kem_local.h"
