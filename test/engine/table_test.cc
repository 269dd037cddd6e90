// The algorithm tables: registration, defaults chosen on first query or set outright,
// unregistration, the no-init table flag, and the per-class entry points.
#include "engine_support.h"

namespace {

using namespace tsrl::test::engine;

// A cipher selector over two NIDs that hands out a marker record per NID.
constexpr int kNids[] = {5, 97, 0};
// The pointer is a made-up address to compare and never to follow: NID 5 gives 0x1005 and 97 gives
// 0x1061. The offset keeps it distinct from null, which means "no cipher".
const EVP_CIPHER* marker(int nid) {
  return reinterpret_cast<const EVP_CIPHER*>(static_cast<uintptr_t>(0x1000 + nid));
}
// One callback answers two questions. With c null it lists the NIDs and returns their count, 2,
// leaving out the closing 0 of the array. With c set it looks up nid, returning 1 with a record or
// 0 with *c cleared.
int two_ciphers(ENGINE*, const EVP_CIPHER** c, const int** nids, int nid) {
  if (c == nullptr) {
    *nids = kNids;
    return 2;
  }
  if (nid == 5 || nid == 97) {
    *c = marker(nid);
    return 1;
  }
  *c = nullptr;
  return 0;
}

// These tests only need its address: cast to other method types, it gives an engine a non-null
// method to register, and nothing here calls through it.
const RAND_METHOD kRand = {};

TEST_F(EngineTest, QueryWithoutRegistrationReturnsNullAndMakesNoTable) {
  EXPECT_EQ(ENGINE_get_cipher_engine(5), nullptr);
  EXPECT_EQ(ENGINE_get_default_RSA(), nullptr);
  EXPECT_EQ(ENGINE_get_default_RAND(), nullptr);
  // A lookup that finds nothing is an ordinary answer, so it must leave no entry in the error
  // queue.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(EngineTest, FirstQueryInitialisesTheRegisteredEngineAndMakesItDefault) {
  ENGINE* e = make_engine("ciphers");
  ENGINE_set_ciphers(e, two_ciphers);
  ASSERT_EQ(ENGINE_register_ciphers(e), 1);
  // Registering only lists the engine; initialisation waits for the first query, so no functional
  // reference exists yet.
  EXPECT_EQ(funct_refs(e), 0);
  ENGINE* got = ENGINE_get_cipher_engine(97);
  ASSERT_EQ(got, e);
  EXPECT_EQ(counts().init, 1);
  EXPECT_EQ(funct_refs(e), 2);  // the caller's and the pile's default
  ENGINE* again = ENGINE_get_cipher_engine(97);
  EXPECT_EQ(again, e);
  // The settled default is handed out again, adding just this caller's reference: 2 + 1 = 3.
  EXPECT_EQ(funct_refs(e), 3);
  EXPECT_EQ(ENGINE_get_cipher(e, 5), marker(5));
  // Asking the engine itself goes to its selector, and a refusal there is an error, unlike the
  // silent miss of a table query.
  EXPECT_EQ(ENGINE_get_cipher(e, 4), nullptr);
  EXPECT_EQ(last_reason(), ENGINE_R_UNIMPLEMENTED_CIPHER);
  EXPECT_EQ(ENGINE_get_cipher_engine(4), nullptr);  // no pile for that NID
  ENGINE_finish(got);
  ENGINE_finish(again);
  // Unregistering releases the pile's default and leaves the pile empty.
  ENGINE_unregister_ciphers(e);
  EXPECT_EQ(funct_refs(e), 0);
  // Three references were given back, yet the finish function runs once, when the last of them
  // goes.
  EXPECT_EQ(counts().finish, 1);
  EXPECT_EQ(ENGINE_get_cipher_engine(97), nullptr);
  ENGINE_free(e);
}

TEST_F(EngineTest, AQueryThatFindsNoWorkingEngineIsNotRetriedUntilANewRegistration) {
  ENGINE* e = make_engine("broken");
  ENGINE_set_RSA(e, reinterpret_cast<const RSA_METHOD*>(&kRand));
  counts().init_result = 0;
  ASSERT_EQ(ENGINE_register_RSA(e), 1);
  EXPECT_EQ(ENGINE_get_default_RSA(), nullptr);
  EXPECT_EQ(counts().init, 1);
  EXPECT_EQ(ERR_peek_error(), 0u);  // failed init functions leave no entries
  // The pile remembers that its choice came to nothing, so this query returns null without calling
  // the init function again; the count stays at 1.
  EXPECT_EQ(ENGINE_get_default_RSA(), nullptr);
  EXPECT_EQ(counts().init, 1);
  counts().init_result = 1;
  ASSERT_EQ(ENGINE_register_RSA(e), 1);  // marks the pile for a new choice
  ENGINE* got = ENGINE_get_default_RSA();
  EXPECT_EQ(got, e);
  EXPECT_EQ(counts().init, 2);
  ENGINE_finish(got);
  ENGINE_free(e);
}

TEST_F(EngineTest, SetDefaultReplacesTheEarlierDefaultAndFailsCleanly) {
  ENGINE* a = make_engine("a");
  ENGINE* b = make_engine("b");
  ENGINE_set_DH(a, reinterpret_cast<const DH_METHOD*>(&kRand));
  ENGINE_set_DH(b, reinterpret_cast<const DH_METHOD*>(&kRand));
  ASSERT_EQ(ENGINE_set_default_DH(a), 1);
  // Setting a default initialises the engine at once, without waiting for a query; the one
  // reference is the table's.
  EXPECT_EQ(funct_refs(a), 1);
  ENGINE* got = ENGINE_get_default_DH();
  EXPECT_EQ(got, a);
  ENGINE_finish(got);
  // b's init fails: a stays the default.
  counts().init_result = 0;
  // The new engine has to initialise before the old default is given up, otherwise this failure
  // would leave the pile with no default.
  EXPECT_EQ(ENGINE_set_default_DH(b), 0);
  EXPECT_EQ(last_reason(), ENGINE_R_INIT_FAILED);
  counts().init_result = 1;
  got = ENGINE_get_default_DH();
  EXPECT_EQ(got, a);
  ENGINE_finish(got);
  ASSERT_EQ(ENGINE_set_default_DH(b), 1);
  // Replacing the default also releases the reference the table held on the old one.
  EXPECT_EQ(funct_refs(a), 0);
  got = ENGINE_get_default_DH();
  EXPECT_EQ(got, b);
  ENGINE_finish(got);
  ENGINE_free(a);
  ENGINE_free(b);
}

TEST_F(EngineTest, NoInitFlagSkipsEnginesNobodyInitialised) {
  ENGINE* e = make_engine("lazy");
  ENGINE_set_RAND(e, &kRand);
  ASSERT_EQ(ENGINE_register_RAND(e), 1);
  // Under this flag a query passes over an engine that has no functional reference yet, instead of
  // initialising it.
  ENGINE_set_table_flags(ENGINE_TABLE_FLAG_NOINIT);
  EXPECT_EQ(ENGINE_get_table_flags(), ENGINE_TABLE_FLAG_NOINIT);
  EXPECT_EQ(ENGINE_get_default_RAND(), nullptr);
  EXPECT_EQ(counts().init, 0);
  // The query above settled the pile on no engine. Registering again reopens the choice; without
  // it the query after ENGINE_init would still return null.
  ASSERT_EQ(ENGINE_register_RAND(e), 1);
  ASSERT_EQ(ENGINE_init(e), 1);
  ENGINE* got = ENGINE_get_default_RAND();
  EXPECT_EQ(got, e);
  ENGINE_finish(got);
  ENGINE_finish(e);
  // The flags apply to all tables and outlive this test's engine, so they are put back to 0 for
  // whatever runs next.
  ENGINE_set_table_flags(0);
  ENGINE_free(e);
}

struct Pile {
  int nid;
  std::vector<ENGINE*> engines;
};
// Callback for engine_table_doall: it runs once per pile and copies the engines in stack order.
// arg must point to a vector of Pile, and the unnamed engine argument is ignored.
void collect(int nid, TESSREL_STACK* sk, ENGINE*, void* arg) {
  Pile p{nid, {}};
  for (int i = 0; i < TESSREL_sk_num(sk); i++)
    p.engines.push_back(static_cast<ENGINE*>(TESSREL_sk_value(sk, i)));
  static_cast<std::vector<Pile>*>(arg)->push_back(p);
}

TEST_F(EngineTest, RegisteringTwiceKeepsOneEntryMovedToTheEnd) {
  ENGINE* a = make_engine("a");
  ENGINE* b = make_engine("b");
  ENGINE_set_EC(a, reinterpret_cast<const EC_KEY_METHOD*>(&kRand));
  ENGINE_set_EC(b, reinterpret_cast<const EC_KEY_METHOD*>(&kRand));
  ENGINE_TABLE* table = nullptr;
  const int nid = 1;
  ASSERT_EQ(engine_table_register(
                &table, [] {}, a, &nid, 1, 0),
            1);
  ASSERT_EQ(engine_table_register(
                &table, [] {}, b, &nid, 1, 0),
            1);
  // The piles start as {a}, then {a, b}; this third call takes a out and appends it, giving {b, a}
  // and not {a, b, a}.
  ASSERT_EQ(engine_table_register(
                &table, [] {}, a, &nid, 1, 0),
            1);
  std::vector<Pile> piles;
  engine_table_doall(table, collect, &piles);
  ASSERT_EQ(piles.size(), 1u);
  EXPECT_EQ(piles[0].engines, (std::vector<ENGINE*>{b, a}));
  // The first that initialises wins: b.
  ENGINE* got = tsrl_engine_table_select(&table, 1, __FILE__, __LINE__);
  EXPECT_EQ(got, b);
  ENGINE_finish(got);
  // Clean-up drops the reference the table kept on b as its default and sets the caller's pointer
  // to null.
  engine_table_cleanup(&table);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(funct_refs(b), 0);
  ENGINE_free(a);
  ENGINE_free(b);
}

TEST_F(EngineTest, EveryClassRegistersOnlyWhatTheEngineCarries) {
  ENGINE* e = make_engine("full");
  ENGINE_set_ciphers(e, two_ciphers);
  ENGINE_set_RAND(e, &kRand);
  ENGINE_set_DSA(e, reinterpret_cast<const DSA_METHOD*>(&kRand));
  ASSERT_EQ(ENGINE_add(e), 1);
  ASSERT_EQ(ENGINE_set_default(e, ENGINE_METHOD_ALL), 1);
  // Each of the four queries returns its own functional reference to the same engine, so the loop
  // at the end must finish it four times.
  ENGINE* got[] = {ENGINE_get_cipher_engine(5), ENGINE_get_cipher_engine(97),
                   ENGINE_get_default_RAND(), ENGINE_get_default_DSA()};
  for (ENGINE* g : got) EXPECT_EQ(g, e);
  // Asking for all methods registers nothing for classes the engine has no method for, so these
  // queries find no pile.
  EXPECT_EQ(ENGINE_get_default_RSA(), nullptr);
  EXPECT_EQ(ENGINE_get_default_DH(), nullptr);
  EXPECT_EQ(ENGINE_get_default_EC(), nullptr);
  EXPECT_EQ(ENGINE_get_digest_engine(64), nullptr);
  EXPECT_EQ(ENGINE_get_pkey_meth_engine(6), nullptr);
  EXPECT_EQ(ENGINE_get_pkey_asn1_meth_engine(6), nullptr);
  EXPECT_EQ(ENGINE_get_digest(e, 64), nullptr);
  EXPECT_EQ(last_reason(), ENGINE_R_UNIMPLEMENTED_DIGEST);
  EXPECT_EQ(ENGINE_get_pkey_meth(e, 6), nullptr);
  EXPECT_EQ(last_reason(), ENGINE_R_UNIMPLEMENTED_PUBLIC_KEY_METHOD);
  for (ENGINE* g : got) ENGINE_finish(g);
  ENGINE_free(e);
  // The engine stays listed and registered until the clean-up, which releases everything.
}

TEST_F(EngineTest, RegisterAllWalksTheListAndSkipsFlaggedEngines) {
  ENGINE* a = make_engine("a");
  ENGINE* b = make_engine("b");
  ENGINE_set_ciphers(a, two_ciphers);
  ENGINE_set_ciphers(b, two_ciphers);
  ENGINE_set_flags(a, ENGINE_FLAGS_NO_REGISTER_ALL);
  ASSERT_EQ(ENGINE_add(a), 1);
  ASSERT_EQ(ENGINE_add(b), 1);
  EXPECT_EQ(ENGINE_register_all_complete(), 1);
  ENGINE* got = ENGINE_get_cipher_engine(5);
  // The flag kept a out of the pile, although a comes first in the list.
  EXPECT_EQ(got, b);
  ENGINE_finish(got);
  ENGINE_register_all_ciphers();  // registers a as well, after b
  // b is already the settled default and would go on being returned; removing it forces a new
  // choice, which falls to a.
  ENGINE_unregister_ciphers(b);
  got = ENGINE_get_cipher_engine(5);
  EXPECT_EQ(got, a);
  ENGINE_finish(got);
  ENGINE_free(a);
  ENGINE_free(b);
}

}  // namespace
