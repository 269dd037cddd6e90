// The native-or-68k call bridge. A target that is not native code is entered through one of 14
// 68k snippets, one per argument count: each pushes the first n of d0-d7/a0-a4 so that argument 1
// lies lowest, calls the target through a5, releases the stack and returns.
#include <array>
#include <cstdint>

#include "host/exec.h"
#include "host/utility.h"
#include "internal/bridge.h"
#include "internal/frame.h"

namespace tsrl::bridge {
namespace {

using Snippet = std::array<uint8_t, 12>;

constexpr Snippet make_snippet(unsigned n) {
  Snippet s{};
  if (n == 0) {
    s[0] = 0x4E;  // JMP (a5)
    s[1] = 0xD5;
    return s;
  }
  const uint16_t mask = static_cast<uint16_t>(0xFFFF0000u >> n);  // the n top bits
  size_t i = 0;
  auto put = [&s, &i](uint16_t w) {
    s[i++] = static_cast<uint8_t>(w >> 8);
    s[i++] = static_cast<uint8_t>(w);
  };
  put(0x48E7);  // MOVEM.L list,-(sp)
  put(mask);
  put(0x4E95);  // JSR (a5)
  if (n == 1) {
    put(0x588F);  // ADDQ.L #4,sp
  } else if (n == 2) {
    put(0x508F);  // ADDQ.L #8,sp
  } else {
    put(0xDEFC);  // ADDA.W #4n,sp
    put(static_cast<uint16_t>(4 * n));
  }
  put(0x4E75);  // RTS
  return s;
}

constexpr auto kSnippets = [] {
  std::array<Snippet, 14> t{};
  for (unsigned n = 0; n < t.size(); ++n) t[n] = make_snippet(n);
  return t;
}();

static_assert(kSnippets[13][2] == 0xFF && kSnippets[13][3] == 0xF8);
static_assert(kSnippets[13][6] == 0xDE && kSnippets[13][9] == 0x34);

constexpr uint32_t kRegisterTag = 0x80000001u;

}  // namespace

bool is_native_code(const void* fn) noexcept { return host::exec_is_native(frame::iexec(), fn); }

uintptr_t emulate_68k_call(unsigned n, const void* fn, const uintptr_t* args) noexcept {
  if (n >= kSnippets.size()) return 0;
  // The call site's words become a tag list {register tag, argument}... ended by 0, chained
  // behind the stack-call flag and the target in a5.
  host::TagItem regs[14];
  for (unsigned i = 0; i < n; ++i) regs[i] = {kRegisterTag + i, args[i]};
  regs[n] = {host::kTagDone, 0};
  const host::TagItem head[] = {
      {host::kEmuStackCall, 1},
      {host::kEmuRegA5, reinterpret_cast<uintptr_t>(fn)},
      {host::kTagMore, reinterpret_cast<uintptr_t>(regs)},
  };
  return host::exec_emulate(frame::iexec(), kSnippets[n].data(), head);
}

}  // namespace tsrl::bridge
