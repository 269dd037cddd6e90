// A receiving and a sending QUIC record layer (with the demultiplexer the receiving one needs),
// for the suites that look at the keys the layers were given.
#pragma once

#include <cstdint>

#include "ssl/quic/quic_demux.h"
#include "ssl/quic/quic_record_rx.h"
#include "ssl/quic/quic_record_tx.h"

namespace tsrl::test {

struct QuicRecordLayers {
  explicit QuicRecordLayers(TSRL_LIB_CTX* libctx) {
    demux = tsrl_quic_demux_new(nullptr, 0, nullptr, nullptr);
    TSRL_QRX_ARGS rx_args{};
    rx_args.libctx = libctx;
    rx_args.demux = demux;
    rx_args.max_deferred = 32;
    if (demux != nullptr) qrx = tsrl_qrx_new(&rx_args);
    TSRL_QTX_ARGS tx_args{};
    tx_args.libctx = libctx;
    tx_args.mdpl = kQtxMinMdpl;
    qtx = tsrl_qtx_new(&tx_args);
  }
  QuicRecordLayers(const QuicRecordLayers&) = delete;
  QuicRecordLayers& operator=(const QuicRecordLayers&) = delete;
  ~QuicRecordLayers() {
    tsrl_qtx_free(qtx);
    tsrl_qrx_free(qrx);
    tsrl_quic_demux_free(demux);
  }
  bool ok() const { return qrx != nullptr && qtx != nullptr; }
  TSRL_QRL_ENC_LEVEL_SET* rx() { return &qrx->el_set; }
  TSRL_QRL_ENC_LEVEL_SET* tx() { return &qtx->el_set; }

  QUIC_DEMUX* demux = nullptr;
  TSRL_QRX* qrx = nullptr;
  TSRL_QTX* qtx = nullptr;
};

}  // namespace tsrl::test
