// The attribute-certificate user notice extension: a list of notices, printed only.
#include "crypto/x509/pcy_local.h"
#include "crypto/x509/v3_methods.h"
#include "internal/x509v3.h"
#include "tessrel/object_ids.h"

namespace {

int i2r_user_notices(const X509V3_EXT_METHOD* /*method*/, TSRL_USER_NOTICE_SYNTAX* notices,
                     BIO* out, int indent) {
  return tsrl_i2r_user_notices(notices, out, indent);
}

}  // namespace

constexpr X509V3_EXT_METHOD tsrl_v3_user_notice = tsrl::v3::item_method(
    NID_userNotice, 0, TSRL_USER_NOTICE_SYNTAX_it, {.i2r = tsrl::v3::i2r<i2r_user_notices>});
