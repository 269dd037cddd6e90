// The stateless-reset token manager. Per owner, a chain of its items by descending sequence
// number whose head sits in the forward hash; per blinded token, a chain of its holders by
// descending owner pointer whose head sits in the reverse hash.
#include "ssl/quic/quic_srtm.h"

#include <cstring>

#include "internal/bridge.h"
#include "internal/byte_order.h"
#include "internal/mem.h"
#include "tessrel/evp.h"
#include "tessrel/lhash.h"
#include "tessrel/rand.h"

namespace {

constexpr size_t kTokenLen = kQuicStatelessResetTokenLen;
constexpr unsigned char kResetFormBit = 0x40;

// Each item sits in two chains at once, one through next_by_seq_num with the other items of its
// owner and one through next_by_srt_blinded with the other holders of the same token. The hash
// tables point at chain heads alone, so an item further down is reached through its head, and it
// must be unlinked from each chain it is in before its memory goes.
struct SrtmItem {
  SrtmItem* next_by_srt_blinded;
  SrtmItem* next_by_seq_num;
  void* opaque;
  uint64_t seq_num;
  unsigned char srt[kTokenLen];
  unsigned char srt_blinded[kTokenLen];
};

// Where unsigned long is narrower than a pointer the upper bits are dropped. Owners that collide
// that way are still told apart, because fwd_cmp compares the whole pointer.
unsigned long fwd_hash(const void* a) {
  return static_cast<unsigned long>(
      reinterpret_cast<uintptr_t>(static_cast<const SrtmItem*>(a)->opaque));
}

int fwd_cmp(const void* a, const void* b) {
  return static_cast<const SrtmItem*>(a)->opaque == static_cast<const SrtmItem*>(b)->opaque ? 0 : 1;
}

// The blinded token is cipher output, so its first four bytes are already spread well enough to
// serve as the hash; rev_cmp then compares the full length.
unsigned long rev_hash(const void* a) {
  return tsrl::bytes::load_be32(static_cast<const SrtmItem*>(a)->srt_blinded);
}

int rev_cmp(const void* a, const void* b) {
  return std::memcmp(static_cast<const SrtmItem*>(a)->srt_blinded,
                     static_cast<const SrtmItem*>(b)->srt_blinded, kTokenLen);
}

uintptr_t ptr_value(const void* p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

struct QUIC_SRTM {
  EVP_CIPHER_CTX* blind_ctx;
  TESSREL_LHASH* items_fwd;
  TESSREL_LHASH* items_rev;
  // Sticky: nothing here clears it once hash_put has set it. From then on add, remove, cull and
  // lookup return 0 at once, since a chain may be missing from one of the tables; freeing the
  // manager still works.
  unsigned int alloc_failed : 1;
};

namespace {

// One token is one AES block, so a single update yields the whole result and no final call is
// needed. ECB without an IV is deterministic, which the reverse table depends on: equal tokens
// must give equal blinded values under the manager's key.
bool blind(QUIC_SRTM* srtm, unsigned char out[kTokenLen], const unsigned char token[kTokenLen]) {
  int outl = 0;
  return EVP_EncryptUpdate(srtm->blind_ctx, out, &outl, token, static_cast<int>(kTokenLen)) == 1 &&
         outl == static_cast<int>(kTokenLen);
}

// The key is a zeroed item with just the owner filled in, as fwd_hash and fwd_cmp read no other
// field.
SrtmItem* fwd_head(const QUIC_SRTM* srtm, void* opaque) {
  SrtmItem key{};
  key.opaque = opaque;
  return static_cast<SrtmItem*>(TESSREL_LH_retrieve(srtm->items_fwd, &key));
}

SrtmItem* rev_head(const QUIC_SRTM* srtm, const unsigned char blinded[kTokenLen]) {
  SrtmItem key{};
  std::memcpy(key.srt_blinded, blinded, kTokenLen);
  return static_cast<SrtmItem*>(TESSREL_LH_retrieve(srtm->items_rev, &key));
}

// The owner's item with seq_num, with the chain's head and the item's predecessor.
SrtmItem* find(const QUIC_SRTM* srtm, void* opaque, uint64_t seq_num, SrtmItem** head_p,
               SrtmItem** prev_p) {
  SrtmItem* const head = fwd_head(srtm, opaque);
  SrtmItem* prev = nullptr;
  SrtmItem* item = head;
  // The descending order lets the search stop early. With items 9, 5, 2, a search for 5 ends on 5
  // with predecessor 9; a search for 4 passes 9 and 5, stops at 2 and yields null; a search for 9
  // leaves the predecessor null because it is the head.
  while (item != nullptr && item->seq_num > seq_num) {
    prev = item;
    item = item->next_by_seq_num;
  }
  if (item != nullptr && item->seq_num != seq_num) item = nullptr;
  if (head_p != nullptr) *head_p = head;
  if (prev_p != nullptr) *prev_p = prev;
  return item;
}

// Puts item in place of the hash entry with its key; false (and alloc_failed) when the hash
// could not grow.
bool hash_put(QUIC_SRTM* srtm, TESSREL_LHASH* lh, SrtmItem* item) {
  (void)TESSREL_LH_insert(lh, item);
  // The insert's return value is the entry it displaced, if one existed, and so cannot signal
  // failure; the table's error state has to be asked instead.
  if (TESSREL_LH_error(lh) != 0) {
    srtm->alloc_failed = 1;
    return false;
  }
  return true;
}

// Takes the item out of its token's chain without releasing it. False means that the item was not
// found there or that the table could not take the new head.
bool rev_remove(QUIC_SRTM* srtm, SrtmItem* item) {
  SrtmItem* const head = rev_head(srtm, item->srt_blinded);
  if (head == nullptr) return false;
  if (head == item) {
    // The next holder has the same blinded token and therefore the same key, so inserting it
    // replaces the head's entry and the rest of the chain stays reachable.
    if (item->next_by_srt_blinded != nullptr)
      return hash_put(srtm, srtm->items_rev, item->next_by_srt_blinded);
    (void)TESSREL_LH_delete(srtm->items_rev, item);
    return true;
  }
  for (SrtmItem* p = head; p->next_by_srt_blinded != nullptr; p = p->next_by_srt_blinded) {
    if (p->next_by_srt_blinded == item) {
      p->next_by_srt_blinded = item->next_by_srt_blinded;
      return true;
    }
  }
  return false;
}

// The record contains the token in the clear, so it is wiped as it is released.
void item_free(SrtmItem* item) { TSRL_clear_free(item, sizeof(SrtmItem)); }

}  // namespace

QUIC_SRTM* tsrl_quic_srtm_new(TSRL_LIB_CTX* libctx, const char* propq) {
  auto* srtm = static_cast<QUIC_SRTM*>(TSRL_zalloc(sizeof(QUIC_SRTM)));
  if (srtm == nullptr) return nullptr;
  unsigned char key[16];
  EVP_CIPHER* ecb = nullptr;
  // The key is drawn afresh for each manager, so blinded values from one manager cannot be matched
  // against those of another. The chain stops at the first failure, and the zeroed record leaves
  // the later pointers null for the cleanup below.
  bool ok = RAND_priv_bytes_ex(libctx, key, sizeof key, 128) == 1 &&
            (ecb = EVP_CIPHER_fetch(libctx, "AES-128-ECB", propq)) != nullptr &&
            (srtm->blind_ctx = EVP_CIPHER_CTX_new()) != nullptr &&
            EVP_EncryptInit_ex2(srtm->blind_ctx, ecb, key, nullptr, nullptr) == 1;
  // Runs on success and failure alike; once the context is keyed the local copy has no further
  // use.
  TESSREL_cleanse(key, sizeof key);
  EVP_CIPHER_free(ecb);
  if (ok) {
    srtm->items_fwd = TESSREL_LH_new(fwd_hash, fwd_cmp);
    srtm->items_rev = TESSREL_LH_new(rev_hash, rev_cmp);
    ok = srtm->items_fwd != nullptr && srtm->items_rev != nullptr;
  }
  if (!ok) {
    tsrl_quic_srtm_free(srtm);
    return nullptr;
  }
  return srtm;
}

void tsrl_quic_srtm_free(QUIC_SRTM* srtm) {
  if (srtm == nullptr) return;
  if (srtm->items_fwd != nullptr) {
    // Each owner's chain holds every item of that owner exactly once.
    TESSREL_LH_doall(srtm->items_fwd, [](void* head) {
      for (auto* item = static_cast<SrtmItem*>(head); item != nullptr;) {
        // The link is read before the item that holds it is released.
        SrtmItem* const next = item->next_by_seq_num;
        item_free(item);
        item = next;
      }
    });
  }
  TESSREL_LH_free(srtm->items_fwd);
  TESSREL_LH_free(srtm->items_rev);
  EVP_CIPHER_CTX_free(srtm->blind_ctx);
  TSRL_free(srtm);
}

int tsrl_quic_srtm_add(QUIC_SRTM* srtm, void* opaque, uint64_t seq_num,
                       const unsigned char token[kQuicStatelessResetTokenLen]) {
  if (srtm->alloc_failed) return 0;
  SrtmItem* head = nullptr;
  // An owner and sequence number pair is unique. The search also hands back the owner's chain
  // head, which the forward insertion below uses.
  if (find(srtm, opaque, seq_num, &head, nullptr) != nullptr) return 0;
  auto* item = static_cast<SrtmItem*>(TSRL_zalloc(sizeof(SrtmItem)));
  if (item == nullptr) return 0;
  item->opaque = opaque;
  item->seq_num = seq_num;
  std::memcpy(item->srt, token, kTokenLen);
  if (!blind(srtm, item->srt_blinded, item->srt)) {
    item_free(item);
    return 0;
  }

  // Forward: the owner's chain, descending by sequence number.
  if (head == nullptr || head->seq_num <= seq_num) {
    // The new item becomes the head, and inserting it under the same owner replaces the old head's
    // entry. The link to the old head is set first so that the chain is whole once the table
    // points at the new item.
    item->next_by_seq_num = head;
    if (!hash_put(srtm, srtm->items_fwd, item)) {
      item_free(item);
      return 0;
    }
  } else {
    SrtmItem* p = head;
    // Stops at the last item with a higher number: adding 6 to 9, 5, 2 stops at 9 and gives 9, 6,
    // 5, 2. The table entry stays as it is because the head does not change.
    while (p->next_by_seq_num != nullptr && p->next_by_seq_num->seq_num > seq_num)
      p = p->next_by_seq_num;
    item->next_by_seq_num = p->next_by_seq_num;
    p->next_by_seq_num = item;
  }

  // Reverse: the token's holders, descending by owner pointer value. A failure here leaves the
  // item in its owner's chain, from which the manager's free releases it.
  SrtmItem* const rhead = rev_head(srtm, item->srt_blinded);
  // An owner may hold the same token under several sequence numbers; among equal owner pointers
  // the newest item goes in front.
  if (rhead == nullptr || ptr_value(rhead->opaque) <= ptr_value(opaque)) {
    item->next_by_srt_blinded = rhead;
    if (!hash_put(srtm, srtm->items_rev, item)) return 0;
  } else {
    SrtmItem* p = rhead;
    while (p->next_by_srt_blinded != nullptr &&
           ptr_value(p->next_by_srt_blinded->opaque) > ptr_value(opaque))
      p = p->next_by_srt_blinded;
    item->next_by_srt_blinded = p->next_by_srt_blinded;
    p->next_by_srt_blinded = item;
  }
  return 1;
}

int tsrl_quic_srtm_remove(QUIC_SRTM* srtm, void* opaque, uint64_t seq_num) {
  if (srtm->alloc_failed) return 0;
  SrtmItem* head = nullptr;
  SrtmItem* prev = nullptr;
  SrtmItem* const item = find(srtm, opaque, seq_num, &head, &prev);
  if (item == nullptr) return 0;
  if (item == head) {
    // The successor takes over the owner's table entry; when there is none, the entry itself goes,
    // so that a later lookup of the owner finds nothing.
    if (item->next_by_seq_num != nullptr) {
      if (!hash_put(srtm, srtm->items_fwd, item->next_by_seq_num)) return 0;
    } else {
      (void)TESSREL_LH_delete(srtm->items_fwd, item);
    }
  } else {
    prev->next_by_seq_num = item->next_by_seq_num;
  }
  if (!rev_remove(srtm, item)) return 0;
  item_free(item);
  return 1;
}

int tsrl_quic_srtm_cull(QUIC_SRTM* srtm, void* opaque) {
  if (srtm->alloc_failed) return 0;
  SrtmItem* const head = fwd_head(srtm, opaque);
  if (head == nullptr) return 1;
  // The items behind the head go first. The head stays until last because the forward table still
  // points at it and its owner field is the key for the delete that follows.
  for (SrtmItem* item = head->next_by_seq_num; item != nullptr;) {
    SrtmItem* const next = item->next_by_seq_num;
    (void)rev_remove(srtm, item);
    item_free(item);
    item = next;
  }
  (void)TESSREL_LH_delete(srtm->items_fwd, head);
  (void)rev_remove(srtm, head);
  item_free(head);
  return 1;
}

int tsrl_quic_srtm_lookup(QUIC_SRTM* srtm, const unsigned char token[kQuicStatelessResetTokenLen],
                          size_t idx, void** opaque, uint64_t* seq_num) {
  if (srtm->alloc_failed) return 0;
  unsigned char blinded[kTokenLen];
  if (!blind(srtm, blinded, token)) return 0;
  const SrtmItem* item = rev_head(srtm, blinded);
  // Walks idx steps from the head. With two holders, idx 0 and 1 succeed and idx 2 runs off the
  // end and returns 0, which is how a caller stepping through the holders knows to stop.
  for (; item != nullptr && idx > 0; --idx) item = item->next_by_srt_blinded;
  if (item == nullptr) return 0;
  if (opaque != nullptr) *opaque = item->opaque;
  if (seq_num != nullptr) *seq_num = item->seq_num;
  return 1;
}

int tsrl_quic_srtm_check_stateless_reset(QUIC_SRTM* srtm, const unsigned char* data,
                                         size_t data_len, QUIC_SRTM_RESET_CB on_reset, void* arg) {
  // The length is tested first, so an empty datagram is rejected before its first byte is read,
  // and the subtraction below cannot go before the start of the data.
  if (data_len < kQuicStatelessResetMinLen || (data[0] & kResetFormBit) == 0) return 0;
  const unsigned char* const token = data + data_len - kTokenLen;
  int found = 0;
  void* opaque = nullptr;
  // Each round blinds the token again and walks from the head, up to the first index without a
  // holder.
  for (size_t idx = 0; tsrl_quic_srtm_lookup(srtm, token, idx, &opaque, nullptr) == 1; ++idx) {
    found = 1;
    if (on_reset != nullptr) tsrl::bridge::call(on_reset, opaque, arg);
  }
  return found;
}
