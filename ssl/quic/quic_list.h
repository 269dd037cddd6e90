// Doubly linked lists of records that carry their own links, with head, tail and count: the
// datagram entries and the RX record layer's packet entries. A list type has members head,
// tail and num; the record's link members are named by the template arguments.
#pragma once

#include <cstddef>

namespace tsrl::quic {

template <auto Prev, auto Next, typename L, typename T>
void list_insert_tail(L* l, T* e) {
  e->*Prev = l->tail;
  e->*Next = nullptr;
  if (l->tail != nullptr)
    l->tail->*Next = e;
  else
    l->head = e;
  l->tail = e;
  ++l->num;
}

template <auto Prev, auto Next, typename L, typename T>
void list_insert_head(L* l, T* e) {
  e->*Prev = nullptr;
  e->*Next = l->head;
  if (l->head != nullptr)
    l->head->*Prev = e;
  else
    l->tail = e;
  l->head = e;
  ++l->num;
}

// Puts e after `after`, or at the head when `after` is null.
template <auto Prev, auto Next, typename L, typename T>
void list_insert_after(L* l, T* after, T* e) {
  if (after == nullptr) {
    list_insert_head<Prev, Next>(l, e);
    return;
  }
  e->*Prev = after;
  e->*Next = after->*Next;
  if (after->*Next != nullptr)
    (after->*Next)->*Prev = e;
  else
    l->tail = e;
  after->*Next = e;
  ++l->num;
}

template <auto Prev, auto Next, typename L, typename T>
void list_remove(L* l, T* e) {
  if (e->*Prev != nullptr)
    (e->*Prev)->*Next = e->*Next;
  else
    l->head = e->*Next;
  if (e->*Next != nullptr)
    (e->*Next)->*Prev = e->*Prev;
  else
    l->tail = e->*Prev;
  e->*Prev = nullptr;
  e->*Next = nullptr;
  --l->num;
}

}  // namespace tsrl::quic
