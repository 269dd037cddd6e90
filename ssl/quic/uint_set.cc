// Range sets: insertion joins a range with the items it overlaps or fills a gap next to, removal
// trims and splits, and both walk from the tail where QUIC does most of its work.
#include "ssl/quic/uint_set.h"

#include <algorithm>

#include "internal/mem.h"

namespace {

UINT_SET_ITEM* new_item(uint64_t start, uint64_t end) {
  auto* x = static_cast<UINT_SET_ITEM*>(TSRL_zalloc(sizeof(UINT_SET_ITEM)));
  if (x != nullptr) x->range = {start, end};
  return x;
}

void link_after(UINT_SET* s, UINT_SET_ITEM* at, UINT_SET_ITEM* x) {
  x->prev = at;
  x->next = at != nullptr ? at->next : s->head;
  if (x->next != nullptr) {
    x->next->prev = x;
  } else {
    s->tail = x;
  }
  if (at != nullptr) {
    at->next = x;
  } else {
    s->head = x;
  }
  ++s->num_items;
}

void unlink_free(UINT_SET* s, UINT_SET_ITEM* x) {
  if (x->prev != nullptr) {
    x->prev->next = x->next;
  } else {
    s->head = x->next;
  }
  if (x->next != nullptr) {
    x->next->prev = x->prev;
  } else {
    s->tail = x->prev;
  }
  --s->num_items;
  TSRL_free(x);
}

bool overlaps(const UINT_RANGE& a, uint64_t start, uint64_t end) {
  return a.start <= end && start <= a.end;
}

// z now starts right after p: one item covers both.
void join_with_prev(UINT_SET* s, UINT_SET_ITEM* z) {
  UINT_SET_ITEM* p = z->prev;
  if (p != nullptr && p->range.end + 1 == z->range.start) {
    z->range.start = p->range.start;
    unlink_free(s, p);
  }
}

}  // namespace

void tsrl_uint_set_init(UINT_SET* s) { *s = UINT_SET{}; }

void tsrl_uint_set_destroy(UINT_SET* s) {
  while (s->head != nullptr) unlink_free(s, s->head);
}

int tsrl_uint_set_insert(UINT_SET* s, const UINT_RANGE* range) {
  const uint64_t start = range->start, end = range->end;
  if (start > end) return 0;
  if (s->tail == nullptr) {
    UINT_SET_ITEM* x = new_item(start, end);
    if (x == nullptr) return 0;
    link_after(s, nullptr, x);
    return 1;
  }
  UINT_SET_ITEM* tail = s->tail;
  if (start > tail->range.end) {
    // The tail's end is below start, so the sum cannot wrap.
    if (start == tail->range.end + 1) {
      tail->range.end = end;
      return 1;
    }
    UINT_SET_ITEM* x = new_item(start, end);
    if (x == nullptr) return 0;
    link_after(s, tail, x);
    return 1;
  }
  if (start <= s->head->range.start && end >= tail->range.end) {
    while (s->head->next != nullptr) unlink_free(s, s->head->next);
    s->head->range = {start, end};
    return 1;
  }
  // A range below the head is found at once instead of by a walk over the whole list.
  UINT_SET_ITEM* z = end < s->head->range.start ? s->head : tail;
  for (; z != nullptr; z = z->prev) {
    UINT_SET_ITEM* p = z->prev;
    if (z->range.start <= start && end <= z->range.end) return 1;
    if (overlaps(z->range, start, end)) {
      z->range.end = std::max(end, z->range.end);
      UINT_SET_ITEM* first = z;
      while (first->prev != nullptr && overlaps(first->prev->range, start, end))
        first = first->prev;
      z->range.start = std::min(start, first->range.start);
      const UINT_SET_ITEM* const keep = first->prev;
      while (z->prev != keep) unlink_free(s, z->prev);
      // A neighbour the grown item now touches is joined too: two touching items would make the
      // ACK frame built from the set carry a gap of -1.
      join_with_prev(s, z);
      if (z->next != nullptr && z->range.end + 1 == z->next->range.start) {
        z->range.end = z->next->range.end;
        unlink_free(s, z->next);
      }
      return 1;
    }
    if (end < z->range.start && (p == nullptr || start > p->range.end)) {
      if (z->range.start == end + 1) {
        z->range.start = start;
        join_with_prev(s, z);
      } else if (p != nullptr && p->range.end + 1 == start) {
        p->range.end = end;
        // z starts above end + 1 here, so the two stay apart.
      } else {
        UINT_SET_ITEM* x = new_item(start, end);
        if (x == nullptr) return 0;
        link_after(s, p, x);
      }
      return 1;
    }
  }
  return 1;
}

int tsrl_uint_set_remove(UINT_SET* s, const UINT_RANGE* range) {
  const uint64_t start = range->start, end = range->end;
  if (start > end) return 0;
  for (UINT_SET_ITEM* z = s->tail; z != nullptr;) {
    UINT_SET_ITEM* p = z->prev;
    if (start > z->range.end) break;
    if (start <= z->range.start) {
      if (end >= z->range.end) {
        unlink_free(s, z);
      } else if (end >= z->range.start) {
        z->range.start = end + 1;
      }
      z = p;
      continue;
    }
    if (end >= z->range.end) {
      z->range.end = start - 1;
      break;
    }
    // Strictly inside z: allocate the upper part first, so that a failure changes nothing.
    UINT_SET_ITEM* x = new_item(end + 1, z->range.end);
    if (x == nullptr) return 0;
    z->range.end = start - 1;
    link_after(s, z, x);
    break;
  }
  return 1;
}

int tsrl_uint_set_query(const UINT_SET* s, uint64_t v) {
  for (const UINT_SET_ITEM* z = s->tail; z != nullptr; z = z->prev) {
    if (z->range.end < v) return 0;
    if (z->range.start <= v) return 1;
  }
  return 0;
}
