/*
 * Implements a BIO type that reports how it was called and answers as told. A test resets the
 * static state, fills in the script, creates a method with make_probe_method and makes BIOs from
 * it. Reads, writes, texts, controls and message calls are appended to the call list, while
 * creation and destruction go to a separate event list. All BIOs of the type share this state, so
 * the recorded BIO pointer is what tells their calls apart.
 */
#include "probe_method.h"

#include <algorithm>
#include <cstring>

namespace tsrl::test::bio {

ProbeScript Probe::script;
std::vector<ProbeCall> Probe::calls;
std::string Probe::written;
std::vector<std::string> Probe::events;

void Probe::reset() {
  script = ProbeScript{};
  calls.clear();
  written.clear();
  events.clear();
}

std::vector<std::string> Probe::ops() {
  std::vector<std::string> out;
  for (const ProbeCall& c : calls) out.push_back(c.op);
  return out;
}

namespace {

void record(const BIO* b, const char* op, size_t len = 0, int cmd = 0, const void* ptr = nullptr) {
  Probe::calls.push_back(ProbeCall{op, len, cmd, ptr, b, 0});
}

// Handed-out bytes are removed from the script, so repeated reads walk through read_data and yield
// 0 once it is used up.
size_t hand_out(char* buf, size_t size) {
  const size_t n = std::min(size, Probe::script.read_data.size());
  std::memcpy(buf, Probe::script.read_data.data(), n);
  Probe::script.read_data.erase(0, n);
  return n;
}

int probe_read_ex(BIO* b, char* buf, size_t size, size_t* readbytes) {
  record(b, "read", size);
  const size_t n = hand_out(buf, size);
  *readbytes = Probe::script.read_claim != 0 ? Probe::script.read_claim : n;
  // A scripted result replaces only the return value; the bytes and the count have been delivered
  // already. This lets a test combine a failure with a count that is not zero.
  if (Probe::script.read_result != -99) return Probe::script.read_result;
  return n > 0 ? 1 : 0;
}

int probe_read(BIO* b, char* buf, int size) {
  record(b, "read", static_cast<size_t>(size));
  // At most 64 bytes are copied however large the size is, as callers may name a size beyond their
  // real buffer. The full size is still recorded.
  const size_t n = hand_out(buf, std::min<size_t>(static_cast<size_t>(size), 64));
  return Probe::script.read_result != -99 ? Probe::script.read_result : static_cast<int>(n);
}

int probe_write_ex(BIO* b, const char* data, size_t size, size_t* written) {
  record(b, "write", size);
  if (Probe::script.write_result != -99) {
    *written = 0;
    // A scripted result skips the append, so Probe::written holds only data from calls that were
    // left to succeed.
    return Probe::script.write_result;
  }
  Probe::written.append(data, size);
  *written = size;
  return 1;
}

int probe_write(BIO* b, const char* data, int size) {
  record(b, "write", static_cast<size_t>(size));
  if (Probe::script.write_result != -99) return Probe::script.write_result;
  // Only a little is really consumed: the tests pass sizes far beyond their buffers.
  Probe::written.append(data, std::min<size_t>(static_cast<size_t>(size), 64));
  return size;
}

int probe_puts(BIO* b, const char* text) {
  record(b, "puts", std::strlen(text));
  if (Probe::script.puts_result != -99) return Probe::script.puts_result;
  Probe::written += text;
  return static_cast<int>(std::strlen(text));
}

int probe_gets(BIO* b, char* buf, int size) {
  record(b, "gets", static_cast<size_t>(size));
  if (Probe::script.gets_result != -99) return Probe::script.gets_result;
  const std::string& line = Probe::script.gets_line;
  std::memcpy(buf, line.c_str(), line.size() + 1);
  return static_cast<int>(line.size());
}

long probe_ctrl(BIO* b, int cmd, long num, void* ptr) {
  record(b, "ctrl", static_cast<size_t>(num), cmd, ptr);
  // The call was recorded first, so back() is this call's entry. The integer must be read before
  // the next step, which may overwrite the same memory with a pointer.
  if (Probe::script.ctrl_deref_int && ptr != nullptr)
    Probe::calls.back().deref = *static_cast<int*>(ptr);
  if (Probe::script.ctrl_store_ptr != nullptr && ptr != nullptr)
    *static_cast<void**>(ptr) = Probe::script.ctrl_store_ptr;
  return Probe::script.ctrl_result;
}

long probe_callback_ctrl(BIO* b, int cmd, BIO_info_cb* fp) {
  record(b, "callback_ctrl", 0, cmd, reinterpret_cast<const void*>(fp));
  return Probe::script.callback_ctrl_result;
}

int probe_create(BIO* b) {
  Probe::events.push_back("create");
  // Leaving this out lets a test see how a BIO behaves that was created but never marked as
  // initialised.
  if (Probe::script.create_sets_init) BIO_set_init(b, 1);
  return Probe::script.create_result;
}

int probe_destroy(BIO* b) {
  // The number is the BIO's data pointer as an integer, so a test that attached 7 finds "destroy
  // 7" and can check the order of destruction.
  Probe::events.push_back("destroy " +
                          std::to_string(reinterpret_cast<uintptr_t>(BIO_get_data(b))));
  return 1;
}

int probe_mmsg(BIO* b, const char* op, BIO_MSG* msg, size_t stride, size_t num, size_t* processed) {
  // The call record has no fields for these arguments, so num is kept as len and stride as cmd.
  record(b, op, num, static_cast<int>(stride), msg);
  *processed = Probe::script.mmsg_processed;
  return Probe::script.mmsg_result;
}
int probe_sendmmsg(BIO* b, BIO_MSG* msg, size_t stride, size_t num, uint64_t, size_t* processed) {
  return probe_mmsg(b, "sendmmsg", msg, stride, num, processed);
}
int probe_recvmmsg(BIO* b, BIO_MSG* msg, size_t stride, size_t num, uint64_t, size_t* processed) {
  return probe_mmsg(b, "recvmmsg", msg, stride, num, processed);
}

}  // namespace

BIO_METHOD* make_probe_method(int type, const char* name, bool int_ops) {
  BIO_METHOD* m = BIO_meth_new(type, name);
  if (m == nullptr) return nullptr;
  // Only one pair of read and write slots is filled, so the other form of call has to pass through
  // the library's adapters.
  if (int_ops) {
    BIO_meth_set_read(m, probe_read);
    BIO_meth_set_write(m, probe_write);
  } else {
    BIO_meth_set_read_ex(m, probe_read_ex);
    BIO_meth_set_write_ex(m, probe_write_ex);
  }
  BIO_meth_set_puts(m, probe_puts);
  BIO_meth_set_gets(m, probe_gets);
  BIO_meth_set_ctrl(m, probe_ctrl);
  BIO_meth_set_callback_ctrl(m, probe_callback_ctrl);
  BIO_meth_set_create(m, probe_create);
  BIO_meth_set_destroy(m, probe_destroy);
  BIO_meth_set_sendmmsg(m, probe_sendmmsg);
  BIO_meth_set_recvmmsg(m, probe_recvmmsg);
  return m;
}

}  // namespace tsrl::test::bio
