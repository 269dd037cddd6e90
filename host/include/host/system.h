// Core record types of the host system: tag lists, library nodes, interfaces and resident tags.
// These are the host's own definitions, shaped after what the library frame expects of the
// platform; field widths follow the host (pointers and tag data are pointer-sized).
#pragma once

#include <cstdint>

namespace host {

struct TagItem {
  uint32_t tag;
  uintptr_t data;
};

inline constexpr uint32_t kTagDone = 0;    // ends a tag list
inline constexpr uint32_t kTagIgnore = 1;  // item is skipped
inline constexpr uint32_t kTagMore = 2;    // data is the next tag list
inline constexpr uint32_t kTagSkip = 3;    // skip this item and the next data items
inline constexpr uint32_t kTagUser = 0x80000000u;

// Node types and library flags as the frame uses them.
inline constexpr uint8_t kNodeLibrary = 9;
inline constexpr uint8_t kLibFlagChanged = 0x2;
inline constexpr uint8_t kLibFlagSumUsed = 0x4;
inline constexpr uint8_t kLibFlagDelayedExpunge = 0x8;

struct Library {
  uint8_t type;
  int8_t pri;
  const char* name;
  uint8_t flags;
  uint16_t neg_size;
  uint16_t pos_size;
  uint16_t version;
  uint16_t revision;
  const char* id_string;
  uint32_t sum;
  uint16_t open_cnt;
};

// A slot of an interface's function table; called after casting to the slot's own type.
using Vector = void (*)();
// Marks the end of a vector table (-1 as a word). A macro, so that tables using it stay
// statically initialised.
#define HOST_VECTOR_END reinterpret_cast<::host::Vector>(~uintptr_t{0})

struct Interface {
  Library* library;
  uint32_t ref_count;
  uint32_t version;
  const char* name;
  void* data;  // environment pointer: what the interface's owner wants its calls to see
  const Vector* vectors;
  uint32_t num_vectors;
};

// One entry of a library's interface list (creation tag kCreateInterfaces): a null-terminated
// array of pointers to these.
struct InterfaceSpec {
  const char* name;
  uint32_t version;
  const Vector* vectors;  // ends with kVectorEnd
};

inline constexpr uint16_t kResidentMatchWord = 0x4AFC;
inline constexpr uint8_t kResidentAutoInit = 0x80;
inline constexpr uint8_t kResidentNative = 0x20;

struct Resident {
  uint16_t match_word;
  const Resident* match_tag;  // points at the tag itself
  const void* end_skip;
  uint8_t flags;
  uint8_t version;
  uint8_t type;
  int8_t pri;
  const char* name;
  const char* id_string;
  const void* init;  // with kResidentAutoInit: the creation tags
};

// Creation tags of exec's library-creation call.
inline constexpr uint32_t kCreateDataSize = kTagUser + 1;    // size of the library base record
inline constexpr uint32_t kCreateInitFunc = kTagUser + 2;    // LibInitFn
inline constexpr uint32_t kCreateInterfaces = kTagUser + 3;  // const InterfaceSpec* const*
inline constexpr uint32_t kCreateVector68k = kTagUser + 4;   // the base's 68k function table
inline constexpr uint32_t kCreateNoLegacyIFace = kTagUser + 5;

// What the system keeps just past the positive part of a created base (at the base plus its
// positive size): the base's interface pointers. On the platform the manager lies at byte 4 and
// the main interface at byte 32.
struct LibraryTail {
  void* reserved0;
  Interface* manager;  // "__library"
  void* reserved1[6];
  Interface* main;  // "main"
};

// The 68k side. A 68k function table (creation tag kCreateVector68k) is an array of words, each
// the address of a trap record or null, ended by the all-ones word; entry i becomes the six-byte
// jump vector at offset -6(i+1) from the base. A trap record: the trap instruction bytes 4E F8
// 00 00, the big-endian trap type (4: the routine's result goes to d0) and the routine's address
// in the build's own order, packed; the routine gets the emulated register block.
inline constexpr uint16_t kTrapType68k = 4;
// The register block: d0-d7 then a0-a7, each a big-endian word as wide as an address of the
// build (32 bits on the platform), so that an address register can hold any of the host's.
inline constexpr unsigned kRegs68k = 16;
inline constexpr unsigned kRegA6 = 14;
using TrapRoutine = uintptr_t (*)(const unsigned char* regs);

struct Interface;
using LibInitFn = Library* (*)(Library* base, void* seglist, Interface* iexec);

}  // namespace host
