// The Initial keys of a connection, derived once and given to both record layers.
#include "ssl/quic/quic_initial_secret.h"

#include <memory>

#include "internal/err_raise.h"
#include "internal/wiped.h"
#include "ssl/quic/quic_record_rx.h"
#include "ssl/quic/quic_record_shared.h"
#include "ssl/quic/quic_record_tx.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"

namespace {

struct MdFree {
  void operator()(EVP_MD* m) const { EVP_MD_free(m); }
};
using MdPtr = std::unique_ptr<EVP_MD, MdFree>;

}  // namespace

int tsrl_quic_provide_initial_secret(TSRL_LIB_CTX* libctx, const char* propq,
                                     const QUIC_CONN_ID* dst_conn_id, int is_server, TSRL_QRX* rx,
                                     TSRL_QTX* tx) {
  if (rx == nullptr && tx == nullptr) return 1;
  MdPtr md(EVP_MD_fetch(libctx, "SHA256", propq));
  if (md == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_EVP_LIB);
  // Only the secrets of the layers given are derived.
  tsrl::Wiped<unsigned char, kQuicInitialSecretLen> client, server;
  const bool need_client = is_server ? rx != nullptr : tx != nullptr;
  const bool need_server = is_server ? tx != nullptr : rx != nullptr;
  if (!tsrl_quic_derive_initial_secrets(libctx, propq, md.get(), dst_conn_id,
                                        need_client ? client.data() : nullptr,
                                        need_server ? server.data() : nullptr))
    return 0;
  const unsigned char* rx_secret = is_server ? client.data() : server.data();
  const unsigned char* tx_secret = is_server ? server.data() : client.data();
  // Each level keeps a reference of the digest: the one held goes to the first layer given.
  if (rx != nullptr) {
    if (!tsrl_qrx_provide_secret(rx, kQuicEncLevelInitial, kQrlSuiteAes128Gcm, md.get(), rx_secret,
                                 kQuicInitialSecretLen))
      return 0;
    EVP_MD* given = md.release();
    if (tx != nullptr) {
      if (!EVP_MD_up_ref(given)) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_EVP_LIB);
      md.reset(given);
    }
  }
  if (tx != nullptr) {
    if (!tsrl_qtx_provide_secret(tx, kQuicEncLevelInitial, kQrlSuiteAes128Gcm, md.get(), tx_secret,
                                 kQuicInitialSecretLen))
      return 0;
    (void)md.release();
  }
  return 1;
}
