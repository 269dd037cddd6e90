// The control frame queue: three intrusive lists of items, the new one kept sorted so that the
// packetiser takes frames of a space in priority order; released items are kept for reuse.
#include "ssl/quic/quic_cfq.h"

#include "internal/bridge.h"
#include "internal/mem.h"

namespace {

constexpr uint32_t kKeepPriority = ~uint32_t{0};

void list_unlink(QUIC_CFQ_LIST* l, QUIC_CFQ_ITEM* n) {
  if (n->prev != nullptr)
    n->prev->next = n->next;
  else
    l->head = n->next;
  if (n->next != nullptr)
    n->next->prev = n->prev;
  else
    l->tail = n->prev;
  n->prev = n->next = nullptr;
}

void list_append(QUIC_CFQ_LIST* l, QUIC_CFQ_ITEM* n) {
  n->next = nullptr;
  n->prev = l->tail;
  if (l->tail != nullptr)
    l->tail->next = n;
  else
    l->head = n;
  l->tail = n;
}

void list_insert_before(QUIC_CFQ_LIST* l, QUIC_CFQ_ITEM* at, QUIC_CFQ_ITEM* n) {
  n->next = at;
  n->prev = at->prev;
  if (at->prev != nullptr)
    at->prev->next = n;
  else
    l->head = n;
  at->prev = n;
}

// Lower spaces first, then higher priorities; an item goes before every equal one.
bool sorts_before(const QUIC_CFQ_ITEM* a, const QUIC_CFQ_ITEM* n) {
  return a->pn_space < n->pn_space || (a->pn_space == n->pn_space && a->priority > n->priority);
}

bool same_run(const QUIC_CFQ_ITEM* a, const QUIC_CFQ_ITEM* b) {
  return a->pn_space == b->pn_space && a->priority == b->priority;
}

// Puts n in the place of the run head h in the chain of heads.
void group_replace(QUIC_CFQ* cfq, QUIC_CFQ_ITEM* h, QUIC_CFQ_ITEM* n) {
  n->grp_prev = h->grp_prev;
  n->grp_next = h->grp_next;
  if (n->grp_prev != nullptr)
    n->grp_prev->grp_next = n;
  else
    cfq->groups = n;
  if (n->grp_next != nullptr) n->grp_next->grp_prev = n;
  h->grp_prev = h->grp_next = nullptr;
}

// Inserts into the new list: before the head of its run when there is one, else before the
// head of the first run that sorts after it, as the head of a run of its own.
void insert_sorted(QUIC_CFQ* cfq, QUIC_CFQ_ITEM* n) {
  QUIC_CFQ_ITEM* prev_head = nullptr;
  QUIC_CFQ_ITEM* h = cfq->groups;
  while (h != nullptr && sorts_before(h, n)) {
    prev_head = h;
    h = h->grp_next;
  }
  if (h == nullptr)
    list_append(&cfq->new_list, n);
  else
    list_insert_before(&cfq->new_list, h, n);
  if (h != nullptr && same_run(h, n)) {
    group_replace(cfq, h, n);
    return;
  }
  n->grp_prev = prev_head;
  n->grp_next = h;
  if (prev_head != nullptr)
    prev_head->grp_next = n;
  else
    cfq->groups = n;
  if (h != nullptr) h->grp_prev = n;
}

// Takes n out of the new list; the next item of its run, if any, heads the run instead.
void unlink_new(QUIC_CFQ* cfq, QUIC_CFQ_ITEM* n) {
  const bool is_head = n->prev == nullptr || !same_run(n->prev, n);
  QUIC_CFQ_ITEM* const next = n->next;
  if (is_head) {
    if (next != nullptr && same_run(next, n)) {
      group_replace(cfq, n, next);
    } else {
      if (n->grp_prev != nullptr)
        n->grp_prev->grp_next = n->grp_next;
      else
        cfq->groups = n->grp_next;
      if (n->grp_next != nullptr) n->grp_next->grp_prev = n->grp_prev;
      n->grp_prev = n->grp_next = nullptr;
    }
  }
  list_unlink(&cfq->new_list, n);
}

// Hands the frame's bytes back to their owner, once.
void give_back(QUIC_CFQ_ITEM* item) {
  if (item->free_cb == nullptr) return;
  const QUIC_CFQ_FREE_CB cb = item->free_cb;
  unsigned char* const encoded = item->encoded;
  const size_t encoded_len = item->encoded_len;
  item->free_cb = nullptr;
  item->encoded = nullptr;
  item->encoded_len = 0;
  tsrl::bridge::call(cb, encoded, encoded_len, item->free_cb_arg);
}

void free_list(QUIC_CFQ_LIST* l) {
  QUIC_CFQ_ITEM* n = l->head;
  while (n != nullptr) {
    QUIC_CFQ_ITEM* const next = n->next;
    give_back(n);
    n->state = QUIC_CFQ_STATE_FREE;
    TSRL_free(n);
    n = next;
  }
  l->head = l->tail = nullptr;
}

}  // namespace

QUIC_CFQ* tsrl_quic_cfq_new() { return static_cast<QUIC_CFQ*>(TSRL_zalloc(sizeof(QUIC_CFQ))); }

void tsrl_quic_cfq_free(QUIC_CFQ* cfq) {
  if (cfq == nullptr) return;
  free_list(&cfq->new_list);
  free_list(&cfq->tx_list);
  free_list(&cfq->free_list);
  TSRL_free(cfq);
}

QUIC_CFQ_ITEM* tsrl_quic_cfq_add_frame(QUIC_CFQ* cfq, uint32_t priority, uint32_t pn_space,
                                       uint64_t frame_type, uint32_t flags, unsigned char* encoded,
                                       size_t encoded_len, QUIC_CFQ_FREE_CB free_cb,
                                       void* free_cb_arg) {
  QUIC_CFQ_ITEM* item = cfq->free_list.head;
  if (item == nullptr) {
    item = static_cast<QUIC_CFQ_ITEM*>(TSRL_zalloc(sizeof(QUIC_CFQ_ITEM)));
    if (item == nullptr) return nullptr;
    item->state = QUIC_CFQ_STATE_FREE;
    list_append(&cfq->free_list, item);
  }
  item->priority = priority;
  item->pn_space = pn_space;
  item->frame_type = frame_type;
  item->flags = flags;
  item->encoded = encoded;
  item->encoded_len = encoded_len;
  item->free_cb = free_cb;
  item->free_cb_arg = free_cb_arg;
  item->state = QUIC_CFQ_STATE_NEW;
  list_unlink(&cfq->free_list, item);
  insert_sorted(cfq, item);
  return item;
}

void tsrl_quic_cfq_mark_tx(QUIC_CFQ* cfq, QUIC_CFQ_ITEM* item) {
  if (item->state != QUIC_CFQ_STATE_NEW) return;
  unlink_new(cfq, item);
  list_append(&cfq->tx_list, item);
  item->state = QUIC_CFQ_STATE_TX;
}

void tsrl_quic_cfq_mark_lost(QUIC_CFQ* cfq, QUIC_CFQ_ITEM* item, uint32_t priority) {
  if (tsrl_quic_cfq_item_is_unreliable(item)) {
    tsrl_quic_cfq_release(cfq, item);
    return;
  }
  switch (item->state) {
    case QUIC_CFQ_STATE_NEW:
      if (priority != kKeepPriority && priority != item->priority) {
        unlink_new(cfq, item);
        item->priority = priority;
        insert_sorted(cfq, item);
      }
      break;
    case QUIC_CFQ_STATE_TX:
      if (priority != kKeepPriority) item->priority = priority;
      list_unlink(&cfq->tx_list, item);
      insert_sorted(cfq, item);
      item->state = QUIC_CFQ_STATE_NEW;
      break;
    default:
      break;
  }
}

void tsrl_quic_cfq_release(QUIC_CFQ* cfq, QUIC_CFQ_ITEM* item) {
  if (item->state == QUIC_CFQ_STATE_NEW)
    unlink_new(cfq, item);
  else if (item->state == QUIC_CFQ_STATE_TX)
    list_unlink(&cfq->tx_list, item);
  else
    return;
  list_append(&cfq->free_list, item);
  item->state = QUIC_CFQ_STATE_FREE;
  give_back(item);
}

const QUIC_CFQ_ITEM* tsrl_quic_cfq_get_priority_head(const QUIC_CFQ* cfq, uint32_t pn_space) {
  const QUIC_CFQ_ITEM* h = cfq->groups;
  while (h != nullptr && h->pn_space < pn_space) h = h->grp_next;
  return h != nullptr && h->pn_space == pn_space ? h : nullptr;
}

// The items of a space are contiguous in the new list; the other lists are walked.
const QUIC_CFQ_ITEM* tsrl_quic_cfq_item_get_priority_next(const QUIC_CFQ_ITEM* item,
                                                          uint32_t pn_space) {
  if (item == nullptr) return nullptr;
  const QUIC_CFQ_ITEM* n = item->next;
  if (item->state == QUIC_CFQ_STATE_NEW)
    return n != nullptr && n->pn_space == pn_space ? n : nullptr;
  while (n != nullptr && n->pn_space != pn_space) n = n->next;
  return n;
}

uint64_t tsrl_quic_cfq_item_get_frame_type(const QUIC_CFQ_ITEM* item) { return item->frame_type; }
const unsigned char* tsrl_quic_cfq_item_get_encoded(const QUIC_CFQ_ITEM* item) {
  return item->encoded;
}
size_t tsrl_quic_cfq_item_get_encoded_len(const QUIC_CFQ_ITEM* item) { return item->encoded_len; }
int tsrl_quic_cfq_item_get_state(const QUIC_CFQ_ITEM* item) { return item->state; }
uint32_t tsrl_quic_cfq_item_get_pn_space(const QUIC_CFQ_ITEM* item) { return item->pn_space; }
int tsrl_quic_cfq_item_is_unreliable(const QUIC_CFQ_ITEM* item) {
  return (item->flags & QUIC_CFQ_ITEM_FLAG_UNRELIABLE) != 0;
}
