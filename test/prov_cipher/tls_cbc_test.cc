// TLS and SSLv3 CBC records: padding written by the block update, removed in constant time with
// the MAC taken out; a bad padding or MAC is never reported by the unpadding, only by the MAC
// comparison after it. The constant-time claim is checked under valgrind with the padding
// length marked undefined.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cipher_support.h"
#include "internal/mem.h"
#include "internal/tls_pad.h"
#include "support/memcheck.h"
#include "support/sanitizer.h"
#include "tessrel/crypto.h"
#include "tessrel/proverr.h"

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define TSRL_HAVE_MEMCHECK 1
#else
#define TSRL_HAVE_MEMCHECK 0
#endif

namespace {

using namespace tsrl::test::cipher;

// The replacement MAC bytes of a bad record: recognisable, so a test can tell them apart.
int fill_random(void*, unsigned char* buf, size_t n) {
  for (size_t i = 0; i < n; ++i) buf[i] = static_cast<unsigned char>(0xe0 + (i & 15));
  return 1;
}

constexpr unsigned kSsl3 = 0x0300;
const unsigned kVersions[] = {kSsl3, 0x0301, 0x0302, 0x0303, 0xfeff, 0xfefd, 0x0100};
const size_t kMacSizes[] = {16, 20, 32, 48, 64};

bool explicit_iv(unsigned v) { return v != kSsl3 && v != 0x0301; }

struct Record {
  Bytes data;  // [explicit IV] payload MAC padding
  Bytes mac;
  size_t payload;
};

// A decrypted record with `padlen` + 1 bytes of padding (TLS: every byte padlen; SSLv3: only
// the last is defined).
Record make_record(unsigned version, size_t payload, size_t mac_size, size_t padlen) {
  Record r;
  r.payload = payload;
  const size_t iv = explicit_iv(version) ? 16 : 0;
  for (size_t i = 0; i < iv + payload; ++i) r.data.push_back(static_cast<unsigned char>(i * 5));
  for (size_t i = 0; i < mac_size; ++i) r.mac.push_back(static_cast<unsigned char>(0x40 + i));
  r.data.insert(r.data.end(), r.mac.begin(), r.mac.end());
  for (size_t i = 0; i <= padlen; ++i)
    r.data.push_back(version == kSsl3 && i < padlen ? 0x77 : static_cast<unsigned char>(padlen));
  return r;
}

// Unpads as the block update does after decryption; 1 when the record passes on public
// grounds, with the MAC the comparison would see.
int unpad(unsigned version, Bytes& rec, size_t* len, Bytes* mac) {
  unsigned char* data = rec.data();
  *len = rec.size();
  if (explicit_iv(version)) {
    data += 16;
    *len -= 16;
  }
  unsigned char* m = nullptr;
  int alloced = 0;
  const size_t mac_size = mac->size();
  const int ok = version == kSsl3
                     ? tsrl::tls::ssl3_cbc_unpad_and_mac(len, *len, data, &m, &alloced, 16,
                                                         mac_size, fill_random, nullptr)
                     : tsrl::tls::cbc_unpad_and_mac(len, *len, data, &m, &alloced, 16, mac_size, 0,
                                                    fill_random, nullptr);
  if (ok && m != nullptr) mac->assign(m, m + mac_size);
  if (alloced) TSRL_free(m);
  return ok;
}

class TlsCbc : public tsrl::test::OpenerTest {};

TEST_F(TlsCbc, GoodAndBadRecordsFailOnlyAtTheMacComparison) {
  for (unsigned version : kVersions) {
    for (size_t mac_size : kMacSizes) {
      // The padding that makes the record a whole number of blocks, and longer ones (TLS).
      for (size_t payload : {size_t{0}, size_t{1}, size_t{33}}) {
        const size_t base = payload + mac_size + 1;
        const size_t pad0 = (16 - base % 16) % 16;
        std::vector<size_t> pads = {pad0};
        if (version != kSsl3) pads.push_back(pad0 + 32);
        for (size_t padlen : pads) {
          SCOPED_TRACE(::testing::Message()
                       << std::hex << version << std::dec << " mac " << mac_size << " payload "
                       << payload << " pad " << padlen);
          for (int kind = 0; kind < 4; ++kind) {
            Record r = make_record(version, payload, mac_size, padlen);
            const size_t n = r.data.size();
            bool want_match = true;
            if (kind == 1) {  // a bad MAC
              r.data[n - padlen - 2] ^= 1;
              want_match = false;
            } else if (kind == 2 && version != kSsl3 && padlen > 0) {
              r.data[n - 1 - padlen] ^= 0x10;  // a padding byte in the middle differs
              want_match = false;
            } else if (kind == 3) {
              r.data[n - 1] = 0xff;  // a padding length the record cannot hold
              want_match = false;
            }
            Bytes mac(mac_size);
            size_t len = 0;
            ASSERT_EQ(unpad(version, r.data, &len, &mac), 1) << "kind " << kind;
            EXPECT_EQ(mac == r.mac, want_match) << "kind " << kind;
            if (kind == 0) {
              EXPECT_EQ(len, payload);
            }
            if (!want_match && kind != 1) {
              EXPECT_EQ(mac[0], 0xe0) << "a bad padding gives the random bytes";
            }
          }
        }
      }
    }
  }
}

TEST_F(TlsCbc, AnyOneFlippedBitOfThePaddingGivesTheRandomMac) {
  // Every padding length, every byte of the padding (its length byte too), every bit: the
  // padding check alone must catch it, the MAC being intact.
  constexpr size_t kMac = 32;
  for (size_t padlen = 0; padlen < 256; ++padlen) {
    const size_t payload = (16 - (kMac + padlen + 1) % 16) % 16;
    const Record good = make_record(0x0303, payload, kMac, padlen);
    for (size_t back = 0; back <= padlen; ++back) {
      for (int bit = 0; bit < 8; ++bit) {
        Record r = good;
        r.data[r.data.size() - 1 - back] ^= static_cast<unsigned char>(1u << bit);
        Bytes mac(kMac);
        size_t len = 0;
        ASSERT_EQ(unpad(0x0303, r.data, &len, &mac), 1);
        // A length byte turned 0 is a valid padding of its own: the MAC taken is then the
        // wrong bytes, which the comparison refuses.
        if (r.data.back() != 0) {
          ASSERT_EQ(mac[0], 0xe0) << "pad " << padlen << " byte " << back << " bit " << bit;
        }
        ASSERT_NE(mac, r.mac) << "pad " << padlen << " byte " << back << " bit " << bit;
      }
    }
  }
}

TEST_F(TlsCbc, PublicLengthRules) {
  // MAC size + 1 bytes, padding byte 0: the MAC is the front of the record, length 0.
  Record r = make_record(0x0301, 0, 20, 0);
  Bytes mac(20);
  size_t len = 0;
  ASSERT_EQ(unpad(0x0301, r.data, &len, &mac), 1);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(mac, r.mac);
  // Shorter than MAC size + 1: refused on public grounds.
  Bytes tiny(20, 0);
  size_t tl = tiny.size();
  unsigned char* m = nullptr;
  int al = 0;
  EXPECT_EQ(
      tsrl::tls::cbc_unpad_and_mac(&tl, tl, tiny.data(), &m, &al, 16, 20, 0, fill_random, nullptr),
      0);
  // A MAC size of 65 is refused.
  Bytes big(200, 0);
  size_t bl = big.size();
  EXPECT_EQ(
      tsrl::tls::cbc_unpad_and_mac(&bl, bl, big.data(), &m, &al, 16, 65, 0, fill_random, nullptr),
      0);
  // The AEAD flag: padding already checked, no MAC taken.
  Bytes a(48, 3);
  size_t alen = a.size();
  m = nullptr;
  ASSERT_EQ(
      tsrl::tls::cbc_unpad_and_mac(&alen, alen, a.data(), &m, &al, 16, 16, 1, fill_random, nullptr),
      1);
  EXPECT_EQ(alen, 48u - 4 - 16);
  EXPECT_EQ(m, nullptr);
  // Block size 1: the MAC is the last bytes, pointed at, not allocated.
  Bytes s(40, 9);
  size_t slen = s.size();
  al = 7;
  ASSERT_EQ(
      tsrl::tls::cbc_unpad_and_mac(&slen, slen, s.data(), &m, &al, 1, 20, 0, fill_random, nullptr),
      1);
  EXPECT_EQ(m, s.data() + 20);
  EXPECT_EQ(al, 0);
  // SSLv3: a padding byte of 16 is not shorter than a block.
  Record v3 = make_record(kSsl3, 4, 20, 15);
  v3.data.back() = 16;
  Bytes mac3(20);
  ASSERT_EQ(unpad(kSsl3, v3.data, &len, &mac3), 1);
  EXPECT_NE(mac3, v3.mac);
  // An explicit-IV record shorter than one block is refused, not underflowed.
  Bytes rec8(8, 0);
  size_t l8 = rec8.size();
  unsigned char* mp = nullptr;
  int own = 0;
  EXPECT_EQ(tsrl_cipher_tlsunpadblock(nullptr, 0x0302, rec8.data(), &l8, 16, &mp, &own, 0, 0), 0);
  EXPECT_EQ(tsrl_cipher_tlsunpadblock(nullptr, 0x0304, rec8.data(), &l8, 16, &mp, &own, 0, 0), 0);
}

// Through the CBC cipher's block update: records padded when sealed, unpadded when opened.
TEST_F(TlsCbc, RecordsThroughTheBlockUpdate) {
  const Bytes key(16, 0x61), iv(16, 0x62);
  for (unsigned version : {kSsl3, 0x0301u, 0x0303u}) {
    SCOPED_TRACE(version);
    Ctx e(aes_table("CBC", 16)), d(aes_table("CBC", 16));
    ASSERT_EQ(e.init(true, &key, &iv), 1);
    ASSERT_EQ(d.init(false, &key, &iv), 1);
    ASSERT_EQ(e.set_uint("tls-version", version), 1);
    ASSERT_EQ(d.set_uint("tls-version", version), 1);
    // 20 bytes of data: 12 of padding with value 11 (SSL 3.0: 11 zeros, then 11).
    Bytes rec(64, 0);
    for (size_t i = 0; i < 20; ++i) rec[i] = static_cast<unsigned char>(i + 1);
    size_t n = 0;
    ASSERT_EQ(e.update(rec.data(), &n, rec.size(), rec.data(), 20), 1);
    EXPECT_EQ(n, 32u);
    // Decrypt a copy with a plain CBC context to see the padding.
    Ctx plain(aes_table("CBC", 16));
    ASSERT_EQ(plain.init(false, &key, &iv), 1);
    ASSERT_EQ(plain.set_uint("padding", 0), 1);
    Bytes back(32);
    size_t m = 0;
    ASSERT_EQ(plain.update(back.data(), &m, 48, rec.data(), 32), 1);
    size_t m2 = 0;
    ASSERT_EQ(plain.final(back.data() + m, &m2, 16), 1);
    for (size_t i = 20; i < 31; ++i) EXPECT_EQ(back[i], version == kSsl3 ? 0 : 11) << i;
    EXPECT_EQ(back[31], 11);
    // Opened without a MAC size, the length drops the padding (and the explicit IV).
    ASSERT_EQ(d.update(rec.data(), &n, rec.size(), rec.data(), 32), 1);
    EXPECT_EQ(n, explicit_iv(version) ? 4u : 20u);
    // Records are never finalised, and must be processed in place.
    EXPECT_EQ(d.final(rec.data(), &n, rec.size()), 0);
    EXPECT_EQ(last_reason(), PROV_R_CIPHER_OPERATION_FAILED);
    Bytes other(64);
    EXPECT_EQ(e.update(other.data(), &n, other.size(), rec.data(), 20), 0);
    EXPECT_EQ(last_reason(), PROV_R_CIPHER_OPERATION_FAILED);
    // With a MAC size, opening draws the replacement bytes from the public generator.
    ASSERT_EQ(d.set_size("tls-mac-size", 20), 1);
    ASSERT_EQ(e.update(rec.data(), &n, rec.size(), rec.data(), 40), 1);
    EXPECT_EQ(d.update(rec.data(), &n, rec.size(), rec.data(), n), 1);
  }
}

// Sealing pads the record in place: an output size one byte short of the padded record is
// refused before anything is written past it; the exact size is enough.
TEST_F(TlsCbc, SealingNeedsRoomForThePadding) {
  const Bytes key(16, 0x61), iv(16, 0x62);
  for (unsigned version : {kSsl3, 0x0301u, 0x0303u}) {
    for (size_t len : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 45u}) {
      SCOPED_TRACE(testing::Message() << version << " " << len);
      const size_t padded = (len / 16 + 1) * 16;
      Ctx e(aes_table("CBC", 16));
      ASSERT_EQ(e.init(true, &key, &iv), 1);
      ASSERT_EQ(e.set_uint("tls-version", version), 1);
      Bytes rec(padded + 16, 0xee);
      for (size_t i = 0; i < len; ++i) rec[i] = static_cast<unsigned char>(i);
      const Bytes before = rec;
      size_t n = 99;
      EXPECT_EQ(e.update(rec.data(), &n, padded - 1, rec.data(), len), 0);
      EXPECT_EQ(last_reason(), PROV_R_CIPHER_OPERATION_FAILED);
      EXPECT_EQ(to_hex(rec), to_hex(before));
      ASSERT_EQ(e.update(rec.data(), &n, padded, rec.data(), len), 1);
      EXPECT_EQ(n, padded);
      EXPECT_EQ(to_hex(rec.data() + padded, 16), to_hex(before.data() + padded, 16));
    }
  }
}

constexpr const char* kChildEnv = "TESSREL_TLS_CBC_CT_CHILD";

// The rotation reads are indexed by the secret offset by design; they stay inside one aligned
// 64-byte area.
constexpr const char* kSuppressions = R"(
{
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
)";

TEST(TlsCbcConstTime, PaddingLengthUnderMemcheck) {
  if (const std::string why = tsrl::test::memcheck::unavailable(); !why.empty())
    GTEST_SKIP() << why;
  if (std::getenv(kChildEnv) != nullptr) GTEST_SKIP() << "the child run";
  const auto run = tsrl::test::memcheck::run_self(std::string(kChildEnv) + "=1",
                                                  "TlsCbcConstTimeChild.*", kSuppressions);
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 1 test"), std::string::npos) << run.log;
}

class TlsCbcConstTimeChild : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
#if TSRL_HAVE_MEMCHECK
    if (std::getenv(kChildEnv) == nullptr || !RUNNING_ON_VALGRIND)
      GTEST_SKIP() << "runs under valgrind only";
#else
    GTEST_SKIP() << "valgrind/memcheck.h is not installed";
#endif
    OpenerTest::SetUp();
    set_up_ = true;
  }
  void TearDown() override {
    if (set_up_) OpenerTest::TearDown();
  }
  bool set_up_ = false;
};

TEST_F(TlsCbcConstTimeChild, NoBranchOrIndexOnThePaddingLength) {
#if TSRL_HAVE_MEMCHECK
  for (unsigned version : {kSsl3, 0x0301u, 0x0303u}) {
    for (size_t padlen : {size_t{0}, size_t{11}, size_t{43}}) {
      if (version == kSsl3 && padlen > 15) continue;
      for (bool bad : {false, true}) {
        Record r = make_record(version, 7, 20, padlen);
        if (bad) r.data[r.data.size() - 2] ^= 1;
        Bytes mac(20);
        size_t len = 0;
        VALGRIND_MAKE_MEM_UNDEFINED(&r.data.back(), 1);
        const int ok = unpad(version, r.data, &len, &mac);
        VALGRIND_MAKE_MEM_DEFINED(&len, sizeof(len));
        VALGRIND_MAKE_MEM_DEFINED(mac.data(), mac.size());
        VALGRIND_MAKE_MEM_DEFINED(&r.data.back(), 1);
        EXPECT_EQ(ok, 1);
        if (!bad || (version == kSsl3 && padlen > 0)) {  // SSLv3 padding bytes are free
          EXPECT_EQ(mac, r.mac) << version << " " << padlen;
          EXPECT_EQ(len, 7u);
        }
      }
    }
  }
#endif
}

}  // namespace
