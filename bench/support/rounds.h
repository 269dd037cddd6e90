// Alternating timed rounds of ours and a peer, and the spread of the figures they give. Each
// round times both sides, ours first in even rounds and the peer first in odd ones, so that a
// change in the machine's load falls on both sides of the round's ratio.
#pragma once

#include <algorithm>
#include <vector>

namespace tsrl::bench {

struct Spread {
  double median = 0, lo = 0, hi = 0;
};

inline Spread spread(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return {v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2, v.front(), v.back()};
}

struct Rounds {
  std::vector<double> ours, peer, ratio;
};

// time_ours and time_peer each time one side's share of a round and return its figure (seconds
// or nanoseconds, the same unit for both).
template <typename Ours, typename Peer>
Rounds alternate(int rounds, Ours&& time_ours, Peer&& time_peer) {
  Rounds r;
  for (int i = 0; i < rounds; ++i) {
    double a, b;
    if (i % 2 == 0) {
      a = time_ours();
      b = time_peer();
    } else {
      b = time_peer();
      a = time_ours();
    }
    r.ours.push_back(a);
    r.peer.push_back(b);
    r.ratio.push_back(a / b);
  }
  return r;
}

}  // namespace tsrl::bench
