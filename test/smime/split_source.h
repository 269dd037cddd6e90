// A source stream that hands its data out in pieces, as a socket or a filter may: every read or
// line read stops at the split point and takes at most `chunk` bytes.
#pragma once

#include <cstddef>
#include <string>

#include "tessrel/bio.h"

namespace tsrl::test {

class SplitSource {
 public:
  SplitSource(std::string data, size_t split, size_t chunk = SIZE_MAX);
  ~SplitSource();
  SplitSource(const SplitSource&) = delete;
  SplitSource& operator=(const SplitSource&) = delete;
  BIO* bio() const { return bio_; }

 private:
  static int read(BIO* b, char* out, int len);
  static int gets(BIO* b, char* out, int size);
  static long ctrl(BIO* b, int cmd, long num, void* ptr);
  // The most the next call may take: up to the split point, at most one chunk.
  size_t room(size_t want) const;

  std::string data_;
  size_t split_, chunk_, pos_ = 0;
  BIO_METHOD* meth_;
  BIO* bio_;
};

}  // namespace tsrl::test
