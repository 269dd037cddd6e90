// The name map: numbers shared by aliases, handed out from 1, the case-folded key of the first
// 63 bytes, lists of names, their conflicts and errors.
#include "internal/namemap.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/provider.h"

namespace {

using tsrl::test::OpenerTest;

class NamemapTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    nm_ = tsrl_namemap_new(nullptr);
    ASSERT_NE(nm_, nullptr);
    ERR_clear_error();
  }
  void TearDown() override {
    tsrl_namemap_free(nm_);
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  int num(const char* name) { return tsrl_namemap_name2num(nm_, name); }
  TSRL_NAMEMAP* nm_ = nullptr;
};

unsigned long last_error() { return ERR_peek_last_error(); }

TEST_F(NamemapTest, NumbersStartAtOneAndAliasesShareThem) {
  EXPECT_TRUE(tsrl_namemap_empty(nm_));
  EXPECT_EQ(tsrl_namemap_add_name(nm_, 0, "SHA2-256"), 1);
  EXPECT_FALSE(tsrl_namemap_empty(nm_));
  EXPECT_EQ(tsrl_namemap_add_name(nm_, 1, "SHA-256"), 1);
  EXPECT_EQ(tsrl_namemap_add_name(nm_, 0, "SHA1"), 2);
  // A known name keeps its number whatever number is asked for.
  EXPECT_EQ(tsrl_namemap_add_name(nm_, 2, "sha-256"), 1);
  EXPECT_EQ(tsrl_namemap_add_name(nm_, 0, ""), 0);
  EXPECT_EQ(tsrl_namemap_add_name(nm_, 0, nullptr), 0);
  // A number without a list cannot take a name.
  EXPECT_EQ(tsrl_namemap_add_name(nm_, 9, "NINE"), 0);
  EXPECT_EQ(num("NINE"), 0);
  EXPECT_EQ(tsrl_namemap_add_name(nm_, 0, "NINE"), 3);

  EXPECT_STREQ(tsrl_namemap_num2name(nm_, 1, 0), "SHA2-256");
  EXPECT_STREQ(tsrl_namemap_num2name(nm_, 1, 1), "SHA-256");
  EXPECT_EQ(tsrl_namemap_num2name(nm_, 1, 5), nullptr);
  EXPECT_EQ(tsrl_namemap_num2name(nm_, 0, 0), nullptr);
  EXPECT_EQ(tsrl_namemap_num2name(nm_, 4, 0), nullptr);
  EXPECT_EQ(tsrl_namemap_num2name(nullptr, 1, 0), nullptr);
}

TEST_F(NamemapTest, KeyFoldsBitTwentyOfEveryByteOnTheFirst63Bytes) {
  ASSERT_EQ(tsrl_namemap_add_name(nm_, 0, "AES-128-cbc"), 1);
  ASSERT_EQ(tsrl_namemap_add_name(nm_, 0, "x@[1"), 2);
  struct {
    const char* name;
    int number;
  } const cases[] = {
      {"aes-128-CBC", 1},
      {"AES-128-CBC", 1},
      {"AES_128_CBC", 0},  // '_' is 0x5F, '-' is 0x2D: they differ in more than bit 0x20
      {"X`{1", 2},         // 0x40 and 0x60, 0x5B and 0x7B fold together
      {"x@[\x11", 2},      // a digit and the control character 16 below it
      {"AES", 0},
      {nullptr, 0},
      // A trailing space folds to the zero bytes that fill the key; a character more or less
      // is another name.
      {"AES-128-CBC ", 1},
      {"AES-128-CB", 0},
      {"AES-128-CBCC", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(num(c.name), c.number) << (c.name ? c.name : "(null)");

  const std::string base(63, 'k');
  ASSERT_EQ(tsrl_namemap_add_name(nm_, 0, (base + "first").c_str()), 3);
  EXPECT_EQ(num((base + "second").c_str()), 3);
  EXPECT_EQ(num(base.c_str()), 3);
  EXPECT_EQ(num(base.substr(0, 62).c_str()), 0);
  EXPECT_EQ(tsrl_namemap_add_name(nm_, 0, (base + "third").c_str()), 3);
  EXPECT_EQ(tsrl_namemap_num2name(nm_, 3, 1), nullptr);  // nothing was added
}

TEST_F(NamemapTest, NameToNumberOnAPrefix) {
  ASSERT_EQ(tsrl_namemap_add_name(nm_, 0, "MD5"), 1);
  EXPECT_EQ(tsrl_namemap_name2num_n(nm_, "MD5-SHA1", 3), 1);
  EXPECT_EQ(tsrl_namemap_name2num_n(nm_, "MD5-SHA1", 4), 0);
  EXPECT_EQ(tsrl_namemap_name2num_n(nm_, nullptr, 3), 0);
}

TEST_F(NamemapTest, ListsOfNames) {
  EXPECT_EQ(tsrl_namemap_add_names(nm_, 0, "A:B", ':'), 1);
  EXPECT_EQ(num("A"), 1);
  EXPECT_EQ(num("B"), 1);
  // One known name brings the new one along.
  EXPECT_EQ(tsrl_namemap_add_names(nm_, 0, "B:C", ':'), 1);
  EXPECT_EQ(num("C"), 1);
  EXPECT_EQ(tsrl_namemap_add_names(nm_, 0, "D", ':'), 2);
  ERR_clear_error();

  // A known name under another number than the one asked for.
  EXPECT_EQ(tsrl_namemap_add_names(nm_, 2, "A:E", ':'), 0);
  EXPECT_EQ(ERR_GET_REASON(last_error()), CRYPTO_R_CONFLICTING_NAMES);
  EXPECT_EQ(num("E"), 0);
  const char* data = nullptr;
  ERR_peek_last_error_data(&data, nullptr);
  EXPECT_STREQ(data, "\"A\" has an existing different identity 1 (from \"A:E\")");
  ERR_clear_error();

  // Names of two numbers in one list: nothing is added.
  EXPECT_EQ(tsrl_namemap_add_names(nm_, 0, "F:A:D", ':'), 0);
  EXPECT_EQ(ERR_GET_REASON(last_error()), CRYPTO_R_CONFLICTING_NAMES);
  EXPECT_EQ(num("F"), 0);
  ERR_clear_error();
}

TEST_F(NamemapTest, EmptyPiecesAndTrailingSeparator) {
  struct {
    const char* names;
    bool ok;
  } const cases[] = {
      {"G::H", false},
      {":G", false},
      {"G:H:", true},
  };
  for (const auto& c : cases) {
    ERR_clear_error();
    const int n = tsrl_namemap_add_names(nm_, 0, c.names, ':');
    if (c.ok) {
      EXPECT_EQ(n, 1) << c.names;
    } else {
      EXPECT_EQ(n, 0) << c.names;
      EXPECT_EQ(ERR_GET_LIB(last_error()), ERR_LIB_CRYPTO);
      EXPECT_EQ(ERR_GET_REASON(last_error()), CRYPTO_R_BAD_ALGORITHM_NAME);
      EXPECT_EQ(num("G"), 0) << c.names;
    }
  }
  EXPECT_EQ(num("G"), 1);
  EXPECT_EQ(num("H"), 1);
  EXPECT_STREQ(tsrl_namemap_num2name(nm_, 1, 1), "H");
  EXPECT_EQ(tsrl_namemap_num2name(nm_, 1, 2), nullptr);
  EXPECT_EQ(tsrl_namemap_add_names(nullptr, 0, "X", ':'), 0);
  EXPECT_EQ(ERR_GET_REASON(last_error()), ERR_R_PASSED_NULL_PARAMETER);
}

void collect(const char* name, void* data) {
  static_cast<std::vector<std::string>*>(data)->push_back(name);
}

TEST_F(NamemapTest, DoallNamesInTheOrderAdded) {
  ASSERT_EQ(tsrl_namemap_add_names(nm_, 0, "SHA2-256:SHA-256:SHA256:2.16.840.1.101.3.4.2.1", ':'),
            1);
  std::vector<std::string> names;
  EXPECT_EQ(tsrl_namemap_doall_names(nm_, 1, collect, &names), 1);
  EXPECT_EQ(names,
            (std::vector<std::string>{"SHA2-256", "SHA-256", "SHA256", "2.16.840.1.101.3.4.2.1"}));
  EXPECT_EQ(tsrl_namemap_doall_names(nm_, 2, collect, &names), 0);
  EXPECT_EQ(tsrl_namemap_doall_names(nm_, 0, collect, &names), 0);
  EXPECT_EQ(tsrl_namemap_doall_names(nullptr, 1, collect, &names), 0);
}

TEST_F(NamemapTest, NumbersAreNeverReused) {
  std::vector<int> numbers;
  for (int i = 0; i < 3000; ++i)
    numbers.push_back(tsrl_namemap_add_name(nm_, 0, ("ALG-" + std::to_string(i)).c_str()));
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(numbers[static_cast<size_t>(i)], i + 1);
    ASSERT_EQ(num(("alg-" + std::to_string(i)).c_str()), i + 1);
  }
}

// Lookups take no lock while a writer adds: a name is either not found yet or found with its
// final number.
TEST_F(NamemapTest, LockFreeLookupsBesideAWriter) {
  constexpr int kNames = 4000;
  std::byte* data = opener().data();
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::atomic<long> found{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&, t] {
      tsrl::frame::DataBaseGuard guard(data);
      // One more pass after the writer is done, so every reader sees names even when the
      // scheduler let the writer finish first.
      for (;;) {
        const bool last = stop;
        for (int i = t; i < kNames; i += 7) {
          const int n = tsrl_namemap_name2num(nm_, ("NAME-" + std::to_string(i)).c_str());
          if (n != 0 && n != i + 1) ++wrong;
          if (n != 0) ++found;
        }
        if (last) break;
      }
    });
  }
  for (int i = 0; i < kNames; ++i)
    ASSERT_EQ(tsrl_namemap_add_name(nm_, 0, ("NAME-" + std::to_string(i)).c_str()), i + 1);
  stop = true;
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(found, 0);
  for (int i = 0; i < kNames; ++i) ASSERT_EQ(num(("name-" + std::to_string(i)).c_str()), i + 1);
}

TEST_F(NamemapTest, ContextMapIsStoredAndNotFreedByThePlainFree) {
  TSRL_LIB_CTX* ctx = TSRL_LIB_CTX_new();
  ASSERT_NE(ctx, nullptr);
  TSRL_NAMEMAP* stored = tsrl_namemap_stored(ctx);
  ASSERT_NE(stored, nullptr);
  tsrl_namemap_free(stored);  // refused: the context owns it
  // The stored map starts with the legacy names; a new name takes the next number.
  const int kept = tsrl_namemap_add_name(stored, 0, "KEPT");
  EXPECT_GT(kept, 1);
  EXPECT_EQ(tsrl_namemap_name2num(stored, "kept"), kept);
  // The default context's map is a different one.
  EXPECT_EQ(tsrl_namemap_name2num(nullptr, "KEPT"), 0);
  const int only = tsrl_namemap_add_name(nullptr, 0, "DEFAULT-ONLY");
  EXPECT_GT(only, 1);
  EXPECT_EQ(tsrl_namemap_name2num(nullptr, "default-only"), only);
  EXPECT_EQ(tsrl_namemap_name2num(stored, "DEFAULT-ONLY"), 0);
  TSRL_LIB_CTX_free(ctx);
}

// On first use a context's map holds the object names of every static cipher and digest
// record: short name, long name and dotted identifier under one number per algorithm.
TEST_F(NamemapTest, StoredMapImportsTheLegacyNames) {
  TSRL_LIB_CTX* ctx = TSRL_LIB_CTX_new();
  ASSERT_NE(ctx, nullptr);
  TSRL_NAMEMAP* map = tsrl_namemap_stored(ctx);
  ASSERT_NE(map, nullptr);
  const std::vector<std::vector<const char*>> groups = {
      {"AES-128-CBC", "aes-128-cbc", "2.16.840.1.101.3.4.1.2"},
      {"id-aes256-GCM", "aes-256-gcm", "2.16.840.1.101.3.4.1.46"},
      {"DES-EDE3-CBC", "des-ede3-cbc", "1.2.840.113549.3.7"},
      {"ChaCha20-Poly1305", "chacha20-poly1305"},
      {"SHA256", "sha256", "2.16.840.1.101.3.4.2.1"},
      {"SHA1", "sha1", "1.3.14.3.2.26"},
      {"SHAKE128", "shake128", "2.16.840.1.101.3.4.2.11"},
      {"MD5", "md5", "1.2.840.113549.2.5"},
      // The legacy key types: each PEM name with its object's names, an alias with its base's.
      {"RSA", "rsaEncryption", "1.2.840.113549.1.1.1", "rsa", "2.5.8.1.1"},
      {"RSA-PSS", "RSASSA-PSS", "rsassaPss", "1.2.840.113549.1.1.10"},
      {"DHX", "X9.42 DH", "1.2.840.10046.2.1"},
      {"DH", "dhKeyAgreement", "1.2.840.113549.1.3.1"},
      {"DSA", "dsaEncryption", "1.2.840.10040.4.1", "DSA-old"},
      {"EC", "id-ecPublicKey", "1.2.840.10045.2.1"},
      {"SM2", "1.2.156.10197.1.301"},
      {"ED25519", "1.3.101.112"},
      {"X448", "1.3.101.111"},
  };
  std::vector<int> numbers;
  for (const auto& g : groups) {
    SCOPED_TRACE(g[0]);
    const int n = tsrl_namemap_name2num(map, g[0]);
    EXPECT_GT(n, 0);
    for (const char* name : g) EXPECT_EQ(tsrl_namemap_name2num(map, name), n) << name;
    numbers.push_back(n);
  }
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
  // The registry's extra aliases name records, not objects: they are not imported.
  EXPECT_EQ(tsrl_namemap_name2num(map, "aes128"), 0);
  EXPECT_EQ(tsrl_namemap_name2num(map, "RSA-SHA256"), 0);
  TSRL_LIB_CTX_free(ctx);
}

}  // namespace
