/*
 * Builds the process-wide host state on first use and fills its library map from a fixed table of
 * names and versions. Code that needs the state goes through state(), and find_library looks a
 * name up in the same map, giving null for an unknown one without taking the lock itself.
 */
#include "state.h"

#include <cstring>

namespace host::detail {
namespace {

struct SystemDefault {
  const char* name;
  uint16_t version;
  uint16_t revision;
};

constexpr SystemDefault kSystemLibraries[] = {
    {"exec.library", 53, 92},     {"dos.library", 53, 158},    {"elf.library", 53, 35},
    {"intuition.library", 54, 6}, {"utility.library", 53, 12}, {"locale.library", 53, 7},
    {"timezone.library", 53, 9},  {"requester.class", 53, 20},
};

}  // namespace

State& state() {
  // The system lives as long as the process.
  static State* s = [] {
    auto* st = new State;
    // The new state is passed in because calling state() from here would re-enter the unfinished
    // static initialisation.
    install_system_libraries(*st);
    return st;
  }();
  return *s;
}

SystemLibrary* find_library(const std::string& name) {
  auto& libs = state().libraries;
  auto it = libs.find(name);
  return it == libs.end() ? nullptr : it->second.get();
}

void install_system_libraries(State& s) {
  for (const auto& d : kSystemLibraries) {
    auto& slot = s.libraries[d.name];
    // An entry that already exists is refilled in place, so the address of its node survives a
    // second installation.
    if (!slot) slot = std::make_unique<SystemLibrary>();
    SystemLibrary& lib = *slot;
    lib.name = d.name;
    lib.node = Library{};
    lib.node.type = kNodeLibrary;
    // Borrows the buffer of lib.name, which therefore has to be assigned first and left unchanged
    // afterwards.
    lib.node.name = lib.name.c_str();
    lib.node.version = d.version;
    lib.node.revision = d.revision;
    lib.main = Interface{};
    lib.main.library = &lib.node;
    lib.main.version = 1;
    lib.main.name = "main";
    lib.available = true;
    lib.iface_available = true;
  }
}

}  // namespace host::detail
