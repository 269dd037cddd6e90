// The image's lifecycle: initialisation, openers with private data, delayed expunge and the
// failure paths of initialisation and opening.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "host/fake.h"
#include "host/loader.h"
#include "internal/frame.h"
#include "internal/runtime.h"
#include "internal/task_table.h"
#include "tessrel/crypto.h"

namespace {

using tsrl::frame::LibraryBase;

// The cast holds only while the Library node sits at the very start of LibraryBase, and only for
// nodes this image made: the master, an opener's base or an extension base.
LibraryBase* as_base(host::Library* lib) { return reinterpret_cast<LibraryBase*>(lib); }

// The pointer that DataBaseGuard takes. A direct library call made under a guard works on the data
// of that opener, which is how one test can look at several openers in turn.
std::byte* data_of(host::Library* lib) {
  return static_cast<std::byte*>(host::Image::main_interface(lib)->data);
}

class Lifecycle : public ::testing::Test {
 protected:
  // Takes back injected failures and changed versions even when an ASSERT ended the test early, so
  // that no setting reaches the next test.
  void TearDown() override { host::fake::reset(); }

  // Returns null after recording the reason when loading fails. ASSERT cannot stand in a function
  // that returns a value, so a test that goes on to use the image checks the pointer itself.
  std::unique_ptr<host::Image> load() {
    std::string why;
    auto img = host::Image::load(nullptr, &why);
    EXPECT_TRUE(img) << why;
    return img;
  }
};

// Serves as a marker: the tests set it as the hook and compare its address with what is read back.
// It forwards to operator new and keeps no count.
void* counting_malloc(size_t n, const char*, int) { return ::operator new(n); }

// What the system libraries hold for every image of the process; another suite of the same
// process may keep its own image loaded, so the tests compare against what held before.
struct SystemHold {
  // The initialisers run when an object is created, so the place of the declaration decides the
  // moment measured; a bare SystemHold{} inside an expectation means "now".
  int dos_opens = host::fake::open_count("dos.library");
  int elf_opens = host::fake::open_count("elf.library");
  int dos_refs = host::fake::interface_refs("dos.library");
  int elf_refs = host::fake::interface_refs("elf.library");
  int elf_handles = host::fake::live_elf_handles();
  bool operator==(const SystemHold&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SystemHold. A failed comparison then prints the counts instead of raw bytes.
void PrintTo(const SystemHold& h, std::ostream* os) {
  *os << "dos " << h.dos_opens << "/" << h.dos_refs << ", elf " << h.elf_opens << "/" << h.elf_refs
      << ", elf handles " << h.elf_handles;
}

TEST_F(Lifecycle, MasterNodeCarriesTheLibraryIdentity) {
  auto img = load();
  ASSERT_TRUE(img);
  host::Library* m = img->master();
  EXPECT_STREQ(m->name, "varkel_v340.library");
  EXPECT_EQ(m->version, 5);
  EXPECT_EQ(m->revision, 18);
  // Compared with the mask itself because both bits must be set: flags of 0x2 would give 2, which
  // is true as a condition but not equal to 6.
  EXPECT_EQ(m->flags & 0x6, 0x6);
  EXPECT_STREQ(m->id_string, "varkel_v340.library 5.18 (23.10.2024) os4 version\r\n");
  EXPECT_STREQ(img->resident()->name, "varkel_v340.library");
  EXPECT_EQ(img->resident()->version, 5);
  EXPECT_EQ(as_base(m)->master, as_base(m));
  EXPECT_EQ(as_base(m)->task_table->size, 7u);
  EXPECT_NE(img->expunge(), nullptr);
}

TEST_F(Lifecycle, OpenersGetIdsAndPrivateState) {
  auto img = load();
  host::Library* a = img->open();
  host::Library* b = img->open();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(as_base(a)->opener_id, 1u);
  EXPECT_EQ(as_base(b)->opener_id, 2u);
  EXPECT_EQ(img->master()->open_cnt, 2);
  EXPECT_NE(data_of(a), data_of(b));

  // A hook set through one opener is not seen through the other.
  {
    // The guards live in blocks of their own, so that the data of one opener is given up before
    // that of the next is selected.
    tsrl::frame::DataBaseGuard guard(data_of(a));
    EXPECT_EQ(CRYPTO_set_mem_functions(counting_malloc, nullptr, nullptr), 1);
  }
  CRYPTO_malloc_fn seen = nullptr;
  {
    tsrl::frame::DataBaseGuard guard(data_of(b));
    CRYPTO_get_mem_functions(&seen, nullptr, nullptr);
    EXPECT_EQ(seen, &CRYPTO_malloc);
    void* p = CRYPTO_malloc(10, __FILE__, __LINE__);  // closes customisation for b only
    CRYPTO_free(p, __FILE__, __LINE__);
    // The allocation just above has closed customisation for b, so the setter refuses with 0,
    // while a still holds the hook set before.
    EXPECT_EQ(CRYPTO_set_mem_functions(counting_malloc, nullptr, nullptr), 0);
  }
  {
    tsrl::frame::DataBaseGuard guard(data_of(a));
    CRYPTO_get_mem_functions(&seen, nullptr, nullptr);
    EXPECT_EQ(seen, &counting_malloc);
  }

  // A third opening after a close starts from the template's values again.
  EXPECT_EQ(img->close(b), nullptr);
  host::Library* c = img->open();
  ASSERT_TRUE(c);
  // Ids are not handed out again: with 1 and 2 used and 2 closed, the next opener gets 3.
  EXPECT_EQ(as_base(c)->opener_id, 3u);
  {
    tsrl::frame::DataBaseGuard guard(data_of(c));
    CRYPTO_get_mem_functions(&seen, nullptr, nullptr);
    EXPECT_EQ(seen, &CRYPTO_malloc);
    EXPECT_EQ(CRYPTO_set_mem_functions(counting_malloc, nullptr, nullptr), 1);
  }
  img->close(a);
  img->close(c);
  EXPECT_EQ(img->master()->open_cnt, 0);
  EXPECT_NE(img->expunge(), nullptr);
}

TEST_F(Lifecycle, ExpungeWhileOpenIsDelayedUntilTheLastClose) {
  // Declared before the load, so that the last line compares the state after unloading with the
  // state before the image existed.
  const SystemHold before;
  auto img = load();
  host::Library* a = img->open();
  host::Library* b = img->open();
  ASSERT_TRUE(a && b);
  // Null means that nothing may be unloaded yet. With two openers the request is only noted in the
  // flag, and the close that brings the count to zero carries it out.
  EXPECT_EQ(img->expunge(), nullptr);
  EXPECT_TRUE(img->master()->flags & host::kLibFlagDelayedExpunge);
  EXPECT_EQ(img->close(a), nullptr);  // another opener lives: the flag stays
  EXPECT_TRUE(img->master()->flags & host::kLibFlagDelayedExpunge);
  EXPECT_NE(img->close(b), nullptr);  // the last close returns the segment list
  EXPECT_TRUE(img->expunged());
  EXPECT_EQ(SystemHold{}, before);
}

TEST_F(Lifecycle, OpeningClearsAPendingExpunge) {
  auto img = load();
  host::Library* a = img->open();
  EXPECT_EQ(img->expunge(), nullptr);
  // This opening withdraws the request made while a was alone. Both closes therefore return null,
  // the image stays loaded with no openers, and it takes a new expunge to unload it.
  host::Library* b = img->open();
  EXPECT_FALSE(img->master()->flags & host::kLibFlagDelayedExpunge);
  EXPECT_EQ(img->close(a), nullptr);
  EXPECT_EQ(img->close(b), nullptr);
  EXPECT_FALSE(img->expunged());
  EXPECT_NE(img->expunge(), nullptr);
}

TEST_F(Lifecycle, ExpungeWithoutOpenersUnloadsAtOnce) {
  // Taken before the load and compared as differences, since other images of the process may hold
  // mutexes and bases of their own.
  int mutexes = host::fake::live_mutexes();
  int bases = host::fake::live_created_libraries();
  auto img = load();
  EXPECT_NE(img->expunge(), nullptr);
  EXPECT_TRUE(img->expunged());
  EXPECT_EQ(host::fake::live_mutexes(), mutexes);
  EXPECT_EQ(host::fake::live_created_libraries(), bases);
}

TEST_F(Lifecycle, ReadOnlyCopyOptionFollowsTheElfVersion) {
  struct Case {
    uint16_t version, revision;
    bool read_only_copy;
  };
  // The limit is 53.35, with the version deciding before the revision: 54.0 passes although 0 is
  // below 35, and 52.99 does not although 99 is above it.
  for (Case c : {Case{53, 34, false}, Case{53, 35, true}, Case{54, 0, true}, Case{52, 99, false}}) {
    // Has to come before the load, which is when the image opens its ELF handle and picks the
    // option.
    host::fake::set_library_version("elf.library", c.version, c.revision);
    auto img = load();
    ASSERT_TRUE(img);
    EXPECT_EQ(host::fake::last_elf_open_read_only_copy(), c.read_only_copy)
        << c.version << "." << c.revision;
    img->expunge();
  }
}

TEST_F(Lifecycle, FailedInitialisationLeavesNothingBehind) {
  struct Case {
    const char* what;
    void (*inject)();
  };
  // The number given to a fail function is how many requests still succeed. With 0 the base's
  // mutex fails; with 1 that one is made and the task table's mutex fails, so the rows reach one
  // step after another.
  const Case cases[] = {
      {"no dos.library", [] { host::fake::set_library_available("dos.library", false); }},
      {"no dos interface", [] { host::fake::set_interface_available("dos.library", false); }},
      {"no base mutex", [] { host::fake::fail_mutex_after(0); }},
      {"no elf.library", [] { host::fake::set_library_available("elf.library", false); }},
      {"no elf interface", [] { host::fake::set_interface_available("elf.library", false); }},
      {"no task mutex", [] { host::fake::fail_mutex_after(1); }},
      {"no task table", [] { host::fake::fail_shared_alloc_after(0); }},
      {"no task slots", [] { host::fake::fail_shared_alloc_after(1); }},
  };
  for (const Case& c : cases) {
    int mutexes = host::fake::live_mutexes();
    int bases = host::fake::live_created_libraries();
    const SystemHold before;
    c.inject();
    std::string why;
    auto img = host::Image::load(nullptr, &why);
    EXPECT_FALSE(img) << c.what;
    // Taken before the reset, which installs the system stand-ins afresh.
    const SystemHold after;
    host::fake::reset();
    EXPECT_EQ(after, before) << c.what;
    EXPECT_EQ(host::fake::live_mutexes(), mutexes) << c.what;
    EXPECT_EQ(host::fake::live_created_libraries(), bases) << c.what;
  }
}

TEST_F(Lifecycle, FailedOpeningLeavesTheMasterAsBefore) {
  struct Case {
    const char* what;
    void (*inject)();
  };
  // The counters start afresh with the opening under test, as the image is already loaded: mutex 0
  // is the new base's, 1 the runtime's and 2 the run-once one, and created library 1 is the
  // extension base.
  const Case cases[] = {
      {"no base", [] { host::fake::fail_create_library_after(0); }},
      {"no base mutex", [] { host::fake::fail_mutex_after(0); }},
      {"no extension base", [] { host::fake::fail_create_library_after(1); }},
      {"no data copy", [] { host::fake::fail_elf_copy_after(0); }},
      {"no pool", [] { host::fake::fail_pool_create_after(0); }},
      {"no runtime mutex", [] { host::fake::fail_mutex_after(1); }},
      {"no run-once mutex", [] { host::fake::fail_mutex_after(2); }},
      {"no intuition.library",
       [] { host::fake::set_library_available("intuition.library", false); }},
      {"no utility.library", [] { host::fake::set_library_available("utility.library", false); }},
      {"no utility interface",
       [] { host::fake::set_interface_available("utility.library", false); }},
  };
  auto img = load();
  ASSERT_TRUE(img);
  // Stays open through all the rows, so a failed opening is undone next to a living opener whose
  // records and libraries must not be touched.
  host::Library* keep = img->open();
  ASSERT_TRUE(keep);
  for (const Case& c : cases) {
    int mutexes = host::fake::live_mutexes();
    int bases = host::fake::live_created_libraries();
    int pools = host::fake::live_pools();
    uint16_t opens = img->master()->open_cnt;
    uint32_t records = as_base(img->master())->task_table->count;
    c.inject();
    EXPECT_EQ(img->open(), nullptr) << c.what;
    host::fake::reset();
    EXPECT_EQ(img->master()->open_cnt, opens) << c.what;
    EXPECT_EQ(as_base(img->master())->task_table->count, records) << c.what;
    EXPECT_EQ(host::fake::live_mutexes(), mutexes) << c.what;
    EXPECT_EQ(host::fake::live_created_libraries(), bases) << c.what;
    EXPECT_EQ(host::fake::live_pools(), pools) << c.what;
    // The single open of each library belongs to keep; the failed opening must not leave another
    // behind.
    EXPECT_EQ(host::fake::open_count("intuition.library"), 1) << c.what;
    EXPECT_EQ(host::fake::open_count("utility.library"), 1) << c.what;
    EXPECT_EQ(host::fake::open_count("locale.library"), 1) << c.what;
  }
  img->close(keep);
  EXPECT_NE(img->expunge(), nullptr);
}

TEST_F(Lifecycle, LocalTimeOffsetComesFromTimezoneThenLocale) {
  struct Case {
    const char* what;
    std::optional<int32_t> timezone, locale;
    bool locale_library;
    int32_t expected;
  };
  // The timezone wins over the locale, and its sign is kept. In the last row a timezone of 30 is
  // set, yet the result is 0, because locale.library cannot be opened.
  const Case cases[] = {
      {"timezone", -60, 120, true, -60},
      {"locale without timezone", std::nullopt, 120, true, 120},
      {"neither", std::nullopt, std::nullopt, true, 0},
      {"no locale.library", 30, 120, false, 0},
  };
  auto img = load();
  for (const Case& c : cases) {
    // The sources are set before the opening, and the offset is read before the reset at the end
    // of the round takes them back.
    host::fake::set_timezone_offset(c.timezone);
    host::fake::set_locale_offset(c.locale);
    host::fake::set_library_available("locale.library", c.locale_library);
    host::Library* a = img->open();
    ASSERT_TRUE(a) << c.what;
    {
      tsrl::frame::DataBaseGuard guard(data_of(a));
      EXPECT_EQ(tsrl::cmt::utc_offset(), c.expected) << c.what;
    }
    img->close(a);
    host::fake::reset();
    EXPECT_EQ(host::fake::open_count("timezone.library"), 0) << c.what;
    EXPECT_EQ(host::fake::open_count("locale.library"), 0) << c.what;
  }
  img->expunge();
}

TEST_F(Lifecycle, ExtensionBaseLeadsToTheOpenersMainInterface) {
  auto img = load();
  host::Library* a = img->open();
  ASSERT_TRUE(a);
  LibraryBase* ext = as_base(a)->ext_base;
  ASSERT_TRUE(ext);
  // The extension base keeps a pointer to the opener's main interface in a slot of its own, so
  // code that holds only the extension can reach the right opener.
  EXPECT_EQ(*host::exec_main_interface_slot(&ext->node), host::Image::main_interface(a));
  img->close(a);
  img->expunge();
}

}  // namespace
