// The CBC record check of a TLS 1.2 and an SSL 3.0 read layer under valgrind's memcheck: the last
// ciphertext block is marked secret, so the decrypted padding length, the padding and the end of
// the MAC are secret too. Decryption, padding removal, MAC extraction and the record MAC must not
// branch on them or index memory by them, for good records, bad padding and bad MACs alike;
// only the final MAC comparison, made here by the test, is public.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "internal/cpucap.h"
#include "internal/mem.h"
#include "support/memcheck.h"
#include "support/opener_fixture.h"
#include "support/record_layer.h"
#include "tessrel/bio.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::Bytes;
namespace mc = tsrl::test::memcheck;
namespace rec = tsrl::test::record;

constexpr const char* kChildEnv = "TESSREL_RECORD_CBC_CT_CHILD";

class RecordCbcConstTimeChild : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    tsrl::test::OpenerTest::SetUp();
    if (std::getenv(kChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
    // The vector AES: the table AES indexes by secrets and is checked on its own.
    *tsrl::TESSREL_ppccap_P |= tsrl::kPpcCapAltivec;
  }
};

struct Version {
  int version;
  const char* digest;
  size_t maclen;
  size_t explicit_iv;  // bytes of explicit IV ahead of the ciphertext
};

constexpr Version kVersions[] = {
    {kRlTls12Version, "SHA256", 32, 16},
    {kRlSsl3Version, "SHA1", 20, 0},
};

rec::Spec spec(const Version& v, int dir, BIO* bio) {
  rec::Spec s;
  s.version = v.version;
  s.direction = dir;
  s.level = RLAYER_LEVEL_APPLICATION;
  s.cipher = "AES-128-CBC";
  s.digest = v.digest;
  s.key = Bytes(16, 0x0b);
  s.iv = Bytes(16, 0x0c);
  s.mac_key = Bytes(v.maclen, 0x0d);
  s.options = kRlOptNoEmptyFragments;
  s.transport = bio;
  return s;
}

TEST_F(RecordCbcConstTimeChild, DecryptUnpadAndMacNeverDependOnThePadding) {
  for (const Version& v : kVersions) {
    SCOPED_TRACE(v.version);
    BIO* wire = BIO_new(BIO_s_mem());
    rec::Layer w(spec(v, RLAYER_DIR_WRITE, wire));
    rec::Layer r(spec(v, RLAYER_DIR_READ, wire));
    ASSERT_EQ(w.result, RLAYER_RET_SUCCESS);
    ASSERT_EQ(r.result, RLAYER_RET_SUCCESS);
    // Lengths that leave short, one-byte and long padding.
    for (size_t len : {size_t{3}, size_t{31}, size_t{64}}) {
      for (int flaw = 0; flaw < 3; ++flaw) {  // none, a padding byte, a MAC byte
        ASSERT_EQ(rec::write(w.rl, kRtApplicationData, static_cast<unsigned>(v.version),
                             Bytes(len, 0x61)),
                  RLAYER_RET_SUCCESS);
        Bytes record(static_cast<size_t>(BIO_pending(wire)));
        ASSERT_EQ(BIO_read(wire, record.data(), static_cast<int>(record.size())),
                  static_cast<int>(record.size()));
        const size_t n = record.size();
        // Flipping a ciphertext bit flips the same bit of the next block's plaintext: plaintext
        // byte i is reached at record byte 5 + explicit IV + i - 16. Padding byte: the one
        // before the length byte; MAC byte: its last, at len + MAC length - 1.
        if (flaw == 1) record[n - 16 - 2] ^= 0x01;
        if (flaw == 2) record[5 + v.explicit_iv + len + v.maclen - 1 - 16] ^= 0x01;
        RL_RECORD rr{};
        rr.type = kRtApplicationData;
        rr.rec_version = v.version;
        rr.input = rr.data = record.data() + 5;
        rr.length = rr.orig_len = n - 5;
        mc::secret(record.data() + n - 16, 16);
        RL_MAC_BUF macbuf{};
        const int ok = r.rl->funcs->cipher(r.rl, &rr, 1, 0, &macbuf, v.maclen);
        ASSERT_EQ(ok, 1) << len << " " << flaw;
        unsigned char md[64];
        ASSERT_EQ(r.rl->funcs->mac(r.rl, &rr, md, 0), 1);
        mc::reveal(md, v.maclen);
        mc::reveal(macbuf.mac, v.maclen);
        mc::reveal(&rr.length, sizeof(rr.length));
        const bool match = CRYPTO_memcmp(md, macbuf.mac, v.maclen) == 0;
        // The flipped ciphertext byte also garbles its own block, which holds MAC bytes.
        EXPECT_EQ(match, flaw == 0) << len << " " << flaw;
        if (flaw == 0) {
          EXPECT_EQ(rr.length, len);
        }
        if (macbuf.alloced) TSRL_free(macbuf.mac);
        mc::reveal(record.data(), record.size());
      }
    }
    BIO_free(wire);
  }
}

// The MAC is read out of one aligned 64-byte area at a secret rotation: one cache line, read
// whole for every offset (the rotation's own check covers it). The cipher front end's bound on
// the output length compares a secret length with INT_MAX, which no record comes near. The
// record MAC needs no exception: it is given the whole record and takes the secret data length
// from the header without a branch.
constexpr const char* kSuppressions = R"({
   mac-rotation-reads
   Memcheck:Value8
   fun:*cbc_rotate_mac_out*
}
{
   mac-rotation-reads-4
   Memcheck:Value4
   fun:*cbc_rotate_mac_out*
}
{
   mac-rotation-reads-inlined-select
   Memcheck:Value8
   fun:*select*
   fun:*cbc_rotate_mac_out*
}
{
   mac-rotation-reads-inlined-select-4
   Memcheck:Value4
   fun:*select*
   fun:*cbc_rotate_mac_out*
}
{
   decrypt-output-bound
   Memcheck:Cond
   fun:EVP_DecryptUpdate
}
)";

TEST(RecordCbcConstTime, CbcRecordCheckUnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  const mc::Run run =
      mc::run_self(std::string(kChildEnv) + "=1", "RecordCbcConstTimeChild.*", kSuppressions);
  EXPECT_EQ(run.status, 0) << "memcheck saw the CBC record check depend on a secret\n" << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 1 test"), std::string::npos) << run.log;
}

}  // namespace
