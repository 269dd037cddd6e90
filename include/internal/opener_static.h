// Per-opener data. Every writable static of the library lives in one ELF section; the section as
// it stands after the master's initialisation is the template that each opening copies. Code
// reaches a static only through its wrapper, which adds the variable's offset in the section to
// the current data base: the block of the opener whose interface the running call came through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

namespace tsrl::frame {

// Bounds of the section, provided by the linker.
extern "C" std::byte __start_varkel_opener[] __attribute__((visibility("hidden")));
extern "C" std::byte __stop_varkel_opener[] __attribute__((visibility("hidden")));

// The current data base: the host's stand-in for the small-data base register.
extern constinit thread_local std::byte* current_data_base;

// The slot of the current data base. GCC's null-pointer sanitizer mistakes the address of a
// local-exec TLS variable for null, so a sanitizer build reaches the slot through a function
// compiled without that check.
#ifdef TSRL_SANITIZE_BUILD
std::byte** current_data_base_slot() noexcept;
#else
inline std::byte** current_data_base_slot() noexcept { return &current_data_base; }
#endif

inline std::byte* data_base() noexcept { return *current_data_base_slot(); }
inline std::byte* template_base() noexcept { return __start_varkel_opener; }
inline size_t data_size() noexcept {
  return static_cast<size_t>(__stop_varkel_opener - __start_varkel_opener);
}

// Makes a data block current for a scope and restores the caller's block on exit. Every exported
// entry and every test that calls functions directly holds one.
class DataBaseGuard {
 public:
  explicit DataBaseGuard(void* block) noexcept : saved_(data_base()) {
    *current_data_base_slot() = static_cast<std::byte*>(block);
  }
  ~DataBaseGuard() { *current_data_base_slot() = saved_; }
  DataBaseGuard(const DataBaseGuard&) = delete;
  DataBaseGuard& operator=(const DataBaseGuard&) = delete;

 private:
  std::byte* saved_;
};

template <typename T>
class OpenerStatic {
  static_assert(std::is_trivially_copyable_v<T>, "the data block is copied with one memcpy");

 public:
  constexpr OpenerStatic() = default;
  constexpr explicit OpenerStatic(T initial) : template_value_(initial) {}
  OpenerStatic(const OpenerStatic&) = delete;
  OpenerStatic& operator=(const OpenerStatic&) = delete;

  // The value in the current opener's block.
  T& get() const noexcept { return in(data_base()); }
  // The value in a given opener's block.
  T& in(std::byte* block) const noexcept {
    return *std::launder(reinterpret_cast<T*>(block + offset()));
  }
  T& operator*() const noexcept { return get(); }
  T* operator->() const noexcept { return &get(); }

 private:
  size_t offset() const noexcept {
    return reinterpret_cast<uintptr_t>(&template_value_) -
           reinterpret_cast<uintptr_t>(__start_varkel_opener);
  }
  T template_value_{};
};

}  // namespace tsrl::frame

// Declares a writable static of the library in the per-opener data block:
//   TSRL_OPENER_STATIC(int, g_counter, 0);   ...   ++*g_counter;
// The initial value must be a constant and must not point into the block.
#define TSRL_OPENER_STATIC(type, name, ...)                                                       \
  [[gnu::section("varkel_opener"), gnu::used]] constinit ::tsrl::frame::OpenerStatic<type> name { \
    __VA_ARGS__                                                                                   \
  }
