// The small priority queue of the DTLS state: a list kept sorted by an 8-byte big-endian
// priority, with equal priorities refused. Its queues are short (one flight, a few early
// messages or held records), so a linear walk is enough.
#pragma once

#include <cstddef>

struct pitem {
  unsigned char priority[8];
  void* data;
  pitem* next;
};

using piterator = pitem*;

struct pqueue {
  pitem* items;
  int count;  // kept beside the list; the size is always counted by walking it
};

[[nodiscard]] pqueue* pqueue_new();
// Frees the queue only: its items must have been popped.
void pqueue_free(pqueue* pq);
[[nodiscard]] pitem* pitem_new(const unsigned char* prio64be, void* data);
void pitem_free(pitem* item);
// The item, or null when one of the same priority is queued (the caller keeps it then).
pitem* pqueue_insert(pqueue* pq, pitem* item);
pitem* pqueue_peek(pqueue* pq);
pitem* pqueue_pop(pqueue* pq);
pitem* pqueue_find(pqueue* pq, const unsigned char* prio64be);
piterator pqueue_iterator(pqueue* pq);
pitem* pqueue_next(piterator* iter);
size_t pqueue_size(pqueue* pq);
