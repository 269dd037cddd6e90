// A DRBG takes its parent's lock around every call into the parent (seed, strength, reseed
// counter, clearing the seed) and gives it back: another task can use the parent afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "tessrel/params.h"
#include "tessrel/rand.h"

namespace {

using tsrl::test::Bytes;

class DrbgParentLock : public tsrl::test::LibCtxTest {
 protected:
  void TearDown() override {
    // A task still waiting on the parent keeps it (and its child) alive.
    if (!stuck_) {
      EVP_RAND_CTX_free(child_);
      EVP_RAND_CTX_free(parent_);
      tsrl::test::LibCtxTest::TearDown();
    }
  }

  // Whether another task gets a generate call through on the parent within a generous bound;
  // a lock left held would block it for good, so that task is then left behind.
  bool parent_usable_from_another_task() {
    auto done = std::make_shared<std::promise<int>>();
    std::future<int> result = done->get_future();
    std::thread([this, done] {
      tsrl::frame::DataBaseGuard guard(opener().data());
      opener().register_task();
      unsigned char out[16];
      const int generated = EVP_RAND_generate(parent_, out, sizeof(out), 0, 0, nullptr, 0);
      // The task is released before the answer, since the fixture may close the opener as soon
      // as it has it.
      opener().release_task();
      done->set_value(generated);
    }).detach();
    stuck_ = result.wait_for(std::chrono::seconds(60)) != std::future_status::ready;
    return !stuck_ && result.get() == 1;
  }

  EVP_RAND_CTX* parent_ = nullptr;
  EVP_RAND_CTX* child_ = nullptr;
  bool stuck_ = false;
};

TEST_F(DrbgParentLock, EveryCallIntoTheParentGivesItsLockBack) {
  EVP_RAND* test = EVP_RAND_fetch(ctx_, "TEST-RAND", nullptr);
  ASSERT_NE(test, nullptr);
  parent_ = EVP_RAND_CTX_new(test, nullptr);
  EVP_RAND_free(test);
  ASSERT_NE(parent_, nullptr);
  ASSERT_EQ(EVP_RAND_enable_locking(parent_), 1);
  // The parent hands out the same loaded seed and nonce on every request.
  unsigned int strength = 256;
  Bytes entropy(48, 0x5a), nonce(16, 0xa5);
  TSRL_PARAM pp[] = {
      TSRL_PARAM_construct_uint("strength", &strength),
      TSRL_PARAM_construct_octet_string("test_entropy", entropy.data(), entropy.size()),
      TSRL_PARAM_construct_octet_string("test_nonce", nonce.data(), nonce.size()),
      TSRL_PARAM_construct_end()};
  ASSERT_EQ(EVP_RAND_instantiate(parent_, 0, 0, nullptr, 0, pp), 1);

  EVP_RAND* ctr = EVP_RAND_fetch(ctx_, "CTR-DRBG", nullptr);
  ASSERT_NE(ctr, nullptr);
  child_ = EVP_RAND_CTX_new(ctr, parent_);
  EVP_RAND_free(ctr);
  ASSERT_NE(child_, nullptr);
  char cipher[] = "AES-256-CTR";
  TSRL_PARAM cp[] = {TSRL_PARAM_construct_utf8_string("cipher", cipher, 0),
                     TSRL_PARAM_construct_end()};
  // Instantiation asks the parent's strength and takes a seed from it.
  ASSERT_EQ(EVP_RAND_instantiate(child_, 256, 0, nullptr, 0, cp), 1);
  ASSERT_TRUE(parent_usable_from_another_task()) << "after instantiation";

  // Prediction resistance reseeds from the parent before the output.
  Bytes out(32);
  ASSERT_EQ(EVP_RAND_generate(child_, out.data(), out.size(), 256, 1, nullptr, 0), 1);
  ASSERT_TRUE(parent_usable_from_another_task()) << "after a reseeding generate";
  ASSERT_EQ(EVP_RAND_reseed(child_, 0, nullptr, 0, nullptr, 0), 1);
  ASSERT_TRUE(parent_usable_from_another_task()) << "after a reseed";
}

}  // namespace
