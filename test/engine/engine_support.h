// Shared pieces of the engine suites: a fixture on a fresh opener (so every test starts with an
// empty engine list and ends with the library clean-up), the reasons on the error queue, and
// engines built by the tests with counting init and finish functions.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "internal/engine.h"
#include "support/opener_fixture.h"
#include "tessrel/engine.h"
#include "tessrel/err.h"

namespace tsrl::test::engine {

// Counters of the life-cycle functions of test engines, kept in an ex-data-free way: the engine
// is found by pointer.
struct Counts {
  int init = 0;
  int finish = 0;
  int destroy = 0;
  int init_result = 1;
  int finish_result = 1;
};

inline Counts& counts() {
  static Counts c;  // test-side state; the library holds none of it
  return c;
}

class EngineTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ERR_clear_error();
    counts() = Counts{};
  }
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  // Every entry of the queue, oldest first, as (library, reason) pairs; the queue is emptied.
  static std::vector<std::pair<int, int>> drain() {
    std::vector<std::pair<int, int>> out;
    while (unsigned long e = ERR_get_error()) out.emplace_back(ERR_GET_LIB(e), ERR_GET_REASON(e));
    return out;
  }
  static int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }
  static std::string last_data() {
    const char* data = nullptr;
    int flags = 0;
    ERR_peek_last_error_data(&data, &flags);
    return data != nullptr ? data : "";
  }
};

inline int count_init(ENGINE*) {
  counts().init++;
  return counts().init_result;
}
inline int count_finish(ENGINE*) {
  counts().finish++;
  return counts().finish_result;
}
inline int count_destroy(ENGINE*) {
  counts().destroy++;
  return 1;
}

// A new engine with an id and name and the counting life-cycle functions.
inline ENGINE* make_engine(const char* id, const char* name = "test engine") {
  ENGINE* e = ENGINE_new();
  if (e == nullptr) return nullptr;
  ENGINE_set_id(e, id);
  ENGINE_set_name(e, name);
  ENGINE_set_init_function(e, count_init);
  ENGINE_set_finish_function(e, count_finish);
  ENGINE_set_destroy_function(e, count_destroy);
  return e;
}

inline int struct_refs(const ENGINE* e) { return e->struct_ref; }
inline int funct_refs(const ENGINE* e) { return e->funct_ref; }

}  // namespace tsrl::test::engine
