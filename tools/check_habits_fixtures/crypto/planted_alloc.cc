// Allocations outside the library's allocator, and names that only contain "new".
#include <new>
#include <string>  // planted: string
#include <string_view>
#include <vector>  // planted: vector

struct Item {
  int v;
};

int* make_one() { return new int(1); }                    // planted: new
void* place(void* where) { return new (where) Item{2}; }  // planted: new

int count() {
  std::vector<int> v;  // planted: vector
  try {                // planted: try
    v.push_back(1);
  } catch (...) {
    return -1;
  }
  return static_cast<int>(v.size());
}

// A constructor's name, a deleted copy and an operator's name are no new-expressions.
struct NoCopy {
  NoCopy(const NoCopy&) = delete;
  void* operator new(unsigned long) = delete;
};
void* bio() { return BIO_new(BIO_s_mem()); }
const char* text() { return "new"; }

// Text through the host's allocator; a view allocates nothing.
unsigned long joined(const char* a) {
  std::string s(a);  // planted: string
  const std::string_view v(a);
  return s.size() + v.size();
}
