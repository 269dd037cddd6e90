// The ChaCha20-Poly1305 TLS record of the shared record module under valgrind: the key words
// and the payload are marked undefined, so any branch or memory index that depends on them is
// reported. Both record paths (up to one keystream block of payload, and above) are sealed; the
// record must equal the one sealed with nothing marked.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "internal/byte_order.h"
#include "internal/tls_record.h"
#include "support/bytes.h"
#include "support/memcheck.h"
#include "support/opener_fixture.h"

namespace {

namespace rec = tsrl::tls_record;
namespace mc = tsrl::test::memcheck;
using tsrl::test::Bytes;

constexpr const char* kChildEnv = "TESSREL_TLS_RECORD_CT_CHILD";

// One sealed record (payload then tag) under the RFC 8439 section 2.8.2 key and nonce, with the
// sequence number 1 mixed in; `mark` hides the key words and the payload from memcheck.
Bytes seal(size_t plen, bool mark) {
  uint32_t key[8], counter[4] = {}, nonce[3];
  unsigned char key_bytes[32];
  for (int i = 0; i < 32; ++i) key_bytes[i] = static_cast<unsigned char>(0x80 + i);
  for (int i = 0; i < 8; ++i) key[i] = tsrl::bytes::load_le32(key_bytes + 4 * i);
  const unsigned char fixed[12] = {0x07, 0, 0, 0, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
  for (int i = 0; i < 3; ++i) nonce[i] = tsrl::bytes::load_le32(fixed + 4 * i);
  unsigned char header[rec::kAadLen] = {0, 0, 0, 0, 0, 0, 0, 1, 23, 3, 3};
  tsrl::bytes::store_be16(header + 11, static_cast<uint16_t>(plen));
  unsigned char aad[16];
  size_t payload_len = 0;
  EXPECT_TRUE(rec::chacha_take_aad(aad, header, sizeof(header), true, &payload_len));
  EXPECT_EQ(payload_len, plen);
  rec::chacha_record_nonce(counter, nonce, aad);
  Bytes record(plen + rec::kTagLen);
  for (size_t i = 0; i < plen; ++i) record[i] = static_cast<unsigned char>(i * 13 + 5);
  if (mark) {
    mc::secret(key, sizeof(key));
    mc::secret(record.data(), plen);
  }
  POLY1305 poly;
  unsigned char tag[rec::kTagLen];
  const bool ok = rec::chacha_poly_record(key, counter, &poly, aad, true, record.data(),
                                          record.data(), plen, tag);
  if (mark) {
    mc::reveal(record.data(), record.size());
    mc::reveal(tag, sizeof(tag));
    mc::reveal(key, sizeof(key));
    mc::reveal(&poly, sizeof(poly));
  }
  EXPECT_TRUE(ok);
  EXPECT_EQ(Bytes(tag, tag + sizeof(tag)), Bytes(record.end() - rec::kTagLen, record.end()));
  return record;
}

TEST(TlsRecordConstTime, ChaCha20Poly1305SealUnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (std::getenv(kChildEnv) != nullptr) GTEST_SKIP() << "the child run";
  const auto run = mc::run_self(std::string(kChildEnv) + "=1", "TlsRecordConstTimeChild.*");
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 1 test"), std::string::npos) << run.log;
}

class TlsRecordConstTimeChild : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    if (std::getenv(kChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
    OpenerTest::SetUp();
    opened_ = true;
  }
  void TearDown() override {
    if (opened_) OpenerTest::TearDown();
  }
  bool opened_ = false;
};

// Opening ends in the tag verdict, a public outcome, so only sealing is run with secrets marked.
TEST_F(TlsRecordConstTimeChild, NoBranchOrIndexOnTheKeyOrThePayload) {
  for (size_t plen : {size_t{0}, size_t{1}, size_t{64}, size_t{65}, size_t{300}}) {
    SCOPED_TRACE(plen);
    EXPECT_EQ(seal(plen, true), seal(plen, false));
  }
}

}  // namespace
