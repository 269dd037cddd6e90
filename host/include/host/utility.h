// utility: tag-list walking and lookups.
#pragma once

#include "host/system.h"

namespace host {

// Returns the next item of a tag list, following kTagMore and skipping kTagIgnore and kTagSkip;
// null at the end. *state starts at the list.
const TagItem* utility_next_tag(Interface* iutil, const TagItem** state);
const TagItem* utility_find_tag(Interface* iutil, uint32_t tag, const TagItem* list);
uintptr_t utility_get_tag_data(Interface* iutil, uint32_t tag, uintptr_t fallback,
                               const TagItem* list);

}  // namespace host
