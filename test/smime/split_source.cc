/*
 * Serves a string through a custom BIO whose callbacks find this object again by the BIO's data
 * pointer. Each read or gets asks room how many bytes may go out, copies them from pos_ and moves
 * pos_ on. The BIO points back at this object, so it must not be used after the SplitSource is
 * gone.
 */
#include "split_source.h"

#include <algorithm>
#include <cstring>

namespace tsrl::test {

SplitSource::SplitSource(std::string data, size_t split, size_t chunk)
    : data_(std::move(data)), split_(split), chunk_(chunk) {
  meth_ = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "split source");
  BIO_meth_set_read(meth_, read);
  BIO_meth_set_gets(meth_, gets);
  BIO_meth_set_ctrl(meth_, ctrl);
  bio_ = BIO_new(meth_);
  BIO_set_data(bio_, this);
  BIO_set_init(bio_, 1);
}

SplitSource::~SplitSource() {
  BIO_free(bio_);
  BIO_meth_free(meth_);
}

size_t SplitSource::room(size_t want) const {
  size_t n = std::min({want, chunk_, data_.size() - pos_});
  // With split 5 and pos_ 3 at most 2 bytes go out; at pos_ 5 the limit no longer applies.
  if (pos_ < split_) n = std::min(n, split_ - pos_);
  return n;
}

int SplitSource::read(BIO* b, char* out, int len) {
  auto* s = static_cast<SplitSource*>(BIO_get_data(b));
  const size_t n = s->room(static_cast<size_t>(len));
  std::memcpy(out, s->data_.data() + s->pos_, n);
  s->pos_ += n;
  return static_cast<int>(n);
}

int SplitSource::gets(BIO* b, char* out, int size) {
  auto* s = static_cast<SplitSource*>(BIO_get_data(b));
  size_t n = s->room(static_cast<size_t>(size - 1));
  const size_t nl = s->data_.find('\n', s->pos_);
  // The + 1 hands out the newline too.
  if (nl != std::string::npos) n = std::min(n, nl + 1 - s->pos_);
  std::memcpy(out, s->data_.data() + s->pos_, n);
  out[n] = '\0';
  s->pos_ += n;
  return static_cast<int>(n);
}

long SplitSource::ctrl(BIO* b, int cmd, long, void*) {
  auto* s = static_cast<SplitSource*>(BIO_get_data(b));
  if (cmd == BIO_CTRL_EOF) return s->pos_ == s->data_.size();
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

}  // namespace tsrl::test
