// The two 68k function tables: their words and trap records, the bases they are attached to, and
// every entry reached through the emulator with the registers its list names, against a probe
// interface that records what each slot receives.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "entry_list.h"
#include "host/exec.h"
#include "host/fake.h"
#include "internal/m68k_entry.h"
#include "internal/task_record.h"
#include "probe.h"
#include "support/opener_fixture.h"

namespace {

using m68k_test::entries;
using m68k_test::Entry;
using tsrl::m68k::TrapRecord;

constexpr const void* kEnd = nullptr;
const void* end_word() { return reinterpret_cast<const void*>(~uintptr_t{0}); }

template <typename Table>
void check_records(const Table& t, size_t entries_n, size_t records_n) {
  EXPECT_EQ(t.words[entries_n], end_word());
  // The records follow the end word directly, one after the other, each at an even address.
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&t.words[entries_n + 1]),
            reinterpret_cast<const unsigned char*>(&t.records[0]));
  EXPECT_EQ(sizeof(TrapRecord), 6 + sizeof(void*));
  int aligned_routines = 0;
  for (size_t k = 0; k < records_n; ++k) {
    const auto* r = reinterpret_cast<const unsigned char*>(&t.records[k]);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(r) % 2, 0u) << k;
    const unsigned char want[6] = {0x4E, 0xF8, 0x00, 0x00, 0x00, 0x04};
    ASSERT_EQ(std::memcmp(r, want, sizeof want), 0) << "record " << k;
    host::TrapRoutine fn;
    std::memcpy(&fn, r + 6, sizeof fn);
    EXPECT_NE(fn, nullptr);
    const bool aligned = reinterpret_cast<uintptr_t>(r + 6) % 4 == 0;
    aligned_routines += aligned;
    if (k > 0) {  // every second routine address is not 4-byte aligned
      const bool before = reinterpret_cast<uintptr_t>(r + 6 - sizeof(TrapRecord)) % 4 == 0;
      ASSERT_NE(aligned, before) << k;
    }
  }
  EXPECT_EQ(aligned_routines, static_cast<int>(records_n / 2));
}

host::TrapRoutine routine_of(const void* record) {
  host::TrapRoutine fn;
  std::memcpy(&fn, static_cast<const unsigned char*>(record) + 6, sizeof fn);
  return fn;
}

TEST(M68kTables, WordsRecordsAndEndWords) {
  const auto& t1 = tsrl::m68k::table1;
  const auto& t2 = tsrl::m68k::table2;
  check_records(t1, 5461, tsrl::m68k::kTable1Records);
  check_records(t2, 1325, tsrl::m68k::kTable2Records);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(t2.words[i], kEnd);
  // Table 2's records lie in reverse entry order: entry 1324 first, entry 4 last.
  for (int e = 4; e < 1325; ++e) ASSERT_EQ(t2.words[e], &t2.records[1324 - e]) << e;
  std::set<const void*> distinct1(std::begin(t1.words), std::end(t1.words) - 1);
  EXPECT_EQ(distinct1.size(), 4845u);
  std::set<const void*> distinct2(std::begin(t2.words) + 4, std::end(t2.words) - 1);
  EXPECT_EQ(distinct2.size(), 1321u);
}

TEST(M68kTables, EntryListAndSharedRecords) {
  const auto& t1 = tsrl::m68k::table1;
  int removed = 0, per_table[3] = {};
  const void* shared = nullptr;
  for (const Entry& e : entries()) {
    ++per_table[e.table];
    if (e.kind != "removed") continue;
    ASSERT_EQ(e.table, 1);
    ++removed;
    if (!shared) shared = t1.words[e.entry];
    EXPECT_EQ(t1.words[e.entry], shared) << e.entry;
  }
  EXPECT_EQ(per_table[1], 5461);
  EXPECT_EQ(per_table[2], 1325);
  EXPECT_EQ(removed, 617);
  // Entries 2 and 3 have records and routines of their own, apart from the removed entries'.
  EXPECT_NE(t1.words[2], t1.words[3]);
  EXPECT_NE(routine_of(t1.words[2]), routine_of(t1.words[3]));
  EXPECT_NE(routine_of(t1.words[2]), routine_of(shared));
  EXPECT_NE(routine_of(t1.words[3]), routine_of(shared));
}

// The entry-to-slot walk: every slot from 4 on but the nine without an entry takes the next
// entry, table 1 up to entry 5460, then table 2 from entry 4.
TEST(M68kTables, EntriesFollowTheSlotWalk) {
  const std::set<int> no_entry = {6, 8, 351, 353, 681, 3908, 5142, 5667, 5965};
  int table = 1, entry = 4;
  size_t i = 0;
  const auto& all = entries();
  for (int slot = 4; slot <= 6790; ++slot) {
    if (no_entry.count(slot)) continue;
    while (i < all.size() && all[i].slot < 0) ++i;
    ASSERT_LT(i, all.size());
    EXPECT_EQ(all[i].slot, slot);
    EXPECT_EQ(all[i].table, table);
    EXPECT_EQ(all[i].entry, entry);
    ++i;
    if (++entry > 5460 && table == 1) table = 2, entry = 4;
  }
  struct Fixed {
    int slot, table, entry;
  };
  for (auto [slot, t, e] :
       {Fixed{5, 1, 5}, Fixed{7, 1, 6}, Fixed{3907, 1, 3902}, Fixed{3909, 1, 3903},
        Fixed{5467, 1, 5460}, Fixed{5468, 2, 4}, Fixed{5666, 2, 202}, Fixed{5668, 2, 203},
        Fixed{5964, 2, 499}, Fixed{5966, 2, 500}, Fixed{6790, 2, 1324}}) {
    const Entry& got = m68k_test::entry_of_slot(slot);
    EXPECT_EQ(got.table, t) << slot;
    EXPECT_EQ(got.entry, e) << slot;
  }
  EXPECT_EQ(m68k_test::entry_of_slot(5467).kind, "removed");
}

// Every base carries the vectors of its table at -6(i+1): the master, an opener's base and the
// opener's extension base.
void expect_vectors(const host::Library* base, const void* const* words, int n) {
  for (int i = 0; i < n; ++i)
    ASSERT_EQ(host::fake::vector_68k_target(base, m68k_test::offset_of(i)), words[i]) << i;
  EXPECT_EQ(host::fake::vector_68k_target(base, m68k_test::offset_of(n)), nullptr);
}

TEST(M68kTables, BasesCarryTheirTables) {
  host::Library* master = tsrl::test::image().master();
  expect_vectors(master, tsrl::m68k::table1.words, 5461);
  EXPECT_EQ(m68k_test::offset_of(5460), -32766);
  tsrl::test::Opener opener;
  expect_vectors(opener.base(), tsrl::m68k::table1.words, 5461);
  host::Library* ext = nullptr;
  const host::TagItem tags[] = {{tsrl::frame::kTagOutExtBase, reinterpret_cast<uintptr_t>(&ext)},
                                {host::kTagDone, 0}};
  ASSERT_EQ(opener.register_task(tags), 0u);
  ASSERT_NE(ext, nullptr);
  expect_vectors(ext, tsrl::m68k::table2.words, 1325);
  EXPECT_EQ(opener.release_task(), 0u);
}

// A base whose main interface is the probe interface, with one of the tables.
class ProbeBase {
 public:
  explicit ProbeBase(const void* const* table) {
    const host::TagItem tags[] = {
        {host::kCreateDataSize, 2 * sizeof(host::Library)},
        {host::kCreateInterfaces, reinterpret_cast<uintptr_t>(kInterfaces)},
        {host::kCreateVector68k, reinterpret_cast<uintptr_t>(table)},
        {host::kTagDone, 0}};
    base_ = host::exec_create_library(host::exec_interface(), tags);
    main_ = *host::exec_main_interface_slot(base_);
  }
  ~ProbeBase() { host::exec_delete_library(host::exec_interface(), base_); }
  host::Library* base() const { return base_; }
  host::Interface* main() const { return main_; }

 private:
  static constexpr host::InterfaceSpec kMain = {"main", 1, m68k_test::probe_vectors};
  static constexpr const host::InterfaceSpec* kInterfaces[] = {&kMain, nullptr};
  host::Library* base_;
  host::Interface* main_;
};

// Register contents that tell every register, its low byte and low half apart, with the sign
// bit set and, on a wider host, a high half of their own.
host::fake::Regs68k pattern() {
  host::fake::Regs68k r{};
  for (unsigned i = 0; i < 8; ++i) {
    uintptr_t high = 0;
    if constexpr (sizeof(uintptr_t) == 8)
      high = static_cast<uintptr_t>(uint64_t{0x5A00u + i} << 32);
    r.d[i] = high | (0x80u + i) << 24 | (0x10u + i) << 16 | (0xA0u + i) << 8 | (0xF0u + i);
  }
  for (unsigned i = 0; i < 6; ++i) {
    uintptr_t high = 0;
    if constexpr (sizeof(uintptr_t) == 8)
      high = static_cast<uintptr_t>(uint64_t{0x6B00u + i} << 32);
    r.a[i] = high | (0x90u + i) << 24 | (0x20u + i) << 16 | (0xB0u + i) << 8 | (0xC0u + i);
  }
  return r;
}

uintptr_t reg(const host::fake::Regs68k& r, const std::string& name) {
  const int n = name[1] - '0';
  return name[0] == 'd' ? r.d[n] : r.a[n];
}

// What a parameter of this kind receives from a register item.
uint64_t expected(const std::string& item, const m68k_test::ProbeArg& a,
                  const host::fake::Regs68k& r, std::string* why) {
  const auto colon = item.find(':');
  if (colon != std::string::npos) {
    const uint64_t v = uint64_t{static_cast<uint32_t>(reg(r, item.substr(0, 2)))} << 32 |
                       static_cast<uint32_t>(reg(r, item.substr(colon + 1, 2)));
    const bool dbl = item.ends_with("double");
    if ((a.kind == 'f') != dbl || a.size != 8) *why = "a pair for a parameter of another kind";
    return v;
  }
  const uintptr_t w = reg(r, item.substr(0, 2));
  if (a.kind == 'p') {
    if (item.size() != 2) *why = "part of a register for an address";
    return w;
  }
  if (a.kind != 'i') *why = "a word for a double";
  uint64_t low = static_cast<uint32_t>(w);
  if (item.ends_with(".b")) low &= 0xFF;
  if (item.ends_with(".w")) low &= 0xFFFF;
  uint64_t v = a.is_signed && item.size() == 2
                   ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(low)))
                   : low;
  if (a.size < 8) {
    const uint64_t mask = (uint64_t{1} << (8 * a.size)) - 1;
    v &= mask;
    if (a.is_signed && (v >> (8 * a.size - 1)) & 1) v |= ~mask;
  }
  return v;
}

// The kinds of the rule for what a probe received.
std::string kinds_of(const std::vector<m68k_test::ProbeArg>& args, const std::vector<bool>& wide) {
  std::string k;
  for (size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    if (a.kind == 'p')
      k += 'p';
    else if (a.kind == 'f')
      k += 'f';
    else if (wide[i])
      k += 'q';
    else if (a.size == 1)
      k += 'b';
    else if (a.size == 2)
      k += 'h';
    else
      k += 'i';
  }
  return k;
}

void check_entry(const Entry& e, host::Library* base, host::Interface* main) {
  const host::fake::Regs68k regs = pattern();
  m68k_test::last_probe() = {};
  const uintptr_t d0 = m68k_test::call(base, e, regs);
  const m68k_test::ProbeCall& got = m68k_test::last_probe();
  if (!m68k_test::probe_vectors[e.slot]) {
    // A slot the image does not fill yet: its entry answers 0 and calls nothing.
    EXPECT_EQ(got.slot, -1) << "slot " << e.slot;
    EXPECT_EQ(d0, 0u) << "slot " << e.slot;
    return;
  }
  ASSERT_EQ(got.slot, e.slot) << "entry " << e.table << "/" << e.entry;
  EXPECT_EQ(got.self, main);
  std::vector<std::string> items = e.regs;
  if (e.kind.starts_with("rule")) {
    // On the platform every 8-byte integer is a 64-bit one; a wider host's long is a word.
    std::vector<bool> wide;
    for (const auto& a : got.args)
      wide.push_back(a.kind == 'i' && a.size == 8 && sizeof(long) == 4);
    items = m68k_test::rule(kinds_of(got.args, wide));
  }
  ASSERT_EQ(items.size(), got.args.size()) << "slot " << e.slot;
  for (size_t i = 0; i < items.size(); ++i) {
    std::string why;
    const uint64_t want = expected(items[i], got.args[i], regs, &why);
    EXPECT_TRUE(why.empty()) << "slot " << e.slot << " item " << items[i] << ": " << why;
    EXPECT_EQ(got.args[i].bits, want) << "slot " << e.slot << " item " << i << " " << items[i];
  }
  const auto& r = got.result;
  if (e.kind.ends_with("64")) {
    EXPECT_EQ(static_cast<uint32_t>(d0), static_cast<uint32_t>(r.bits >> 32)) << e.slot;
  } else if (r.kind == 'p') {
    EXPECT_EQ(d0, static_cast<uintptr_t>(r.bits)) << e.slot;
  } else if (r.kind == 'v') {
    EXPECT_EQ(d0, 0u) << e.slot;
  } else {
    EXPECT_EQ(static_cast<uint32_t>(d0), static_cast<uint32_t>(r.bits)) << e.slot;
  }
}

TEST(M68kEntries, EveryEntryReachesItsSlotWithItsRegisters) {
  ProbeBase one(tsrl::m68k::table1.words);
  ProbeBase two(tsrl::m68k::table2.words);
  int trampolines = 0;
  for (const Entry& e : entries()) {
    const bool removed = e.kind == "removed";
    if (!removed && !e.kind.starts_with("rule") && !e.kind.starts_with("list")) continue;
    const ProbeBase& b = e.table == 1 ? one : two;
    if (removed) {  // answers 0 whatever the registers hold, and calls no slot
      m68k_test::last_probe() = {};
      EXPECT_EQ(m68k_test::call(b.base(), e, pattern()), 0u);
      EXPECT_EQ(m68k_test::last_probe().slot, -1);
      continue;
    }
    ++trampolines;
    check_entry(e, b.base(), b.main());
  }
  EXPECT_EQ(trampolines, 4838 + 1321);
}

// The examples of the register rule and of the lists, as written out.
TEST(M68kEntries, RegisterRuleExamples) {
  using V = std::vector<std::string>;
  EXPECT_EQ(m68k_test::rule("piip"), (V{"a0", "d0", "d1", "a1"}));                // BIO_ctrl
  EXPECT_EQ(m68k_test::rule("ipippp"), (V{"d0", "a0", "d1", "a1", "a2", "a3"}));  // RSA_sign
  EXPECT_EQ(m68k_test::rule("pppppppp"), (V{"a0", "a1", "a2", "a3", "d0", "d1", "d2", "d3"}));
  EXPECT_EQ(m68k_test::rule("ppppppppppppp").back(), "a4");
  EXPECT_EQ(m68k_test::rule("pif"), (V{"a0", "d2", "d0:d1 double"}));
  EXPECT_EQ(m68k_test::entry_of_slot(261).regs,
            (V{"a0", "a1", "d0", "a2", "d1", "d2", "d3.b", "a3"}));
  EXPECT_EQ(m68k_test::entry_of_slot(1350).regs, (V{"a0", "d2", "d0:d1 double"}));
  EXPECT_EQ(m68k_test::entry_of_slot(4157).regs, (V{"d0:d1", "a0"}));
  EXPECT_EQ(m68k_test::entry_of_slot(4369).regs,
            (V{"a0", "a1", "d0", "a2", "d2:d3", "d4:d5", "d6:d7"}));
  EXPECT_EQ(m68k_test::entry_of_slot(4354).regs.back(), "a4");
}

}  // namespace
