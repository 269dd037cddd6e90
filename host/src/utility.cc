// utility: tag lists.
#include "host/utility.h"

namespace host {

// Returns the next ordinary item and leaves *state just behind it. At the end *state becomes null,
// so further calls keep returning null.
const TagItem* utility_next_tag(Interface*, const TagItem** state) {
  const TagItem* t = *state;
  while (t) {
    switch (t->tag) {
      case kTagDone:
        *state = nullptr;
        return nullptr;
      case kTagIgnore:
        ++t;
        break;
      case kTagMore:
        t = reinterpret_cast<const TagItem*>(t->data);
        break;
      case kTagSkip:
        // Steps over this item and the number of items in its data: 2 moves on by three.
        t += 1 + t->data;
        break;
      default:
        *state = t + 1;
        return t;
    }
  }
  *state = nullptr;
  return nullptr;
}

const TagItem* utility_find_tag(Interface* iutil, uint32_t tag, const TagItem* list) {
  const TagItem* state = list;
  while (const TagItem* t = utility_next_tag(iutil, &state))
    if (t->tag == tag) return t;
  return nullptr;
}

// The fallback covers an absent tag; a tag present with data 0 yields 0.
uintptr_t utility_get_tag_data(Interface* iutil, uint32_t tag, uintptr_t fallback,
                               const TagItem* list) {
  const TagItem* t = utility_find_tag(iutil, tag, list);
  return t ? t->data : fallback;
}

}  // namespace host
