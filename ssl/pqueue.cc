// The DTLS priority queue: items sorted by their 8-byte big-endian priority.
#include "ssl/pqueue.h"

#include <cstring>

#include "internal/mem.h"

namespace {

// Keeps a singly linked list in ascending priority order, so peek and pop take the smallest at the
// head while insert and find walk from there. Comparing big-endian bytes with memcmp gives numeric
// order: 00 ff sorts before 01 00. Items are linked in, not copied, and freeing an item leaves its
// data to the caller.
int compare(const unsigned char* a, const unsigned char* b) { return std::memcmp(a, b, 8); }

}  // namespace

pqueue* pqueue_new() { return static_cast<pqueue*>(TSRL_zalloc(sizeof(pqueue))); }

void pqueue_free(pqueue* pq) { TSRL_free(pq); }

pitem* pitem_new(const unsigned char* prio64be, void* data) {
  auto* item = static_cast<pitem*>(TSRL_malloc(sizeof(pitem)));
  if (item == nullptr) return nullptr;
  std::memcpy(item->priority, prio64be, sizeof(item->priority));
  item->data = data;
  item->next = nullptr;
  return item;
}

void pitem_free(pitem* item) { TSRL_free(item); }

pitem* pqueue_insert(pqueue* pq, pitem* item) {
  // link addresses the pointer to rewrite, the head or some next field, so the front needs no
  // special case. With 1 and 3 queued, 2 stops at the pointer to 3.
  pitem** link = &pq->items;
  for (; *link != nullptr; link = &(*link)->next) {
    const int c = compare((*link)->priority, item->priority);
    if (c == 0) return nullptr;
    if (c > 0) break;
  }
  item->next = *link;
  *link = item;
  return item;
}

pitem* pqueue_peek(pqueue* pq) { return pq->items; }

pitem* pqueue_pop(pqueue* pq) {
  pitem* item = pq->items;
  if (item != nullptr) pq->items = item->next;
  return item;
}

pitem* pqueue_find(pqueue* pq, const unsigned char* prio64be) {
  for (pitem* it = pq->items; it != nullptr; it = it->next)
    if (compare(it->priority, prio64be) == 0) return it;
  return nullptr;
}

piterator pqueue_iterator(pqueue* pq) { return pq->items; }

pitem* pqueue_next(piterator* iter) {
  pitem* item = *iter;
  if (item != nullptr) *iter = item->next;
  return item;
}

size_t pqueue_size(pqueue* pq) {
  size_t n = 0;
  for (const pitem* it = pq->items; it != nullptr; it = it->next) ++n;
  return n;
}
