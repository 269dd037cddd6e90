// The main interface's vector table, generated from the slot list.
#include <cstdint>

#include "internal/dso.h"
#include "internal/interface_stub.h"
#include "internal/slot_adapters.h"
#include "internal/task_record.h"
#include "internal/vararg_entries.h"
#include "tessrel/aes.h"
#include "tessrel/ameth.h"
#include "tessrel/asn1.h"
#include "tessrel/asn1t.h"
#include "tessrel/async.h"
#include "tessrel/bio.h"
#include "tessrel/blowfish.h"
#include "tessrel/bn.h"
#include "tessrel/buffer.h"
#include "tessrel/camellia.h"
#include "tessrel/cast.h"
#include "tessrel/cmac.h"
#include "tessrel/cmp.h"
#include "tessrel/cms.h"
#include "tessrel/comp.h"
#include "tessrel/conf.h"
#include "tessrel/core.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/crmf.h"
#include "tessrel/crypto.h"
#include "tessrel/ct.h"
#include "tessrel/decoder.h"
#include "tessrel/des.h"
#include "tessrel/dh.h"
#include "tessrel/dsa.h"
#include "tessrel/ec.h"
#include "tessrel/ec_asn1.h"
#include "tessrel/encoder.h"
#include "tessrel/engine.h"
#include "tessrel/err.h"
#include "tessrel/ess.h"
#include "tessrel/evp.h"
#include "tessrel/evp_encode.h"
#include "tessrel/hmac.h"
#include "tessrel/hpke.h"
#include "tessrel/http.h"
#include "tessrel/idea.h"
#include "tessrel/info.h"
#include "tessrel/lhash.h"
#include "tessrel/md2.h"
#include "tessrel/md4.h"
#include "tessrel/md5.h"
#include "tessrel/mdc2.h"
#include "tessrel/modes.h"
#include "tessrel/netscape.h"
#include "tessrel/o_str.h"
#include "tessrel/o_time.h"
#include "tessrel/objects.h"
#include "tessrel/ocsp.h"
#include "tessrel/param_build.h"
#include "tessrel/params.h"
#include "tessrel/pem.h"
#include "tessrel/pkcs12.h"
#include "tessrel/pkcs5.h"
#include "tessrel/provider.h"
#include "tessrel/rand.h"
#include "tessrel/rc2.h"
#include "tessrel/rc4.h"
#include "tessrel/rc5.h"
#include "tessrel/ripemd.h"
#include "tessrel/rsa.h"
#include "tessrel/seed.h"
#include "tessrel/self_test.h"
#include "tessrel/sha.h"
#include "tessrel/srp.h"
#include "tessrel/ssl.h"
#include "tessrel/stack.h"
#include "tessrel/store.h"
#include "tessrel/trace.h"
#include "tessrel/ts.h"
#include "tessrel/txt_db.h"
#include "tessrel/ui.h"
#include "tessrel/varkel.h"
#include "tessrel/whrlpool.h"
#include "tessrel/x509.h"
#include "tessrel/x509_acert.h"
#include "tessrel/x509_info.h"
#include "tessrel/x509v3.h"

namespace tsrl::iface {
namespace {

// Obtain and release of the main interface count nothing.
uint32_t zero_slot(host::Interface*) { return 0; }

void noop_slot(host::Interface* self) { auto guard = frame::load_opener_base(self); }

// A removed function keeps its place so that later slot numbers stay valid.
uintptr_t reserved_slot(host::Interface* self) {
  auto guard = frame::load_opener_base(self);
  return 0;
}

}  // namespace

TSRL_RELRO const host::Vector main_vector_table[kMainSlots + 1] = {
#include "main_vectors.inc"
};

}  // namespace tsrl::iface
