/*
 * Parses the entry list and the slot names on first use, keeps them in static storage, and turns
 * argument values into 68k registers. A lookup by function name goes from name to slot to entry;
 * the caller then fills registers with place and hands both to call, which enters the vector at
 * the entry's offset on a library base. A failed lookup records a test failure but still returns
 * the first entry, so the list must not be empty.
 */
#include "entry_list.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace m68k_test {
namespace {

std::vector<Entry> load() {
  std::vector<Entry> out;
  std::ifstream in(TSRL_M68K_ENTRIES);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    Entry e;
    std::string slot;
    // Blank lines and lines holding just a comment fail here and are skipped.
    if (!(words >> e.table >> e.entry >> slot >> e.kind)) continue;
    e.slot = slot == "-" ? -1 : std::stoi(slot);
    for (std::string r; words >> r;) {
      // The file has "double" as a word of its own; joining it to the pair before it keeps "d0:d1
      // double" one item per parameter.
      if (r == "double")
        e.regs.back() += " double";
      else
        e.regs.push_back(r);
    }
    out.push_back(e);
  }
  return out;
}

std::map<std::string, int> names() {
  std::map<std::string, int> out;
  std::ifstream in(TSRL_SLOT_NAMES);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    int slot;
    std::string name;
    if (words >> slot >> name) out.emplace(name, slot);
  }
  return out;
}

}  // namespace

const std::vector<Entry>& entries() {
  static const std::vector<Entry> all = load();
  return all;
}

const Entry& entry_of_slot(int slot) {
  for (const Entry& e : entries())
    if (e.slot == slot) return e;
  ADD_FAILURE() << "no entry for slot " << slot;
  return entries().front();
}

const Entry& entry_of(const std::string& function) {
  static const std::map<std::string, int> slots = names();
  auto it = slots.find(function);
  if (it == slots.end()) {
    ADD_FAILURE() << "no slot named " << function;
    return entries().front();
  }
  return entry_of_slot(it->second);
}

uintptr_t call(host::Library* base, const Entry& e, const host::fake::Regs68k& regs) {
  return host::fake::call_68k_vector(base, offset_of(e.entry), regs);
}

std::vector<std::string> rule(const std::string& kinds) {
  std::vector<std::string> out;
  const bool has_double = kinds.find('f') != std::string::npos;
  // A double anywhere in the list reserves d0:d1, so "pif" puts its integer in d2.
  int a = 0, d = has_double ? 2 : 0;
  auto data = [&](const char* suffix) {
    // Past d7 the values spill into the next address register: thirteen addresses take a0-a3,
    // d0-d7, then a4.
    if (d < 8) return "d" + std::to_string(d++) + suffix;
    return "a" + std::to_string(a++) + suffix;
  };
  for (char k : kinds) {
    if (k == 'p') {
      out.push_back(a < 4 ? "a" + std::to_string(a++) : data(""));
    } else if (k == 'f') {
      out.push_back("d0:d1 double");
    } else if (k == 'q') {
      // Pairs start at an even register: with d at 1, d0 being taken, the pair is d2:d3 and d1
      // stays unused.
      d += d & 1;
      out.push_back("d" + std::to_string(d) + ":d" + std::to_string(d + 1));
      d += 2;
    } else {
      out.push_back(data(k == 'b' ? ".b" : k == 'h' ? ".w" : ""));
    }
  }
  return out;
}

host::fake::Regs68k place(const Entry& e, const std::vector<uint64_t>& words,
                          const std::string& kinds) {
  const std::vector<std::string> items = e.kind.starts_with("rule") ? rule(kinds) : e.regs;
  host::fake::Regs68k regs{};
  auto set = [&regs](const std::string& r, uintptr_t v) {
    const int n = r[1] - '0';
    (r[0] == 'd' ? regs.d[n] : regs.a[n]) = v;
  };
  EXPECT_EQ(items.size(), words.size()) << "entry " << e.entry;
  // Bounded by both sizes, since a failed EXPECT_EQ does not stop the function.
  for (size_t w = 0; w < items.size() && w < words.size(); ++w) {
    const std::string& item = items[w];
    const auto colon = item.find(':');
    if (colon != std::string::npos) {  // high word in the first register
      set(item.substr(0, 2), static_cast<uint32_t>(words[w] >> 32));
      set(item.substr(colon + 1, 2), static_cast<uint32_t>(words[w]));
    } else {
      set(item.substr(0, 2), static_cast<uintptr_t>(words[w]));
    }
  }
  return regs;
}

}  // namespace m68k_test
