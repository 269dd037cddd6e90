// Version and information texts, default locations, the platform answers and the capability
// word.
#include "internal/info.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/exec.h"
#include "host/fake.h"
#include "internal/cpucap.h"
#include "internal/runtime.h"
#include "internal/task_record.h"
#include "support/opener_fixture.h"
#include "support/processor.h"
#include "tessrel/info.h"

namespace tsrl::test {
namespace {

class InfoTest : public OpenerTest {};

// Lower case without prefix or leading zeros, so 0 gives "0". A 32-bit word needs at most eight
// digits, well within the buffer.
std::string hex_word(uint32_t w) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", w);
  return buf;
}

// The order is the point of this test: no other information call may come before the one for 1008,
// or it could have prepared the text.
TEST_F(InfoTest, CpuInformationIsReadyOnTheFirstCall) {
  // The first information call of this opener asks for the CPU text directly.
  const char* cpu = TESSREL_info(1008);
  ASSERT_NE(cpu, nullptr);
  // The expected text is built from the current capability word because its value depends on the
  // processor running the test.
  EXPECT_EQ(std::string(cpu), "TESSREL_ppccap=0x" + hex_word(ppccap()));
  EXPECT_EQ(std::string(Tessrel_version(9)), "CPUINFO: TESSREL_ppccap=0x" + hex_word(ppccap()));
  EXPECT_STREQ(TESSREL_info(1007), "os-specific");
  EXPECT_STREQ(TESSREL_info(1007), "os-specific");  // initialised once
}

// The first request fixes the text, so changing the word from 0x8 to 0xb afterwards has no effect
// for this opener.
TEST_F(InfoTest, TheCpuTextIsTakenOncePerOpener) {
  *TESSREL_ppccap_P = 0x8;
  EXPECT_STREQ(TESSREL_info(1008), "TESSREL_ppccap=0x8");
  *TESSREL_ppccap_P = 0xb;
  EXPECT_STREQ(TESSREL_info(1008), "TESSREL_ppccap=0x8");
  // Another opener has its own texts.
  Opener other;
  // Declared after the opener it refers to, so it is destroyed first, while that opener still
  // exists.
  frame::DataBaseGuard guard(other.data());
  *TESSREL_ppccap_P = 0xb;
  EXPECT_STREQ(TESSREL_info(1008), "TESSREL_ppccap=0xb");
}

// The packed number agrees with the separate parts: in 0x30400000 the leading 3 is the major
// version, the next two digits, 04, the minor one, and the patch digits are zero.
TEST_F(InfoTest, VersionTexts) {
  EXPECT_EQ(Tessrel_version_num(), 0x30400000UL);
  EXPECT_EQ(TESSREL_version_major(), 3u);
  EXPECT_EQ(TESSREL_version_minor(), 4u);
  EXPECT_EQ(TESSREL_version_patch(), 0u);
  EXPECT_STREQ(TESSREL_version_pre_release(), "");
  EXPECT_STREQ(TESSREL_version_build_metadata(), "");

  // An unknown type yields the text "not available" and not null. The numbers for TESSREL_info are
  // a separate set, which is why 1001 is unknown here.
  const struct {
    int type;
    const char* text;
  } table[] = {
      {0, "Tessrel 3.4.0 22 Oct 2024"},
      {2, "built on: Wed Oct 23 11:09:26 2024 UTC"},
      {3, "platform: amiga-os4"},
      {4, "TESSRELDIR: \"Varkel:\""},
      {5, "ENGINESDIR: \"Varkel:engines\""},
      {6, "3.4.0"},
      {7, "3.4.0"},
      {8, "MODULESDIR: \"Varkel:modules\""},
      {10, "TSRL_WINCTX: Undefined"},
      {11, "not available"},
      {-1, "not available"},
      {1001, "not available"},
  };
  for (const auto& row : table) EXPECT_STREQ(Tessrel_version(row.type), row.text) << row.type;
  // The rest of this text depends on the build, so only the ten-character label and the presence
  // of something after it are checked.
  EXPECT_EQ(std::strncmp(Tessrel_version(1), "compiler: ", 10), 0);
  EXPECT_GT(std::strlen(Tessrel_version(1)), 10u);
}

TEST_F(InfoTest, InformationTexts) {
  // Type 1008 is left out because its text depends on the processor; the tests above cover it.
  const struct {
    int type;
    const char* text;
  } table[] = {
      {1001, "Varkel:"},
      {1002, "Varkel:engines"},
      {1003, "Varkel:modules"},
      {1004, ".so"},
      {1005, "/"},
      {1006, ";"},
      {1007, "os-specific"},
      {1009, "Undefined"},
  };
  for (const auto& row : table) EXPECT_STREQ(TESSREL_info(row.type), row.text) << row.type;
  // 1000 and 1010 lie just outside the valid range, while 0 and 9 are valid only for
  // Tessrel_version. Unlike that function, this one answers null.
  for (const int type : {0, 1000, 1010, 9}) EXPECT_EQ(TESSREL_info(type), nullptr) << type;

  // These return the bare value, without the label and quotes that Tessrel_version puts around it.
  EXPECT_STREQ(tsrl_get_tessreldir(), "Varkel:");
  EXPECT_STREQ(tsrl_get_enginesdir(), "Varkel:engines");
  EXPECT_STREQ(tsrl_get_modulesdir(), "Varkel:modules");
  EXPECT_STREQ(tsrl_get_wininstallcontext(), "Undefined");
}

TEST_F(InfoTest, PlatformAnswers) {
  EXPECT_EQ(TESSREL_issetugid(), 0);
  EXPECT_EQ(tessrel_fopen("Varkel:tessrel.cnf", "r"), nullptr);
  EXPECT_EQ(TESSREL_rdtsc(), 0u);
  TESSREL_init();

  // Cleared before each of the two directory calls, so the 22 (invalid argument) must come from
  // the call just made.
  tsrl::cmt::task_errno_set(0);
  TESSREL_DIR_CTX* ctx = nullptr;
  EXPECT_EQ(TESSREL_DIR_read(&ctx, "Varkel:"), nullptr);
  EXPECT_EQ(tsrl::cmt::task_errno_get(), 22);
  tsrl::cmt::task_errno_set(0);
  EXPECT_EQ(TESSREL_DIR_end(&ctx), 0);
  EXPECT_EQ(tsrl::cmt::task_errno_get(), 22);
}

class CapabilityTest : public OpenerTest {
 protected:
  // Sets up a pretend processor and exec.library version, then detects afresh. The word has to be
  // zeroed first: detection only adds bits, so those of the previous row would otherwise remain.
  static uint32_t probe(uint32_t family, uint32_t vector_unit, uint16_t version,
                        uint16_t revision) {
    host::fake::set_cpu(family, vector_unit);
    host::fake::set_library_version("exec.library", version, revision);
    *TESSREL_ppccap_P = 0;
    TESSREL_cpuid_setup();
    return ppccap();
  }
};

TEST_F(CapabilityTest, BitsFromTheProcessorFamilyAndVectorUnit) {
  // The AltiVec rows pin the library threshold at 51.12. Version is compared before revision: 52.0
  // passes although its revision is lower, and 50.99 fails although its revision is higher.
  const struct {
    uint32_t family, vector_unit;
    uint16_t version, revision;
    uint32_t want;
  } table[] = {
      {8, host::kVectorUnitNone, 53, 0, 0x0},  // no floating point unit
      {6, host::kVectorUnitNone, 53, 0, kPpcCapFpu},
      {5, host::kVectorUnitNone, 53, 0, kPpcCapFpu | kPpcCapFpu64},
      {7, host::kVectorUnitNone, 53, 0, kPpcCapFpu | kPpcCapFpu64},
      {7, host::kVectorUnitAltivec, 51, 11, kPpcCapFpu | kPpcCapFpu64},
      {7, host::kVectorUnitAltivec, 51, 12, kPpcCapFpu | kPpcCapFpu64 | kPpcCapAltivec},
      {7, host::kVectorUnitAltivec, 52, 0, kPpcCapFpu | kPpcCapFpu64 | kPpcCapAltivec},
      {7, host::kVectorUnitAltivec, 50, 99, kPpcCapFpu | kPpcCapFpu64},
      {8, host::kVectorUnitAltivec, 53, 0, kPpcCapAltivec},
      {7, 2, 53, 0, kPpcCapFpu | kPpcCapFpu64},  // a vector unit other than AltiVec
  };
  for (const auto& row : table)
    EXPECT_EQ(probe(row.family, row.vector_unit, row.version, row.revision), row.want)
        << "family " << row.family << " vector " << row.vector_unit << " exec " << row.version
        << "." << row.revision;
}

TEST_F(CapabilityTest, BitsAreOnlyAdded) {
  // This processor contributes no bits of its own, as the first row of the table above shows, so
  // whatever is found afterwards was there before.
  host::fake::set_cpu(8, host::kVectorUnitNone);
  *TESSREL_ppccap_P = kPpcCapFpu64 | 0x4;
  TESSREL_cpuid_setup();
  EXPECT_EQ(ppccap(), kPpcCapFpu64 | 0x4u);
}

// Without a fake vector unit the host reports the processor's own: AltiVec on PowerPC, SSSE3
// (its analog of the vector permute) on x86.
TEST_F(CapabilityTest, TheHostVectorUnitIsTheProcessors) {
  // Drops the pretend processor of earlier tests so that detection sees the real one.
  host::fake::reset();
  *TESSREL_ppccap_P = 0;
  TESSREL_cpuid_setup();
  EXPECT_EQ((ppccap() & kPpcCapAltivec) != 0, tsrl::test::processor_has_vector_permute());
#if defined(__ALTIVEC__)
  // The build itself targets AltiVec: a processor without it could not run these tests.
  EXPECT_NE(ppccap() & kPpcCapAltivec, 0u);
#endif
}

}  // namespace
}  // namespace tsrl::test
