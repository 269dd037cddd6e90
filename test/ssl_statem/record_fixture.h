// A connection over one end of a BIO pair with a plain record method of the test's own: records
// travel unprotected (5-byte header and body), so a test writes hand-made records into the other
// end and reads back exactly what the connection sent. The connection's method table is a
// copy of the library's, so that a test can fill the slots of parts still to come.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "ssl/record/recordmethod.h"
#include "ssl/ssl_local.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/ssl.h"

namespace tsrl::test {

using Bytes = std::vector<unsigned char>;

// One record of the plain method: type, version, body.
struct PlainRecord {
  uint8_t type;
  int version;
  Bytes body;
};

// The wire form of a record.
Bytes plain_record(uint8_t type, unsigned version, const Bytes& body);

// What the plain layers of one connection share with the test.
struct PlainRecordState {
  // Records per write that get_max_records allows (the layer's pipelines).
  size_t max_records = 1;
  // The alert a read layer reports after a fatal result.
  int alert = -1;
  // Every layer made, in order, with its direction and level.
  struct Made {
    int direction;
    int level;
    int version;
  };
  std::vector<Made> made;
};

// The plain record method; `rlarg` is the PlainRecordState.
const TSRL_RECORD_METHOD& plain_record_method();

// The connection under test and the peer end of its BIO pair.
class RecordTest : public OpenerTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A connection of the given method, in the given role, with the plain layers installed:
  // over a BIO pair whose other end is peer_, or over a socket descriptor.
  void make_connection(const SSL_METHOD* method, bool server, size_t pair_buffer = 17 * 1024,
                       int fd = -1);
  SSL_CONNECTION* conn() { return tsrl_ssl_connection(ssl_); }

  // Puts the connection where a handshake has completed.
  void finish_handshake();

  // Writes bytes to the connection's read side; reads what the connection wrote.
  void feed(const Bytes& bytes);
  void feed_record(uint8_t type, unsigned version, const Bytes& body) {
    feed(plain_record(type, version, body));
  }
  Bytes sent();
  std::vector<PlainRecord> sent_records();

  PlainRecordState state_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* peer_ = nullptr;

 private:
  SSL_METHOD method_{};
};

}  // namespace tsrl::test

// A plain layer: what it read and holds, and what it could not write yet.
struct tsrl_record_layer_st {
  tsrl::test::PlainRecordState* state;
  BIO* bio;
  int version;
  int direction;
  // Bytes read from the transport and not yet cut into records.
  tsrl::test::Bytes in;
  // Records cut from `in`: handed out (with what is left unreleased) or not yet.
  struct Held {
    tsrl::test::PlainRecord rec;
    size_t left;
    bool handed;
  };
  std::list<Held> held;
  // Bytes of written records the transport has not taken yet.
  tsrl::test::Bytes out;
  bool failed;
};
