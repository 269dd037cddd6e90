// How well a definition satisfies a query, merging a query with the default query, and reading
// single clauses. Both lists are sorted by name index, so every walk is a merge.
#include <algorithm>

#include "internal/mem.h"
#include "internal/property.h"

namespace {

// Whole values can be compared even for strings, because tsrl_property_string_bits zeroes the
// bytes that the index does not fill.
bool same_value(const TSRL_PROPERTY_DEFINITION& q, const TSRL_PROPERTY_DEFINITION& d) {
  return q.type == d.type && q.value == d.value;
}

// A property the definition lacks counts as false: a string query holds for "= no" and for
// "!=" anything else; an undefined value holds only for "!="; a number never holds.
bool holds_when_missing(const TSRL_PROPERTY_DEFINITION& q) {
  switch (q.type) {
    case TSRL_PROPERTY_TYPE_VALUE_UNDEFINED:
      return q.oper == TSRL_PROPERTY_OPER_NE;
    case TSRL_PROPERTY_TYPE_STRING: {
      const bool is_false = tsrl_property_string_index(&q) == TSRL_PROPERTY_FALSE;
      return q.oper == TSRL_PROPERTY_OPER_EQ ? is_false : !is_false;
    }
    default:
      return false;
  }
}

}  // namespace

// Returns the number of clauses that hold, or -1 as soon as a required one fails. For
// "?fips=yes,provider=default", the definition "provider=default" scores 1, as the missing fips is
// optional, and "provider=default,fips=yes" scores 2.
int tsrl_property_query_score(const TSRL_PROPERTY_LIST* query, const TSRL_PROPERTY_LIST* defn) {
  const TSRL_PROPERTY_DEFINITION* q = query->properties();
  const TSRL_PROPERTY_DEFINITION* d = defn->properties();
  int i = 0;
  int j = 0;
  int matches = 0;
  while (i < query->num_properties) {
    // An override has already done its work in the merge, where it displaced the default clause of
    // that name. Here it neither counts nor fails.
    if (q[i].oper == TSRL_PROPERTY_OVERRIDE) {
      ++i;
      continue;
    }
    while (j < defn->num_properties && q[i].name_idx > d[j].name_idx) ++j;
    if (j < defn->num_properties && q[i].name_idx == d[j].name_idx) {
      const bool eq = same_value(q[i], d[j]);
      const bool holds =
          (q[i].oper == TSRL_PROPERTY_OPER_EQ && eq) || (q[i].oper == TSRL_PROPERTY_OPER_NE && !eq);
      if (holds)
        ++matches;
      else if (!q[i].optional)
        return -1;
      ++i;
      // Names are unique within a list, so both sides can move on after a match.
      ++j;
      continue;
    }
    if (holds_when_missing(q[i]))
      ++matches;
    else if (!q[i].optional)
      return -1;
    ++i;
  }
  return matches;
}

int tsrl_property_list_has_optional(const TSRL_PROPERTY_LIST* query) { return query->has_optional; }

// The result is a new list that the caller frees, again sorted and free of duplicate names. With a
// as "-fips" and b as "fips=yes", only the override survives, so fips no longer affects the score.
TSRL_PROPERTY_LIST* tsrl_property_list_merge(const TSRL_PROPERTY_LIST* a,
                                             const TSRL_PROPERTY_LIST* b) {
  const int na = a->num_properties;
  const int nb = b->num_properties;
  // Sized for the case of no shared names, and for at least one clause when both lists are empty.
  const size_t room = std::max<size_t>(static_cast<size_t>(na) + static_cast<size_t>(nb), 1);
  const size_t head = sizeof(TSRL_PROPERTY_LIST);
  auto* r =
      static_cast<TSRL_PROPERTY_LIST*>(TSRL_malloc(head + room * sizeof(TSRL_PROPERTY_DEFINITION)));
  if (r == nullptr) return nullptr;
  const TSRL_PROPERTY_DEFINITION* ap = a->properties();
  const TSRL_PROPERTY_DEFINITION* bp = b->properties();
  TSRL_PROPERTY_DEFINITION* out = r->properties();
  r->has_optional = 0;
  int i = 0;
  int j = 0;
  int n = 0;
  while (i < na || j < nb) {
    const TSRL_PROPERTY_DEFINITION* take;
    if (i >= na) {
      take = &bp[j++];
    } else if (j >= nb) {
      take = &ap[i++];
    } else if (ap[i].name_idx <= bp[j].name_idx) {
      if (ap[i].name_idx == bp[j].name_idx) ++j;  // the first list wins
      take = &ap[i++];
    } else {
      take = &bp[j++];
    }
    out[n++] = *take;
    // Gathered from the clauses taken, so an optional clause that lost to one of the same name
    // does not count.
    r->has_optional |= take->optional;
  }
  r->num_properties = n;
  // Two lists of two clauses with one shared name use 3 of 4 places, and the block is cut to 3. If
  // the resize fails, the larger block is still valid and is returned.
  if (static_cast<size_t>(n) < room) {
    const size_t used = std::max(n, 1);
    if (auto* shrunk = static_cast<TSRL_PROPERTY_LIST*>(
            TSRL_realloc(r, head + used * sizeof(TSRL_PROPERTY_DEFINITION))))
      r = shrunk;
  }
  return r;
}

// A binary search, which relies on the list being sorted with unique names. The result points into
// the list and lives no longer than it.
const TSRL_PROPERTY_DEFINITION* tsrl_property_find(const TSRL_PROPERTY_LIST* list,
                                                   TSRL_LIB_CTX* ctx, const char* name) {
  if (list == nullptr || name == nullptr) return nullptr;
  const int32_t idx = tsrl_property_name_index(ctx, name, 0);
  // The lookup does not create names, so a name never registered ends here.
  if (idx == 0) return nullptr;
  const TSRL_PROPERTY_DEFINITION* p = list->properties();
  int lo = 0;
  int hi = list->num_properties - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    if (p[mid].name_idx == idx) return &p[mid];
    if (p[mid].name_idx < idx)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

TSRL_PROPERTY_TYPE tsrl_property_type(const TSRL_PROPERTY_DEFINITION* prop) { return prop->type; }

const char* tsrl_property_string_value(TSRL_LIB_CTX* ctx, const TSRL_PROPERTY_DEFINITION* prop) {
  if (prop == nullptr || prop->type != TSRL_PROPERTY_TYPE_STRING) return nullptr;
  return tsrl_property_value_text(ctx, tsrl_property_string_index(prop));
}

// A number clause of 0 and a clause that is no number both give 0; tsrl_property_type tells them
// apart.
int64_t tsrl_property_number_value(const TSRL_PROPERTY_DEFINITION* prop) {
  if (prop == nullptr || prop->type != TSRL_PROPERTY_TYPE_NUMBER) return 0;
  return prop->value;
}

// True only for a required clause that is "= yes" or "!=" some string other than yes. Optional
// clauses, overrides, numbers and missing names give 0.
int tsrl_property_enabled(TSRL_LIB_CTX* ctx, const char* name, const TSRL_PROPERTY_LIST* list) {
  const TSRL_PROPERTY_DEFINITION* prop = tsrl_property_find(list, ctx, name);
  if (prop == nullptr || prop->optional || prop->oper == TSRL_PROPERTY_OVERRIDE) return 0;
  if (prop->type != TSRL_PROPERTY_TYPE_STRING) return 0;
  const bool yes = tsrl_property_string_index(prop) == TSRL_PROPERTY_TRUE;
  return prop->oper == TSRL_PROPERTY_OPER_EQ ? yes : !yes;
}
