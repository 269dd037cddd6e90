// Engine objects, structural and functional references, the engine list, lookup by id, the
// flags that hand out copies, ex-data and the key loaders.
#include <atomic>
#include <thread>

#include "engine_support.h"

namespace {

using namespace tsrl::test::engine;

TEST_F(EngineTest, NewEngineHasOneStructuralReferenceAndNoFunctional) {
  ENGINE* e = ENGINE_new();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(struct_refs(e), 1);
  EXPECT_EQ(funct_refs(e), 0);
  EXPECT_EQ(ENGINE_get_id(e), nullptr);
  EXPECT_EQ(ENGINE_up_ref(e), 1);
  EXPECT_EQ(struct_refs(e), 2);
  // The count goes from 2 to 1 and then to 0. The second call ends the engine's life, so e must
  // not be used after it.
  EXPECT_EQ(ENGINE_free(e), 1);
  EXPECT_EQ(ENGINE_free(e), 1);
  // Null is treated differently by the two calls: freeing it succeeds and does nothing, while
  // taking a reference on it fails with a reason.
  EXPECT_EQ(ENGINE_free(nullptr), 1);
  EXPECT_EQ(ENGINE_up_ref(nullptr), 0);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
}

TEST_F(EngineTest, IdAndNameAreBorrowedAndNullIsRefused) {
  ENGINE* e = ENGINE_new();
  // Static because the engine keeps the pointer and not a copy; the text has to live as long as
  // the engine does.
  static const char id[] = "borrowed";
  EXPECT_EQ(ENGINE_set_id(e, id), 1);
  // This compares addresses, not text, which is what shows that the id is borrowed.
  EXPECT_EQ(ENGINE_get_id(e), id);
  EXPECT_EQ(ENGINE_set_name(e, nullptr), 0);
  EXPECT_EQ(ENGINE_set_id(e, nullptr), 0);
  // Each refused setter adds one entry to the queue, and the id set earlier stays in place.
  EXPECT_EQ(drain().size(), 2u);
  EXPECT_EQ(ENGINE_get_id(e), id);
  ENGINE_free(e);
}

TEST_F(EngineTest, DestroyRunsOnceWhenTheLastStructuralReferenceGoes) {
  ENGINE* e = make_engine("destroyed");
  ENGINE_up_ref(e);
  ENGINE_free(e);
  EXPECT_EQ(counts().destroy, 0);
  ENGINE_free(e);
  EXPECT_EQ(counts().destroy, 1);
}

TEST_F(EngineTest, FunctionalReferencesRunInitOnFirstAndFinishOnLast) {
  ENGINE* e = make_engine("functional");
  // Each successful call raises both counts: from 0 functional and 1 structural to 1 and 2, then
  // to 2 and 3. The engine's init function runs only on the step from 0 to 1.
  ASSERT_EQ(ENGINE_init(e), 1);
  ASSERT_EQ(ENGINE_init(e), 1);
  EXPECT_EQ(counts().init, 1);
  EXPECT_EQ(funct_refs(e), 2);
  EXPECT_EQ(struct_refs(e), 3);  // each functional reference is also a structural one
  EXPECT_EQ(ENGINE_finish(e), 1);
  EXPECT_EQ(counts().finish, 0);
  // Dropping the last functional reference runs the finish function and leaves the one structural
  // reference from creation, which still needs its ENGINE_free.
  EXPECT_EQ(ENGINE_finish(e), 1);
  EXPECT_EQ(counts().finish, 1);
  EXPECT_EQ(funct_refs(e), 0);
  EXPECT_EQ(struct_refs(e), 1);
  EXPECT_EQ(ENGINE_finish(nullptr), 1);
  ENGINE_free(e);
  EXPECT_EQ(counts().destroy, 1);
}

TEST_F(EngineTest, FailingInitLeavesBothCountsAlone) {
  ENGINE* e = make_engine("noinit");
  // count_init returns this value, so it must be set before ENGINE_init. The fixture's SetUp puts
  // it back to 1 for the next test.
  counts().init_result = 0;
  EXPECT_EQ(ENGINE_init(e), 0);
  EXPECT_EQ(funct_refs(e), 0);
  EXPECT_EQ(struct_refs(e), 1);
  EXPECT_EQ(ENGINE_init(nullptr), 0);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  ENGINE_free(e);
}

TEST_F(EngineTest, FailingFinishReportsAndKeepsTheStructuralReference) {
  ENGINE* e = make_engine("nofinish");
  ASSERT_EQ(ENGINE_init(e), 1);
  counts().finish_result = 0;
  EXPECT_EQ(ENGINE_finish(e), 0);
  EXPECT_EQ(last_reason(), ENGINE_R_FINISH_FAILED);
  EXPECT_EQ(funct_refs(e), 0);
  // The functional reference is gone, but the structural one that came with it is not released
  // when finish fails. With the reference from creation that makes 2, hence the two frees below.
  EXPECT_EQ(struct_refs(e), 2);
  ENGINE_free(e);
  ENGINE_free(e);
  EXPECT_EQ(counts().destroy, 1);
}

TEST_F(EngineTest, ListWalkVisitsEveryEngineOnceAndHoldsOneReference) {
  const char* ids[] = {"one", "two", "three"};
  ENGINE* made[3];
  for (int i = 0; i < 3; i++) {
    made[i] = make_engine(ids[i]);
    ASSERT_EQ(ENGINE_add(made[i]), 1);
    EXPECT_EQ(struct_refs(made[i]), 2);  // ours and the list's
  }
  std::vector<std::string> seen;
  // ENGINE_get_next takes a reference on the next engine and drops the one on the engine passed
  // in. So inside the loop an engine has three: ours, the list's and the walk's. Running to null
  // leaves none behind; leaving the loop early would require an ENGINE_free of e.
  for (ENGINE* e = ENGINE_get_first(); e != nullptr; e = ENGINE_get_next(e)) {
    seen.emplace_back(ENGINE_get_id(e));
    EXPECT_EQ(struct_refs(e), 3);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "three"}));
  std::vector<std::string> back;
  for (ENGINE* e = ENGINE_get_last(); e != nullptr; e = ENGINE_get_prev(e))
    back.emplace_back(ENGINE_get_id(e));
  EXPECT_EQ(back, (std::vector<std::string>{"three", "two", "one"}));
  for (ENGINE* e : made) EXPECT_EQ(struct_refs(e), 2);

  // Removing the middle one relinks its neighbours.
  ASSERT_EQ(ENGINE_remove(made[1]), 1);
  EXPECT_EQ(struct_refs(made[1]), 1);
  ENGINE* first = ENGINE_get_first();
  // The call uses up the reference held on first, and the one ending the walk below uses up that
  // on second, so neither is freed here.
  ENGINE* second = ENGINE_get_next(first);
  EXPECT_STREQ(ENGINE_get_id(second), "three");
  EXPECT_EQ(ENGINE_get_next(second), nullptr);
  // A second removal fails and leaves two entries, oldest first: the specific cause, then the
  // general list error. The refused duplicate in the next test follows the same pattern.
  EXPECT_EQ(ENGINE_remove(made[1]), 0);
  EXPECT_EQ(drain(),
            (std::vector<std::pair<int, int>>{{ERR_LIB_ENGINE, ENGINE_R_ENGINE_IS_NOT_IN_THE_LIST},
                                              {ERR_LIB_ENGINE, ENGINE_R_INTERNAL_LIST_ERROR}}));
  for (ENGINE* e : made) ENGINE_free(e);
  // The removed engine had only our reference left, so it is destroyed now. The other two are
  // still held by the list.
  EXPECT_EQ(counts().destroy, 1);  // the listed two go at the clean-up
}

TEST_F(EngineTest, AddRefusesADuplicateIdAndAnEngineWithoutName) {
  ENGINE* a = make_engine("same");
  ENGINE* b = make_engine("same");
  ASSERT_EQ(ENGINE_add(a), 1);
  EXPECT_EQ(ENGINE_add(b), 0);
  EXPECT_EQ(drain(),
            (std::vector<std::pair<int, int>>{{ERR_LIB_ENGINE, ENGINE_R_CONFLICTING_ENGINE_ID},
                                              {ERR_LIB_ENGINE, ENGINE_R_INTERNAL_LIST_ERROR}}));
  // A refused add takes no reference, so the caller still owns b alone and one free ends it.
  EXPECT_EQ(struct_refs(b), 1);
  // This one has an id but no name, and the id clashes with nothing, so the missing name is the
  // cause of the refusal.
  ENGINE* c = ENGINE_new();
  ENGINE_set_id(c, "nameless");
  EXPECT_EQ(ENGINE_add(c), 0);
  EXPECT_EQ(last_reason(), ENGINE_R_ID_OR_NAME_MISSING);
  EXPECT_EQ(ENGINE_add(nullptr), 0);
  ENGINE_free(a);
  ENGINE_free(b);
  ENGINE_free(c);
}

TEST_F(EngineTest, ByIdFindsAListedEngineWithANewReference) {
  ENGINE* e = make_engine("findme");
  ASSERT_EQ(ENGINE_add(e), 1);
  ENGINE* found = ENGINE_by_id("findme");
  EXPECT_EQ(found, e);
  // One reference from creation, one held by the list and one from the lookup, which the caller
  // has to free.
  EXPECT_EQ(struct_refs(e), 3);
  ENGINE_free(found);
  ENGINE_free(e);
  EXPECT_EQ(ENGINE_by_id(nullptr), nullptr);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
}

TEST_F(EngineTest, ByIdOfAnUnknownIdTriesTheLoaderAndFails) {
  EXPECT_EQ(ENGINE_by_id("nosuch"), nullptr);
  // The data and the last reason are read first because drain() below empties the queue they come
  // from.
  const std::string data = last_data();
  EXPECT_EQ(last_reason(), ENGINE_R_NO_SUCH_ENGINE);
  EXPECT_EQ(data, "id=nosuch");
  // The loader engine was asked first and found no shared object.
  bool dso_not_found = false;
  for (auto [lib, reason] : drain())
    dso_not_found |= lib == ERR_LIB_ENGINE && reason == ENGINE_R_DSO_NOT_FOUND;
  EXPECT_TRUE(dso_not_found);
}

TEST_F(EngineTest, ByIdHandsOutFreshCopiesOfAFlaggedEngine) {
  ENGINE* e = make_engine("copied");
  ENGINE_set_flags(e, ENGINE_FLAGS_BY_ID_COPY);
  ASSERT_EQ(ENGINE_add(e), 1);
  // With the copy flag each lookup builds a new engine that the caller owns outright. The listed
  // engine gains no reference, so its count stays at 2, one ours and one the list's.
  ENGINE* c1 = ENGINE_by_id("copied");
  ENGINE* c2 = ENGINE_by_id("copied");
  ASSERT_NE(c1, nullptr);
  ASSERT_NE(c2, nullptr);
  EXPECT_NE(c1, e);
  EXPECT_NE(c1, c2);
  EXPECT_STREQ(ENGINE_get_id(c1), "copied");
  EXPECT_EQ(ENGINE_get_init_function(c1), count_init);
  EXPECT_EQ(ENGINE_get_flags(c1), ENGINE_FLAGS_BY_ID_COPY);
  EXPECT_EQ(struct_refs(e), 2);
  ENGINE_free(c1);
  ENGINE_free(c2);
  // Each copy runs the destroy function when it is freed, though the listed engine is still alive.
  // A destroy function on such an engine must expect one call per copy.
  EXPECT_EQ(counts().destroy, 2);  // the copies carry the destroy function too
  EXPECT_EQ(struct_refs(e), 2);
  ENGINE_free(e);
}

TEST_F(EngineTest, BuiltInEnginesAreListedOnceAndByIdFindsThem) {
  ENGINE_load_dynamic();
  ENGINE_load_tessrel();
  // Loading a second time must be silent. A plain ENGINE_add of a listed id would leave a conflict
  // on the queue, which the next check would see.
  ENGINE_load_tessrel();
  EXPECT_EQ(ERR_peek_error(), 0u);
  std::vector<std::string> ids;
  for (ENGINE* e = ENGINE_get_first(); e != nullptr; e = ENGINE_get_next(e))
    ids.emplace_back(ENGINE_get_id(e));
  EXPECT_EQ(ids, (std::vector<std::string>{"dynamic", "tessrel"}));
  ENGINE* t = ENGINE_by_id("tessrel");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(ENGINE_get_name(t), "Software engine support");
  EXPECT_EQ(ENGINE_get_RAND(t), RAND_builtin_method());
  ENGINE_free(t);
  ENGINE* d = ENGINE_by_id("dynamic");
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(ENGINE_get_name(d), "Dynamic engine loading support");
  // The loader can never be initialised.
  EXPECT_EQ(ENGINE_init(d), 0);
  ENGINE_free(d);
}

TEST_F(EngineTest, ExDataSlotsHoldValuesPerEngine) {
  // One index serves all engines; the value stored under it belongs to the single engine. The
  // slots hold the addresses of va and vb, so both variables must outlive their use through the
  // engines.
  const int idx = ENGINE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_GE(idx, 0);
  ENGINE* a = ENGINE_new();
  ENGINE* b = ENGINE_new();
  int va = 1, vb = 2;
  EXPECT_EQ(ENGINE_set_ex_data(a, idx, &va), 1);
  EXPECT_EQ(ENGINE_set_ex_data(b, idx, &vb), 1);
  EXPECT_EQ(ENGINE_get_ex_data(a, idx), &va);
  EXPECT_EQ(ENGINE_get_ex_data(b, idx), &vb);
  ENGINE_free(a);
  ENGINE_free(b);
}

TEST_F(EngineTest, StaticStateIsOneWordPerOpener) {
  void* s = ENGINE_get_static_state();
  EXPECT_NE(s, nullptr);
  EXPECT_EQ(ENGINE_get_static_state(), s);
}

// Stands for a loader that runs and finds no key, so that the framework has to report the failure
// itself.
EVP_PKEY* load_nothing(ENGINE*, const char*, UI_METHOD*, void*) { return nullptr; }
// Returns the address of the id as if it were a key. This shows in one check that the id reaches
// the loader and that its result comes back unchanged. The result is not a real key and must not
// be used or freed as one.
EVP_PKEY* load_marker(ENGINE*, const char* id, UI_METHOD*, void*) {
  return reinterpret_cast<EVP_PKEY*>(const_cast<char*>(id));
}

TEST_F(EngineTest, KeyLoadersNeedAnInitialisedEngineAndReportWhatFailed) {
  ENGINE* e = make_engine("keys");
  // The engine is uninitialised and also has no loader; the missing initialisation is what gets
  // reported, so it is checked first.
  EXPECT_EQ(ENGINE_load_private_key(e, "k", nullptr, nullptr), nullptr);
  EXPECT_EQ(last_reason(), ENGINE_R_NOT_INITIALISED);
  ERR_clear_error();
  ASSERT_EQ(ENGINE_init(e), 1);
  EXPECT_EQ(ENGINE_load_public_key(e, "k", nullptr, nullptr), nullptr);
  EXPECT_EQ(last_reason(), ENGINE_R_NO_LOAD_FUNCTION);
  // Loaders can be set on an engine that is already initialised and take effect at the next call.
  // The same setter later replaces this one with load_marker.
  ENGINE_set_load_privkey_function(e, load_nothing);
  EXPECT_EQ(ENGINE_load_private_key(e, "k", nullptr, nullptr), nullptr);
  EXPECT_EQ(last_reason(), ENGINE_R_FAILED_LOADING_PRIVATE_KEY);
  ENGINE_set_load_pubkey_function(e, load_nothing);
  EXPECT_EQ(ENGINE_load_public_key(e, "k", nullptr, nullptr), nullptr);
  EXPECT_EQ(last_reason(), ENGINE_R_FAILED_LOADING_PUBLIC_KEY);
  static const char id[] = "key id";
  ENGINE_set_load_privkey_function(e, load_marker);
  EXPECT_EQ(ENGINE_load_private_key(e, id, nullptr, nullptr),
            reinterpret_cast<EVP_PKEY*>(const_cast<char*>(id)));
  EXPECT_EQ(ENGINE_load_private_key(nullptr, id, nullptr, nullptr), nullptr);
  EXPECT_EQ(
      ENGINE_load_ssl_client_cert(e, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
      0);
  EXPECT_EQ(last_reason(), ENGINE_R_NO_LOAD_FUNCTION);
  ENGINE_finish(e);
  ENGINE_free(e);
}

}  // namespace

namespace {

using namespace tsrl::test::engine;

// Many tasks take and drop references, walk the list and query a table at once; the counts end
// where they started.
TEST_F(EngineTest, TasksShareTheListAndTheTables) {
  ENGINE* e = make_engine("shared");
  ENGINE_set_RAND(e, RAND_builtin_method());
  ASSERT_EQ(ENGINE_add(e), 1);
  ASSERT_EQ(ENGINE_register_RAND(e), 1);
  // The first query initialises the engine, and warm keeps that functional reference until the
  // end. The count therefore cannot fall to 0 while the tasks run, which is why init is expected
  // to have run just once.
  ENGINE* warm = ENGINE_get_default_RAND();  // the table holds its default from here on
  ASSERT_EQ(warm, e);
  ENGINE_load_builtin_engines();  // lookups by id load them; the list then holds two
  // Taken after the table and the list have settled, so that the references they and warm hold are
  // part of the baseline and only a leak or a surplus release by a task can change it.
  const int structs = struct_refs(e), functs = funct_refs(e);
  std::vector<std::thread> ts;
  // The tasks only count what goes wrong; the verdict is given after all of them have been joined.
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; t++)
    ts.emplace_back([&] {
      // The guard is declared before the task registers and lives to the end of the lambda, so it
      // covers the engine calls and the release of the task.
      tsrl::frame::DataBaseGuard guard(opener().data());
      opener().register_task();
      for (int i = 0; i < 200; i++) {
        ENGINE* f = ENGINE_by_id("shared");
        if (f != e || ENGINE_init(f) != 1) failures++;
        ENGINE* d = ENGINE_get_default_RAND();
        if (d != e) failures++;
        ENGINE_finish(d);
        // f carries two claims, the structural reference from the lookup and the functional one
        // from ENGINE_init, so it needs both a finish and a free. d came from the default query
        // and needs only its finish.
        ENGINE_finish(f);
        ENGINE_free(f);
        int n = 0;
        // The walk releases its own references by running to null. It must always see two engines,
        // as no task adds or removes one.
        for (ENGINE* it = ENGINE_get_first(); it != nullptr; it = ENGINE_get_next(it)) n++;
        if (n != 2) failures++;
      }
      opener().release_task();
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(struct_refs(e), structs);
  EXPECT_EQ(funct_refs(e), functs);
  EXPECT_EQ(counts().init, 1);
  // Released only after the counts have been compared, since the baseline includes this reference.
  ENGINE_finish(warm);
  ENGINE_free(e);
}

}  // namespace
