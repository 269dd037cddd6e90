// Statistics of a hash table, printed to a BIO. The table keeps no operation counters, so those
// lines print 0.
#include "internal/lhash.h"
#include "tessrel/bio.h"

namespace {

// Prints a table's sizes, its chain lengths and its load to a BIO by walking the bucket array
// directly. The figures are read without a lock and nothing in the table is changed, so the caller
// must keep other tasks from altering it meanwhile.
unsigned long chain_length(const lhash_node_st* n) {
  unsigned long len = 0;
  for (; n != nullptr; n = n->next) ++len;
  return len;
}

constexpr const char* kCounterLines[] = {
    "num_expands           = 0\n", "num_expand_reallocs   = 0\n", "num_contracts         = 0\n",
    "num_contract_reallocs = 0\n", "num_hash_calls        = 0\n", "num_comp_calls        = 0\n",
    "num_insert            = 0\n", "num_replace           = 0\n", "num_delete            = 0\n",
    "num_no_delete         = 0\n", "num_retrieve          = 0\n", "num_retrieve_miss     = 0\n",
    "num_hash_comps        = 0\n",
};

}  // namespace

extern "C" {

void TESSREL_LH_stats_bio(const TESSREL_LHASH* lh, BIO* out) {
  BIO_printf(out, "num_items             = %lu\n", static_cast<unsigned long>(lh->num_items));
  BIO_printf(out, "num_nodes             = %u\n", static_cast<unsigned>(lh->num_nodes));
  BIO_printf(out, "num_alloc_nodes       = %u\n", static_cast<unsigned>(lh->num_alloc_nodes));
  for (const char* line : kCounterLines) BIO_printf(out, "%s", line);
}

void TESSREL_LH_node_stats_bio(const TESSREL_LHASH* lh, BIO* out) {
  // Only the first num_nodes buckets are in use; the spare ones up to num_alloc_nodes are left
  // out.
  for (uint32_t i = 0; i < lh->num_nodes; ++i)
    BIO_printf(out, "node %6u -> %3u\n", static_cast<unsigned>(i),
               static_cast<unsigned>(chain_length(lh->b[i])));
}

void TESSREL_LH_node_usage_stats_bio(const TESSREL_LHASH* lh, BIO* out) {
  unsigned long used = 0;
  unsigned long total = 0;
  for (uint32_t i = 0; i < lh->num_nodes; ++i) {
    // The total comes from the chains themselves, not from num_items.
    const unsigned long n = chain_length(lh->b[i]);
    if (n != 0) {
      ++used;
      total += n;
    }
  }
  BIO_printf(out, "%lu nodes used out of %u\n", used, static_cast<unsigned>(lh->num_nodes));
  BIO_printf(out, "%lu items\n", total);
  // With no used bucket the actual load would divide by zero.
  if (used == 0) return;
  const unsigned long nodes = lh->num_nodes;
  // Two decimals by integer arithmetic, cut off and not rounded: 10 items in 8 buckets, 4 of them
  // used, print load 1.25 and actual load 2.50.
  BIO_printf(out, "load %d.%02d  actual load %d.%02d\n", static_cast<int>(total / nodes),
             static_cast<int>((total % nodes) * 100 / nodes), static_cast<int>(total / used),
             static_cast<int>((total % used) * 100 / used));
}

}  // extern "C"
