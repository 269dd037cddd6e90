/*
 * Provides a BIO whose reads and writes follow a Script attached as its data pointer. Each call
 * looks up that script, records the request and consumes the next entry of the matching queue. The
 * BIO does not own the script, so the script has to outlive the calls made on it, and the
 * ScriptBio holding the method should outlive its BIOs.
 */
#include "script_bio.h"

#include <algorithm>
#include <cstring>

namespace tsrl::test::bio {
namespace {

Script* script_of(BIO* b) { return static_cast<Script*>(BIO_get_data(b)); }

int script_read(BIO* b, char* buf, int size) {
  Script* s = script_of(b);
  s->read_calls.push_back(static_cast<size_t>(size));
  // Retry bits from an earlier call are cleared first, so that they describe this call alone.
  BIO_clear_flags(b, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  if (s->input.empty()) {
    if (s->at_end < 0) BIO_set_flags(b, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
    return s->at_end;
  }
  size_t n = std::min(static_cast<size_t>(size), s->input.size());
  if (!s->read_chunks.empty()) {
    // With 10 bytes of input, a read of 8 and a chunk of 3, only 3 are handed out. A read on empty
    // input returns earlier and uses up no chunk.
    n = std::min(n, s->read_chunks.front());
    s->read_chunks.pop_front();
  }
  std::memcpy(buf, s->input.data(), n);
  s->input.erase(0, n);
  return static_cast<int>(n);
}

int script_write(BIO* b, const char* data, int size) {
  Script* s = script_of(b);
  s->write_calls.push_back(static_cast<size_t>(size));
  BIO_clear_flags(b, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  int take = size;
  if (!s->write_takes.empty()) {
    // A scripted -1 wins the minimum against any size and so leads to the retry branch below.
    take = std::min(take, s->write_takes.front());
    s->write_takes.pop_front();
  }
  if (take < 0) {
    BIO_set_flags(b, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY);
    return -1;
  }
  s->output.append(data, static_cast<size_t>(take));
  return take;
}

int script_puts(BIO* b, const char* text) {
  return script_write(b, text, static_cast<int>(std::strlen(text)));
}

long script_ctrl(BIO* b, int cmd, long, void*) {
  Script* s = script_of(b);
  // A duplicate made by BIO_dup_chain has no script.
  if (s == nullptr) return cmd == BIO_CTRL_DUP;
  s->ctrls.push_back(cmd);
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      ++s->flushes;
      return 1;
    case BIO_CTRL_EOF:
      // Input that ends with a retry is not at its end, since more could still come.
      return s->input.empty() && s->at_end == 0;
    case BIO_CTRL_PENDING:
      return static_cast<long>(s->input.size());
    case BIO_CTRL_DUP:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

ScriptBio::ScriptBio() : method_(BIO_meth_new(0x04f0, "script")) {
  BIO_meth_set_read(method_, script_read);
  BIO_meth_set_write(method_, script_write);
  BIO_meth_set_puts(method_, script_puts);
  BIO_meth_set_ctrl(method_, script_ctrl);
}

ScriptBio::~ScriptBio() { BIO_meth_free(method_); }

BIO* ScriptBio::make(Script* s) {
  BIO* b = BIO_new(method_);
  if (b != nullptr) BIO_set_data(b, s);
  return b;
}

}  // namespace tsrl::test::bio
