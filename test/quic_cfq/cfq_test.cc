// The control frame queue: order by space and priority, the moves between new, transmitted and
// free, lost frames queued again and unreliable ones released, reuse of released items, free
// callbacks called exactly once, and seeded random runs checked against a model of the lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "host/fake.h"
#include "internal/runtime.h"
#include "ssl/quic/quic_cfq.h"
#include "support/opener_fixture.h"
#include "support/seed.h"

namespace {

constexpr uint32_t kKeep = ~uint32_t{0};

// One encoded frame: its bytes and how often the queue handed them back.
struct Frame {
  unsigned char bytes[4] = {};
  int frees = 0;
  bool wrong_args = false;
};

void on_free(unsigned char* buf, size_t len, void* arg) {
  auto* f = static_cast<Frame*>(arg);
  ++f->frees;
  if (buf != f->bytes || len != sizeof f->bytes) f->wrong_args = true;
}

struct FreeQueue {
  void operator()(QUIC_CFQ* q) const { tsrl_quic_cfq_free(q); }
};
using Queue = std::unique_ptr<QUIC_CFQ, FreeQueue>;

class Cfq : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    q_.reset(tsrl_quic_cfq_new());
    ASSERT_NE(q_, nullptr);
  }
  void TearDown() override {
    q_.reset();
    OpenerTest::TearDown();
  }
  size_t live() const { return host::fake::pool_live_blocks(tsrl::cmt::opener_pool()); }

  QUIC_CFQ_ITEM* add(Frame* f, uint32_t space, uint32_t priority, uint32_t flags = 0,
                     uint64_t type = 0x19) {
    QUIC_CFQ_ITEM* item = tsrl_quic_cfq_add_frame(q_.get(), priority, space, type, flags, f->bytes,
                                                  sizeof f->bytes, on_free, f);
    EXPECT_NE(item, nullptr);
    return item;
  }
  // The new items of one space, in the order the packetiser takes them.
  std::vector<const QUIC_CFQ_ITEM*> space_order(uint32_t space) const {
    std::vector<const QUIC_CFQ_ITEM*> v;
    for (const QUIC_CFQ_ITEM* i = tsrl_quic_cfq_get_priority_head(q_.get(), space); i != nullptr;
         i = tsrl_quic_cfq_item_get_priority_next(i, space))
      v.push_back(i);
    return v;
  }
  // A list head to tail, checking its links both ways.
  static std::vector<const QUIC_CFQ_ITEM*> list(const QUIC_CFQ_LIST& l) {
    std::vector<const QUIC_CFQ_ITEM*> v;
    const QUIC_CFQ_ITEM* prev = nullptr;
    for (const QUIC_CFQ_ITEM* i = l.head; i != nullptr; i = i->next) {
      EXPECT_EQ(i->prev, prev);
      prev = i;
      v.push_back(i);
    }
    EXPECT_EQ(l.tail, prev);
    return v;
  }

  // Declared before the queue: the queue hands the frames back when the fixture frees it.
  Frame f_[5];
  Frame path_response_, retire_cid_, again_;
  Queue q_;
};

TEST_F(Cfq, NewItemsGoBySpaceThenPriorityNewestFirst) {
  Frame* f = f_;
  QUIC_CFQ_ITEM* a = add(&f[0], 2, 1);
  QUIC_CFQ_ITEM* b = add(&f[1], 2, 5);
  QUIC_CFQ_ITEM* c = add(&f[2], 0, 0);
  QUIC_CFQ_ITEM* d = add(&f[3], 2, 5);
  using V = std::vector<const QUIC_CFQ_ITEM*>;
  EXPECT_EQ(list(q_->new_list), (V{c, d, b, a}));
  EXPECT_EQ(space_order(0), (V{c}));
  EXPECT_EQ(space_order(1), (V{}));
  EXPECT_EQ(space_order(2), (V{d, b, a}));
  EXPECT_EQ(tsrl_quic_cfq_item_get_priority_next(nullptr, 2), nullptr);
  EXPECT_EQ(tsrl_quic_cfq_item_get_state(a), QUIC_CFQ_STATE_NEW);
  EXPECT_EQ(tsrl_quic_cfq_item_get_pn_space(a), 2u);
  EXPECT_EQ(tsrl_quic_cfq_item_get_frame_type(a), 0x19u);
  EXPECT_EQ(tsrl_quic_cfq_item_get_encoded(a), f[0].bytes);
  EXPECT_EQ(tsrl_quic_cfq_item_get_encoded_len(a), sizeof f[0].bytes);
  EXPECT_EQ(tsrl_quic_cfq_item_is_unreliable(a), 0);
}

TEST_F(Cfq, ALostFrameComesBackAtItsSortedPlace) {
  Frame* f = f_;
  QUIC_CFQ_ITEM* a = add(&f[0], 2, 1);
  QUIC_CFQ_ITEM* b = add(&f[1], 2, 1);
  QUIC_CFQ_ITEM* c = add(&f[2], 2, 3);
  QUIC_CFQ_ITEM* d = add(&f[3], 2, 0);
  using V = std::vector<const QUIC_CFQ_ITEM*>;
  ASSERT_EQ(list(q_->new_list), (V{c, b, a, d}));
  tsrl_quic_cfq_mark_tx(q_.get(), a);
  tsrl_quic_cfq_mark_tx(q_.get(), c);
  EXPECT_EQ(tsrl_quic_cfq_item_get_state(a), QUIC_CFQ_STATE_TX);
  EXPECT_EQ(list(q_->tx_list), (V{a, c}));
  EXPECT_EQ(space_order(2), (V{b, d}));
  tsrl_quic_cfq_mark_tx(q_.get(), a);  // already sent: nothing
  EXPECT_EQ(list(q_->tx_list), (V{a, c}));
  tsrl_quic_cfq_mark_lost(q_.get(), a, kKeep);
  EXPECT_EQ(tsrl_quic_cfq_item_get_state(a), QUIC_CFQ_STATE_NEW);
  EXPECT_EQ(space_order(2), (V{a, b, d}));  // before b, which is older with the same priority
  tsrl_quic_cfq_mark_lost(q_.get(), c, 0);  // with a new priority
  EXPECT_EQ(c->priority, 0u);
  EXPECT_EQ(space_order(2), (V{a, b, c, d}));
  EXPECT_EQ(list(q_->tx_list), (V{}));
  // A frame still waiting can be moved by a new priority, and stays with the one it has.
  tsrl_quic_cfq_mark_lost(q_.get(), d, 7);
  EXPECT_EQ(space_order(2), (V{d, a, b, c}));
  tsrl_quic_cfq_mark_lost(q_.get(), b, kKeep);
  tsrl_quic_cfq_mark_lost(q_.get(), b, 1);
  EXPECT_EQ(space_order(2), (V{d, a, b, c}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f[i].frees, 0);
}

TEST_F(Cfq, ALostUnreliableFrameIsReleased) {
  Frame& path_response = path_response_;
  Frame& retire_cid = retire_cid_;
  QUIC_CFQ_ITEM* pr = add(&path_response, 2, 0, QUIC_CFQ_ITEM_FLAG_UNRELIABLE, 0x1b);
  QUIC_CFQ_ITEM* rc = add(&retire_cid, 2, 1, 0, 0x19);
  EXPECT_EQ(tsrl_quic_cfq_item_is_unreliable(pr), 1);
  tsrl_quic_cfq_mark_tx(q_.get(), pr);
  tsrl_quic_cfq_mark_tx(q_.get(), rc);
  tsrl_quic_cfq_mark_lost(q_.get(), pr, kKeep);
  tsrl_quic_cfq_mark_lost(q_.get(), rc, kKeep);
  EXPECT_EQ(tsrl_quic_cfq_item_get_state(pr), QUIC_CFQ_STATE_FREE);
  EXPECT_EQ(path_response.frees, 1);
  EXPECT_FALSE(path_response.wrong_args);
  EXPECT_EQ(tsrl_quic_cfq_item_get_encoded(pr), nullptr);
  EXPECT_EQ(tsrl_quic_cfq_item_get_encoded_len(pr), 0u);
  EXPECT_EQ(tsrl_quic_cfq_item_get_state(rc), QUIC_CFQ_STATE_NEW);
  EXPECT_EQ(retire_cid.frees, 0);
  using V = std::vector<const QUIC_CFQ_ITEM*>;
  EXPECT_EQ(space_order(2), (V{rc}));
  EXPECT_EQ(list(q_->free_list), (V{pr}));
  // Unreliable and still waiting: released as well.
  Frame& again = again_;
  QUIC_CFQ_ITEM* pr2 = add(&again, 2, 0, QUIC_CFQ_ITEM_FLAG_UNRELIABLE);
  tsrl_quic_cfq_mark_lost(q_.get(), pr2, kKeep);
  EXPECT_EQ(again.frees, 1);
  EXPECT_EQ(space_order(2), (V{rc}));
}

TEST_F(Cfq, ReleasingCallsTheFreeCallbackOnce) {
  Frame& sent = f_[0];
  Frame& waiting = f_[1];
  QUIC_CFQ_ITEM* s = add(&sent, 1, 0);
  QUIC_CFQ_ITEM* w = add(&waiting, 1, 0);
  tsrl_quic_cfq_mark_tx(q_.get(), s);
  tsrl_quic_cfq_release(q_.get(), s);
  tsrl_quic_cfq_release(q_.get(), w);
  EXPECT_EQ(sent.frees, 1);
  EXPECT_EQ(waiting.frees, 1);
  tsrl_quic_cfq_release(q_.get(), s);  // already free
  tsrl_quic_cfq_mark_lost(q_.get(), s, 3);
  tsrl_quic_cfq_mark_tx(q_.get(), w);
  EXPECT_EQ(tsrl_quic_cfq_item_get_state(s), QUIC_CFQ_STATE_FREE);
  EXPECT_EQ(tsrl_quic_cfq_item_get_state(w), QUIC_CFQ_STATE_FREE);
  EXPECT_EQ(sent.frees, 1);
  EXPECT_EQ(waiting.frees, 1);
  EXPECT_EQ(tsrl_quic_cfq_get_priority_head(q_.get(), 1), nullptr);
  EXPECT_FALSE(sent.wrong_args || waiting.wrong_args);
  // A frame without a callback is released all the same.
  unsigned char bytes[2] = {};
  QUIC_CFQ_ITEM* n =
      tsrl_quic_cfq_add_frame(q_.get(), 0, 0, 0x1b, 0, bytes, sizeof bytes, nullptr, nullptr);
  ASSERT_NE(n, nullptr);
  tsrl_quic_cfq_release(q_.get(), n);
  EXPECT_EQ(tsrl_quic_cfq_item_get_state(n), QUIC_CFQ_STATE_FREE);
}

TEST_F(Cfq, ReleasedItemsAreReused) {
  Frame* f = f_;
  QUIC_CFQ_ITEM* a = add(&f[0], 0, 0);
  QUIC_CFQ_ITEM* b = add(&f[1], 0, 0);
  tsrl_quic_cfq_release(q_.get(), a);
  tsrl_quic_cfq_release(q_.get(), b);
  const size_t before = live();
  QUIC_CFQ_ITEM* c = add(&f[2], 2, 9, 0, 0x1c);
  EXPECT_EQ(c, a);  // the free list's head
  EXPECT_EQ(live(), before);
  EXPECT_EQ(tsrl_quic_cfq_item_get_state(c), QUIC_CFQ_STATE_NEW);
  EXPECT_EQ(tsrl_quic_cfq_item_get_frame_type(c), 0x1cu);
  EXPECT_EQ(tsrl_quic_cfq_item_get_pn_space(c), 2u);
  EXPECT_EQ(tsrl_quic_cfq_item_get_encoded(c), f[2].bytes);
  using V = std::vector<const QUIC_CFQ_ITEM*>;
  EXPECT_EQ(list(q_->free_list), (V{b}));
  EXPECT_EQ(f[0].frees, 1);
  EXPECT_EQ(f[2].frees, 0);
}

TEST_F(Cfq, FreeingTheQueueHandsBackEveryFrameOnce) {
  const size_t before_all = live();
  Frame f[5];
  QUIC_CFQ* q = tsrl_quic_cfq_new();
  ASSERT_NE(q, nullptr);
  QUIC_CFQ_ITEM* items[5];
  for (int i = 0; i < 5; ++i) {
    items[i] = tsrl_quic_cfq_add_frame(q, static_cast<uint32_t>(i), 2, 0x18, 0, f[i].bytes,
                                       sizeof f[i].bytes, on_free, &f[i]);
    ASSERT_NE(items[i], nullptr);
  }
  tsrl_quic_cfq_mark_tx(q, items[0]);
  tsrl_quic_cfq_mark_tx(q, items[1]);
  tsrl_quic_cfq_release(q, items[2]);
  tsrl_quic_cfq_release(q, items[1]);
  EXPECT_EQ(f[1].frees, 1);
  EXPECT_EQ(f[2].frees, 1);
  tsrl_quic_cfq_free(q);  // items 3, 4 new, 0 transmitted, 1, 2 free
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(f[i].frees, 1) << i;
    EXPECT_FALSE(f[i].wrong_args) << i;
  }
  EXPECT_EQ(live(), before_all);
  tsrl_quic_cfq_free(nullptr);
}

TEST_F(Cfq, RefusedAllocations) {
  host::fake::fail_pool_alloc_after(0);
  EXPECT_EQ(tsrl_quic_cfq_new(), nullptr);
  Frame& f = f_[0];
  EXPECT_EQ(tsrl_quic_cfq_add_frame(q_.get(), 0, 0, 0x1b, 0, f.bytes, sizeof f.bytes, on_free, &f),
            nullptr);
  host::fake::fail_pool_alloc_after(-1);
  EXPECT_EQ(f.frees, 0);  // the caller keeps its bytes
  EXPECT_EQ(q_->new_list.head, nullptr);
  EXPECT_EQ(q_->free_list.head, nullptr);
}

// Random additions, sends, losses (with and without a new priority) and releases, checked after
// every step against a model: each list's order, each item's state, and each frame handed back
// at most once while held and exactly once in the end.
TEST_F(Cfq, RandomRunsMatchAModel) {
  std::mt19937_64 rng = tsrl::test::seeded_rng();
  for (int round = 0; round < 20; ++round) {
    QUIC_CFQ* q = tsrl_quic_cfq_new();
    ASSERT_NE(q, nullptr);
    struct Model {
      QUIC_CFQ_ITEM* item;
      std::unique_ptr<Frame> frame;
      int state;
      uint32_t space, priority;
      bool unreliable;
      uint64_t sorted_at;  // when it last entered the new list
    };
    std::vector<Model> held;  // every frame added in this round
    std::vector<QUIC_CFQ_ITEM*> tx_order, free_order;
    uint64_t clock = 0;
    for (int step = 0; step < 300; ++step) {
      SCOPED_TRACE(testing::Message() << "round " << round << " step " << step);
      const int op = static_cast<int>(rng() % 5);
      // A live item to act on, when there is one.
      std::vector<size_t> live_items;
      for (size_t i = 0; i < held.size(); ++i)
        if (held[i].state != QUIC_CFQ_STATE_FREE) live_items.push_back(i);
      if (op == 0 || live_items.empty()) {
        Model m{};
        m.frame = std::make_unique<Frame>();
        m.space = static_cast<uint32_t>(rng() % 3);
        m.priority = static_cast<uint32_t>(rng() % 4);
        m.unreliable = rng() % 4 == 0;
        m.item =
            tsrl_quic_cfq_add_frame(q, m.priority, m.space, 0x18, m.unreliable ? 1u : 0u,
                                    m.frame->bytes, sizeof m.frame->bytes, on_free, m.frame.get());
        ASSERT_NE(m.item, nullptr);
        // A reused item leaves the free list's head.
        if (!free_order.empty()) {
          ASSERT_EQ(m.item, free_order.front());
          free_order.erase(free_order.begin());
        }
        m.state = QUIC_CFQ_STATE_NEW;
        m.sorted_at = ++clock;
        for (Model& old : held)
          if (old.item == m.item) old.item = nullptr;  // that frame is gone; its item is reused
        held.push_back(std::move(m));
      } else {
        Model& m = held[live_items[rng() % live_items.size()]];
        const uint32_t p = rng() % 2 == 0 ? kKeep : static_cast<uint32_t>(rng() % 4);
        auto to_free = [&] {
          if (m.state == QUIC_CFQ_STATE_TX)
            tx_order.erase(std::find(tx_order.begin(), tx_order.end(), m.item));
          m.state = QUIC_CFQ_STATE_FREE;
          free_order.push_back(m.item);
        };
        if (op == 1 || op == 2) {
          tsrl_quic_cfq_mark_tx(q, m.item);
          if (m.state == QUIC_CFQ_STATE_NEW) {
            m.state = QUIC_CFQ_STATE_TX;
            tx_order.push_back(m.item);
          }
        } else if (op == 3) {
          tsrl_quic_cfq_mark_lost(q, m.item, p);
          if (m.unreliable) {
            to_free();
          } else if (m.state == QUIC_CFQ_STATE_TX) {
            tx_order.erase(std::find(tx_order.begin(), tx_order.end(), m.item));
            if (p != kKeep) m.priority = p;
            m.state = QUIC_CFQ_STATE_NEW;
            m.sorted_at = ++clock;
          } else if (p != kKeep && p != m.priority) {
            m.priority = p;
            m.sorted_at = ++clock;
          }
        } else {
          tsrl_quic_cfq_release(q, m.item);
          to_free();
        }
      }
      // The new list: space ascending, priority descending, the latest sorted first.
      std::vector<const Model*> fresh;
      for (const Model& m : held)
        if (m.item != nullptr && m.state == QUIC_CFQ_STATE_NEW) fresh.push_back(&m);
      std::sort(fresh.begin(), fresh.end(), [](const Model* a, const Model* b) {
        if (a->space != b->space) return a->space < b->space;
        if (a->priority != b->priority) return a->priority > b->priority;
        return a->sorted_at > b->sorted_at;
      });
      std::vector<const QUIC_CFQ_ITEM*> want_new;
      for (const Model* m : fresh) want_new.push_back(m->item);
      ASSERT_EQ(list(q->new_list), want_new);
      // The index of runs: the first item of each run of equal space and priority, in order.
      std::vector<const QUIC_CFQ_ITEM*> want_heads, heads;
      for (size_t i = 0; i < fresh.size(); ++i)
        if (i == 0 || fresh[i]->space != fresh[i - 1]->space ||
            fresh[i]->priority != fresh[i - 1]->priority)
          want_heads.push_back(fresh[i]->item);
      for (const QUIC_CFQ_ITEM* h = q->groups; h != nullptr; h = h->grp_next) {
        ASSERT_EQ(h->grp_next == nullptr || h->grp_next->grp_prev == h, true);
        heads.push_back(h);
      }
      ASSERT_EQ(heads, want_heads);
      ASSERT_EQ(list(q->tx_list),
                std::vector<const QUIC_CFQ_ITEM*>(tx_order.begin(), tx_order.end()));
      ASSERT_EQ(list(q->free_list),
                std::vector<const QUIC_CFQ_ITEM*>(free_order.begin(), free_order.end()));
      for (const Model& m : held) {
        ASSERT_EQ(m.frame->frees, m.state == QUIC_CFQ_STATE_FREE ? 1 : 0);
        if (m.item != nullptr) {
          ASSERT_EQ(tsrl_quic_cfq_item_get_state(m.item), m.state);
        }
      }
      for (uint32_t space = 0; space < 3; ++space) {
        std::vector<const QUIC_CFQ_ITEM*> want;
        for (const Model* m : fresh)
          if (m->space == space) want.push_back(m->item);
        std::vector<const QUIC_CFQ_ITEM*> got;
        for (const QUIC_CFQ_ITEM* i = tsrl_quic_cfq_get_priority_head(q, space); i != nullptr;
             i = tsrl_quic_cfq_item_get_priority_next(i, space))
          got.push_back(i);
        ASSERT_EQ(got, want);
      }
    }
    tsrl_quic_cfq_free(q);
    for (const Model& m : held) {
      EXPECT_EQ(m.frame->frees, 1);
      EXPECT_FALSE(m.frame->wrong_args);
    }
  }
}

}  // namespace
