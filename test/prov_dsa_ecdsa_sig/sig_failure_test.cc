// ECDSA signing through digest-sign when the digest fails (a final that fails, or no size):
// initialisation or signing fails, and the caller's signature buffer and length are left as
// they were; verification with such a digest never accepts. SHA-256 is the control. A refused
// allocation during verification is an error, never the verdict "bad signature".
#include <gtest/gtest.h>

#include <memory>

#include "support/alloc_sweep.h"
#include "support/bytes.h"
#include "support/refusing_provider.h"
#include "tessrel/ec.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/object_ids.h"
#include "tessrel/params.h"

namespace {

using tsrl::test::Bytes;
using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using MdPtr = std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)>;

class SigDigestFailure : public tsrl::test::RefusingTest {};

// The SHA2-256 case has to succeed, because its signature is kept in good and the second loop
// feeds it to the failing digests. One key and one message serve every case, so the digest is what
// differs between them.
TEST_F(SigDigestFailure, FailingDigestGivesNoSignature) {
  EVP_PKEY_CTX* g = EVP_PKEY_CTX_new_from_name(ctx_, "EC", nullptr);
  ASSERT_NE(g, nullptr);
  TSRL_PARAM gp[] = {TSRL_PARAM_construct_utf8_string("group", const_cast<char*>("P-256"), 0),
                     TSRL_PARAM_construct_end()};
  EVP_PKEY* k = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen_init(g), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_params(g, gp), 1);
  ASSERT_EQ(EVP_PKEY_generate(g, &k), 1);
  EVP_PKEY_CTX_free(g);
  // The key outlives the generation context and is shared by both loops; the holder frees it on
  // any early return from a failed assertion below.
  PkeyPtr key(k, EVP_PKEY_free);
  const Bytes msg = tsrl::test::bytes_of("signed text");
  Bytes good;
  const struct {
    const char* md;
    const char* props;
    bool signs;
  } cases[] = {{"SHA2-256", "provider=default", true},
               {"REFUSE-FINAL", tsrl::test::kRefusingProps, false},
               {"REFUSE-NOSIZE", tsrl::test::kRefusingProps, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.md);
    MdPtr md(EVP_MD_fetch(ctx_, c.md, c.props), EVP_MD_free);
    // The refusing digests must be found too: the refusal under test then comes from init or
    // signing, not from an unknown name.
    ASSERT_TRUE(md);
    MdCtxPtr s(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // A P-256 signature in DER takes at most 72 bytes (2 of header plus two integers of up to 35),
    // so 100 is ample room. The 0x5a fill makes a stray write visible.
    Bytes sig(100, 0x5a);
    size_t siglen = sig.size();
    // The && skips signing once init is refused, so a failure at either step gives false and meets
    // the same checks on buffer and length.
    const bool signed_ok =
        EVP_DigestSignInit_ex(s.get(), nullptr, EVP_MD_get0_name(md.get()), ctx_, c.props,
                              key.get(), nullptr) == 1 &&
        EVP_DigestSign(s.get(), sig.data(), &siglen, msg.data(), msg.size()) == 1;
    EXPECT_EQ(signed_ok, c.signs);
    if (signed_ok) {
      // siglen went in as the capacity, 100, and came back as the length written; the unused tail
      // is cut off before the signature is kept.
      sig.resize(siglen);
      good = sig;
    } else {
      EXPECT_EQ(siglen, 100u);
      EXPECT_EQ(sig, Bytes(100, 0x5a));
    }
    ERR_clear_error();
  }
  ASSERT_FALSE(good.empty());
  // The control's signature does not verify through a failing digest.
  for (const char* name : {"REFUSE-FINAL", "REFUSE-NOSIZE"}) {
    SCOPED_TRACE(name);
    MdCtxPtr v(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const int init = EVP_DigestVerifyInit_ex(v.get(), nullptr, name, ctx_,
                                             tsrl::test::kRefusingProps, key.get(), nullptr);
    // A refused init stands in for the verdict, since a digest may fail there or only later in the
    // verification; 0 and negative results both pass the check below.
    const int verified =
        init == 1 ? EVP_DigestVerify(v.get(), good.data(), good.size(), msg.data(), msg.size())
                  : init;
    EXPECT_NE(verified, 1);
    ERR_clear_error();
  }
}

TEST_F(SigDigestFailure, RefusedAllocationInVerificationIsAnError) {
  EVP_PKEY_CTX* g = EVP_PKEY_CTX_new_from_name(ctx_, "EC", nullptr);
  ASSERT_NE(g, nullptr);
  EVP_PKEY* k = nullptr;
  ASSERT_EQ(EVP_PKEY_keygen_init(g), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(g, NID_X9_62_prime256v1), 1);
  ASSERT_EQ(EVP_PKEY_generate(g, &k), 1);
  EVP_PKEY_CTX_free(g);
  PkeyPtr key(k, EVP_PKEY_free);
  const Bytes msg = tsrl::test::bytes_of("signed text");
  Bytes sig(100);
  size_t siglen = sig.size();
  {
    // The signature is made before the sweep, so refusals fall on verification alone and the input
    // is known to be good.
    MdCtxPtr s(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    ASSERT_EQ(
        EVP_DigestSignInit_ex(s.get(), nullptr, "SHA2-256", ctx_, nullptr, key.get(), nullptr), 1);
    ASSERT_EQ(EVP_DigestSign(s.get(), sig.data(), &siglen, msg.data(), msg.size()), 1);
    sig.resize(siglen);
  }
  // The one-shot call, and the update and final calls.
  for (const bool one_shot : {true, false}) {
    SCOPED_TRACE(one_shot ? "EVP_DigestVerify" : "EVP_DigestVerifyFinal");
    tsrl::test::SweepOptions o;
    o.check_errors = tsrl::test::errors_may_be_empty;
    o.may_recover = true;  // the final works on P itself when its copy cannot be made
    tsrl::test::alloc_sweep(
        [&] {
          // The context is built inside the lambda, so each call starts from fresh state and its
          // allocations are swept too.
          MdCtxPtr v(EVP_MD_CTX_new(), EVP_MD_CTX_free);
          if (!v || EVP_DigestVerifyInit_ex(v.get(), nullptr, "SHA2-256", ctx_, nullptr, key.get(),
                                            nullptr) != 1)
            return false;
          // A failed update is mapped to -1, which keeps it apart from 0, the verdict for a
          // signature that does not match.
          const int verified =
              one_shot ? EVP_DigestVerify(v.get(), sig.data(), sig.size(), msg.data(), msg.size())
              : EVP_DigestVerifyUpdate(v.get(), msg.data(), msg.size()) != 1
                  ? -1
                  : EVP_DigestVerifyFinal(v.get(), sig.data(), sig.size());
          EXPECT_NE(verified, 0) << "a good signature reported as bad";
          // Just 1 counts as success; a negative result is reported to the sweep as a failed run.
          return verified == 1;
        },
        o);
  }
}

}  // namespace
