// The copy of a key by selection (private scalar, public point, domain parameters, other
// settings), of which EC_KEY_dup is the copy of every part.
#include "crypto/ec/ec_local.h"
#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"

namespace {

// Builds a new key and fills it part by part, each of group, point and scalar gated by a selection
// bit and by the source having it. The group goes first because the point is allocated on it and
// the scalar step consults its curve method. Any failure after creation frees the half-filled key
// and returns null.
constexpr int kSelectPrivate = 0x01;
constexpr int kSelectPublic = 0x02;
constexpr int kSelectDomain = 0x04;
constexpr int kSelectOther = 0x80;
constexpr int kSelectAll = kSelectPrivate | kSelectPublic | kSelectDomain | kSelectOther;

}  // namespace

EC_KEY* tsrl_ec_key_dup(const EC_KEY* src, int selection) {
  if (src == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_EC, ERR_R_PASSED_NULL_PARAMETER);
  EC_KEY* ret = tsrl_ec_key_new_method_int(src->libctx, src->propq, src->engine);
  if (ret == nullptr) return nullptr;
  auto fail = tsrl::scope_exit([&] { EC_KEY_free(ret); });
  if ((selection & kSelectDomain) != 0 && src->group != nullptr) {
    ret->group = tsrl_ec_group_new_ex(src->libctx, src->propq, src->group->meth);
    if (ret->group == nullptr || !EC_GROUP_copy(ret->group, src->group)) return nullptr;
    // The copy hook consulted at the end is thereby the source's; without the domain bit or a
    // source group, the table given at creation stays.
    if (src->meth != nullptr) ret->meth = src->meth;
  }
  if ((selection & kSelectPublic) != 0 && src->pub_key != nullptr) {
    // Selection 0x02 alone copies no group, so a source that has a point fails here if the new key
    // has no group; a source without a point skips this step without an error.
    if (ret->group == nullptr) return nullptr;
    ret->pub_key = EC_POINT_new(ret->group);
    if (ret->pub_key == nullptr || !EC_POINT_copy(ret->pub_key, src->pub_key)) return nullptr;
  }
  if ((selection & kSelectPrivate) != 0 && src->priv_key != nullptr) {
    if (ret->group == nullptr) return nullptr;
    ret->priv_key = BN_new();
    if (ret->priv_key == nullptr || BN_copy(ret->priv_key, src->priv_key) == nullptr)
      return nullptr;
    if (ret->group->meth->keycopy != nullptr && ret->group->meth->keycopy(ret, src) == 0)
      return nullptr;
  }
  if ((selection & kSelectOther) != 0) {
    ret->enc_flag = src->enc_flag;
    ret->conv_form = src->conv_form;
  }
  // Version, flags and ex_data follow for every selection, even 0.
  ret->version = src->version;
  ret->flags = src->flags;
  if (!CRYPTO_dup_ex_data(CRYPTO_EX_INDEX_EC_KEY, &ret->ex_data, &src->ex_data)) return nullptr;
  if (ret->meth->copy != nullptr) {
    // A method that copies its own data needs the whole key pair in the copy.
    if ((selection & (kSelectPrivate | kSelectPublic)) != (kSelectPrivate | kSelectPublic))
      return nullptr;
    if (tsrl::bridge::call(ret->meth->copy, ret, src) == 0) return nullptr;
  }
  // Disarms the guard, which would otherwise free the key being returned.
  fail.release();
  return ret;
}

extern "C" EC_KEY* EC_KEY_dup(const EC_KEY* src) { return tsrl_ec_key_dup(src, kSelectAll); }
