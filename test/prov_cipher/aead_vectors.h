// GCM cases of McGrew and Viega's GCM paper and the CCM examples of RFC 3610 and SP 800-38C
// appendix C, typed from the documents.
#pragma once

#include "support/ccm_vectors.h"
#include "support/gcm_paper_vectors.h"

namespace tsrl::test::cipher {

using namespace tsrl::test::gcm_paper;

using namespace tsrl::test::ccm_vectors;

}  // namespace tsrl::test::cipher
