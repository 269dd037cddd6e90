// Verification parameters: the record, its setters, the inheritance rules that merge two sets,
// and the named sets (six built in, and the opener's own table sorted by name).
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "crypto/x509/x509_checks.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/opener_static.h"
#include "internal/x509_vfy.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/x509v3.h"

namespace {

using tsrl::StackOf;

// Owns the sets in it; they are freed on replacement or by X509_VERIFY_PARAM_table_cleanup.
struct UserTable {
  TESSREL_STACK* sets;  // of X509_VERIFY_PARAM, sorted by name; null until the first addition
};
TSRL_OPENER_STATIC(UserTable, g_table, UserTable{});

// The values are positional and must follow the field order of the structure. The name points at a
// string literal, so a built-in set must never be changed or passed to X509_VERIFY_PARAM_free.
constexpr X509_VERIFY_PARAM_st builtin(const char* name, unsigned long flags, int purpose,
                                       int trust, int depth) {
  return {const_cast<char*>(name),
          0,
          0,
          flags,
          purpose,
          trust,
          depth,
          -1,
          nullptr,
          nullptr,
          0,
          nullptr,
          nullptr,
          0,
          nullptr,
          0};
}

// Sorted by name for the binary search; ids 0 to 5 in this order.
constexpr std::array<X509_VERIFY_PARAM_st, 6> kBuiltin = {
    builtin("code_sign", 0, 10, 5, -1), builtin("default", X509_V_FLAG_TRUSTED_FIRST, 0, 0, 100),
    builtin("pkcs7", 0, 4, 4, -1),      builtin("smime_sign", 0, 4, 4, -1),
    builtin("ssl_client", 0, 1, 2, -1), builtin("ssl_server", 0, 2, 3, -1),
};
// X509_VERIFY_PARAM_lookup does a binary search, which could miss names in an unsorted table, so a
// misplaced entry stops the build. A new entry also shifts the ids after it, including those of
// the added sets.
static_assert(std::is_sorted(kBuiltin.begin(), kBuiltin.end(), [](const auto& a, const auto& b) {
  return std::string_view(a.name) < std::string_view(b.name);
}));

// The stack passes pointers to its elements, hence the double indirection. Both names must be
// non-null.
int name_cmp(const X509_VERIFY_PARAM* const* a, const X509_VERIFY_PARAM* const* b) {
  return std::strcmp((*a)->name, (*b)->name);
}
constexpr auto kNameCmp = tsrl::sk_compare<X509_VERIFY_PARAM, name_cmp>;

void free_string(void* p) { TSRL_free(p); }
void free_object(void* p) { ASN1_OBJECT_free(static_cast<ASN1_OBJECT*>(p)); }
// Pairs with free_string: the deep copy of the host list uses one to duplicate entries and the
// other to release them.
void* copy_string(const void* p) { return TSRL_strdup(static_cast<const char*>(p)); }

// The null pointer afterwards is what the merge and X509_VERIFY_PARAM_get0_host read as "no
// hosts".
void free_hosts(X509_VERIFY_PARAM* param) {
  TESSREL_sk_pop_free(param->hosts, free_string);
  param->hosts = nullptr;
}

// The copy rule of the merge: copy when overwriting, or when the source has a value and either
// the merge copies every set value or the destination has none.
template <typename T>
bool should_copy(const T& dest_value, const T& src_value, const T& unset, uint32_t inh) {
  // Overwriting copies unset values too, so it can clear the destination: a source depth of -1
  // replaces a depth of 5.
  if ((inh & X509_VP_FLAG_OVERWRITE) != 0) return true;
  // For depth, where -1 is unset: destination 5 and source 100 keep 5 without flags and give 100
  // with X509_VP_FLAG_DEFAULT. A source of -1 changes nothing in either case.
  return src_value != unset && ((inh & X509_VP_FLAG_DEFAULT) != 0 || dest_value == unset);
}

// Shared by the set and add calls. The name is checked before the list is touched, so a rejected
// name leaves the old hosts in place.
int set_host(X509_VERIFY_PARAM* param, bool replace, const char* name, size_t len) {
  if (param == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  if (name != nullptr && len == 0) len = std::strlen(name);
  if (name != nullptr && len > 0) {
    // A NUL inside the name would let "a\0.example" pass as "a"; a final NUL is not counted.
    if (std::memchr(name, '\0', len > 1 ? len - 1 : 1) != nullptr) return 0;
    // For "abc" passed with length 4, the search covers the first 3 bytes and the length drops to
    // 3 here. A single NUL with length 1 is searched itself and rejected.
    if (name[len - 1] == '\0') --len;
  }
  // The old entries go before the new name is copied, so name must not point into this list.
  if (replace) free_hosts(param);
  // A null or empty name is a success: with replace it clears the list, without it nothing
  // changes.
  if (name == nullptr || len == 0) return 1;
  char* copy = TSRL_strndup(name, len);
  if (copy == nullptr) return 0;
  if (param->hosts == nullptr && (param->hosts = TESSREL_sk_new_null()) == nullptr) {
    TSRL_free(copy);
    return 0;
  }
  if (!TESSREL_sk_push(param->hosts, copy)) {
    TSRL_free(copy);
    // Removes a list that was created just above and stayed empty, so that a non-null list has at
    // least one host.
    if (TESSREL_sk_num(param->hosts) == 0) free_hosts(param);
    return 0;
  }
  return 1;
}

// Stores a copy of len bytes with a NUL after them; len 0 takes the string's length.
int set_bytes(char** pdest, size_t* pdestlen, const void* src, size_t len) {
  // The copy is made before the old value is freed. A failed allocation therefore leaves the field
  // as it was, and src may be the current value itself.
  char* copy = nullptr;
  if (src != nullptr) {
    if (len == 0) len = std::strlen(static_cast<const char*>(src));
    // The extra byte holds the NUL and is not counted: a 4-byte address takes 5 bytes while the
    // stored length is 4.
    copy = static_cast<char*>(TSRL_malloc(len + 1));
    if (copy == nullptr) return 0;
    std::memcpy(copy, src, len);
    copy[len] = '\0';
  } else {
    // A null source clears the field and sets its length to 0.
    len = 0;
  }
  TSRL_free(*pdest);
  *pdest = copy;
  if (pdestlen != nullptr) *pdestlen = len;
  return 1;
}

}  // namespace

extern "C" X509_VERIFY_PARAM* X509_VERIFY_PARAM_new(void) {
  auto* param = static_cast<X509_VERIFY_PARAM*>(TSRL_zalloc(sizeof(X509_VERIFY_PARAM)));
  if (param == nullptr) return nullptr;
  // Depth and authentication level use -1 for "not set", because 0 is a real value for them. For
  // the other merged values, zero or null means not set.
  param->depth = -1;
  param->auth_level = -1;
  return param;
}

// Frees everything the set owns, including its name, so it is only for sets allocated on the heap.
extern "C" void X509_VERIFY_PARAM_free(X509_VERIFY_PARAM* param) {
  if (param == nullptr) return;
  TESSREL_sk_pop_free(param->policies, free_object);
  TESSREL_sk_pop_free(param->hosts, free_string);
  TSRL_free(param->peername);
  TSRL_free(param->email);
  TSRL_free(param->ip);
  TSRL_free(param->name);
  TSRL_free(param);
}

// Merges src into dest under the inheritance flags of both. Name and peername are not merged. On
// failure dest keeps the values copied up to that point.
extern "C" int X509_VERIFY_PARAM_inherit(X509_VERIFY_PARAM* dest, const X509_VERIFY_PARAM* src) {
  if (src == nullptr) return 1;
  // Either side can ask for a mode, so a flag in the source works as well as one in the
  // destination.
  const uint32_t inh = dest->inh_flags | src->inh_flags;
  // The local copy still governs this merge; only later ones see the cleared flags. This runs
  // before the lock test, so a locked merge uses up ONCE as well.
  if ((inh & X509_VP_FLAG_ONCE) != 0) dest->inh_flags = 0;
  if ((inh & X509_VP_FLAG_LOCKED) != 0) return 1;
  if (should_copy(dest->purpose, src->purpose, 0, inh)) dest->purpose = src->purpose;
  if (should_copy(dest->trust, src->trust, 0, inh)) dest->trust = src->trust;
  if (should_copy(dest->depth, src->depth, -1, inh)) dest->depth = src->depth;
  if (should_copy(dest->auth_level, src->auth_level, -1, inh)) dest->auth_level = src->auth_level;
  // A destination with its own check time keeps it unless overwritten; the source's flag
  // arrives with the flags below.
  if ((inh & X509_VP_FLAG_OVERWRITE) != 0 || (dest->flags & X509_V_FLAG_USE_CHECK_TIME) == 0) {
    // The flag is cleared along with the copied time, so it ends up set only if the source has it.
    // Otherwise the copied time would be taken as a fixed check time.
    dest->check_time = src->check_time;
    dest->flags &= ~static_cast<unsigned long>(X509_V_FLAG_USE_CHECK_TIME);
  }
  // Has to precede the next line, so that the source's flags survive the reset.
  if ((inh & X509_VP_FLAG_RESET_FLAGS) != 0) dest->flags = 0;
  dest->flags |= src->flags;
  const TESSREL_STACK* unset_stack = nullptr;
  // Comes after the flag reset because copying a non-null policy list turns on
  // X509_V_FLAG_POLICY_CHECK, which the reset would otherwise drop.
  if (should_copy<const TESSREL_STACK*>(dest->policies, src->policies, unset_stack, inh) &&
      !X509_VERIFY_PARAM_set1_policies(dest, src->policies))
    return 0;
  if (should_copy(dest->hostflags, src->hostflags, 0u, inh)) dest->hostflags = src->hostflags;
  if (should_copy<const TESSREL_STACK*>(dest->hosts, src->hosts, unset_stack, inh)) {
    // When overwriting with a source that has no hosts, the list is only cleared.
    free_hosts(dest);
    if (src->hosts != nullptr) {
      dest->hosts = TESSREL_sk_deep_copy(src->hosts, copy_string, free_string);
      if (dest->hosts == nullptr) return 0;
    }
  }
  const char* unset_text = nullptr;
  if (should_copy<const char*>(dest->email, src->email, unset_text, inh) &&
      !X509_VERIFY_PARAM_set1_email(dest, src->email, src->emaillen))
    return 0;
  const unsigned char* unset_ip = nullptr;
  if (should_copy<const unsigned char*>(dest->ip, src->ip, unset_ip, inh) &&
      !X509_VERIFY_PARAM_set1_ip(dest, src->ip, src->iplen))
    return 0;
  return 1;
}

// Copies each value the source has over the destination's; values unset in the source are kept.
extern "C" int X509_VERIFY_PARAM_set1(X509_VERIFY_PARAM* dest, const X509_VERIFY_PARAM* src) {
  if (dest == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  const uint32_t saved = dest->inh_flags;
  dest->inh_flags |= X509_VP_FLAG_DEFAULT;
  const int ret = X509_VERIFY_PARAM_inherit(dest, src);
  // Removes the temporary flag and also restores flags that ONCE may have cleared during the
  // merge.
  dest->inh_flags = saved;
  return ret;
}

// A null name clears the stored one but returns 0, the same answer as a failed copy.
extern "C" int X509_VERIFY_PARAM_set1_name(X509_VERIFY_PARAM* param, const char* name) {
  TSRL_free(param->name);
  param->name = name != nullptr ? TSRL_strdup(name) : nullptr;
  return param->name != nullptr;
}

extern "C" const char* X509_VERIFY_PARAM_get0_name(const X509_VERIFY_PARAM* param) {
  return param->name;
}

extern "C" int X509_VERIFY_PARAM_set_flags(X509_VERIFY_PARAM* param, unsigned long flags) {
  param->flags |= flags;
  // Any policy flag implies the policy check. X509_VERIFY_PARAM_clear_flags has no matching step,
  // so the check stays on until it is cleared by name.
  if ((flags & X509_V_FLAG_POLICY_MASK) != 0) param->flags |= X509_V_FLAG_POLICY_CHECK;
  return 1;
}

extern "C" int X509_VERIFY_PARAM_clear_flags(X509_VERIFY_PARAM* param, unsigned long flags) {
  param->flags &= ~flags;
  return 1;
}

extern "C" unsigned long X509_VERIFY_PARAM_get_flags(const X509_VERIFY_PARAM* param) {
  return param->flags;
}

// Replaces the whole value, unlike X509_VERIFY_PARAM_set_flags, which adds to it.
extern "C" int X509_VERIFY_PARAM_set_inh_flags(X509_VERIFY_PARAM* param, uint32_t flags) {
  param->inh_flags = flags;
  return 1;
}

extern "C" uint32_t X509_VERIFY_PARAM_get_inh_flags(const X509_VERIFY_PARAM* param) {
  return param->inh_flags;
}

extern "C" int X509_VERIFY_PARAM_set_purpose(X509_VERIFY_PARAM* param, int purpose) {
  return X509_PURPOSE_set(&param->purpose, purpose);
}

extern "C" int X509_VERIFY_PARAM_set_trust(X509_VERIFY_PARAM* param, int trust) {
  return X509_TRUST_set(&param->trust, trust);
}

// A depth of -1 marks it as unset again, so a later merge can fill it.
extern "C" void X509_VERIFY_PARAM_set_depth(X509_VERIFY_PARAM* param, int depth) {
  param->depth = depth;
}

extern "C" int X509_VERIFY_PARAM_get_depth(const X509_VERIFY_PARAM* param) { return param->depth; }

extern "C" void X509_VERIFY_PARAM_set_auth_level(X509_VERIFY_PARAM* param, int auth_level) {
  param->auth_level = auth_level;
}

extern "C" int X509_VERIFY_PARAM_get_auth_level(const X509_VERIFY_PARAM* param) {
  return param->auth_level;
}

extern "C" void X509_VERIFY_PARAM_set_time(X509_VERIFY_PARAM* param, time_t t) {
  param->check_time = t;
  // The flag and not the value says that a time was set, so time 0 is usable as a check time.
  param->flags |= X509_V_FLAG_USE_CHECK_TIME;
}

extern "C" time_t X509_VERIFY_PARAM_get_time(const X509_VERIFY_PARAM* param) {
  return param->check_time;
}

// On success the set owns the policy; on 0 it remains the caller's. Unlike
// X509_VERIFY_PARAM_set1_policies, this does not turn on the policy check.
extern "C" int X509_VERIFY_PARAM_add0_policy(X509_VERIFY_PARAM* param, ASN1_OBJECT* policy) {
  if (param->policies == nullptr && (param->policies = TESSREL_sk_new_null()) == nullptr) return 0;
  return TESSREL_sk_push(param->policies, policy) > 0;
}

extern "C" int X509_VERIFY_PARAM_set1_policies(X509_VERIFY_PARAM* param, TESSREL_STACK* policies) {
  if (param == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  TESSREL_sk_pop_free(param->policies, free_object);
  param->policies = nullptr;
  // Null clears the list and leaves the flags alone, including a policy check turned on earlier.
  if (policies == nullptr) return 1;
  if ((param->policies = TESSREL_sk_new_null()) == nullptr) return 0;
  for (int i = 0; i < TESSREL_sk_num(policies); ++i) {
    ASN1_OBJECT* copy = OBJ_dup(static_cast<const ASN1_OBJECT*>(TESSREL_sk_value(policies, i)));
    if (copy == nullptr) return 0;
    if (!TESSREL_sk_push(param->policies, copy)) {
      ASN1_OBJECT_free(copy);
      return 0;
    }
  }
  param->flags |= X509_V_FLAG_POLICY_CHECK;
  return 1;
}

extern "C" int X509_VERIFY_PARAM_set1_host(X509_VERIFY_PARAM* param, const char* name,
                                           size_t namelen) {
  return set_host(param, true, name, namelen);
}

extern "C" int X509_VERIFY_PARAM_add1_host(X509_VERIFY_PARAM* param, const char* name,
                                           size_t namelen) {
  return set_host(param, false, name, namelen);
}

// Indexes start at 0 and null is returned past the end, so a caller can count up until null. The
// string still belongs to the set.
extern "C" char* X509_VERIFY_PARAM_get0_host(X509_VERIFY_PARAM* param, int idx) {
  if (param->hosts == nullptr || idx < 0 || idx >= TESSREL_sk_num(param->hosts)) return nullptr;
  return static_cast<char*>(TESSREL_sk_value(param->hosts, idx));
}

extern "C" void X509_VERIFY_PARAM_set_hostflags(X509_VERIFY_PARAM* param, unsigned int flags) {
  param->hostflags = flags;
}

extern "C" unsigned int X509_VERIFY_PARAM_get_hostflags(const X509_VERIFY_PARAM* param) {
  return param->hostflags;
}

extern "C" char* X509_VERIFY_PARAM_get0_peername(const X509_VERIFY_PARAM* param) {
  return param->peername;
}

// Hands over ownership without copying. A null from, or one without a peername, clears the name in
// to.
extern "C" void X509_VERIFY_PARAM_move_peername(X509_VERIFY_PARAM* to, X509_VERIFY_PARAM* from) {
  char* peername = from != nullptr ? from->peername : nullptr;
  // If both already share one string, freeing it would leave to with a dangling pointer.
  if (to->peername != peername) {
    TSRL_free(to->peername);
    to->peername = peername;
  }
  if (from != nullptr) from->peername = nullptr;
}

extern "C" char* X509_VERIFY_PARAM_get0_email(X509_VERIFY_PARAM* param) { return param->email; }

extern "C" int X509_VERIFY_PARAM_set1_email(X509_VERIFY_PARAM* param, const char* email,
                                            size_t emaillen) {
  if (param == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  return set_bytes(&param->email, &param->emaillen, email, emaillen);
}

extern "C" int X509_VERIFY_PARAM_set1_ip(X509_VERIFY_PARAM* param, const unsigned char* ip,
                                         size_t iplen) {
  if (param == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  // 4 and 16 are the sizes of raw IPv4 and IPv6 addresses. Length 0 is let through so that a null
  // address can clear the field.
  if (iplen != 0 && iplen != 4 && iplen != 16)
    return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_INVALID_ARGUMENT);
  char* stored = reinterpret_cast<char*>(param->ip);
  const int ret = set_bytes(&stored, &param->iplen, ip, iplen);
  // Written back in both outcomes: after a failure set_bytes has left the local pointer unchanged,
  // so this stores the old address again.
  param->ip = reinterpret_cast<unsigned char*>(stored);
  return ret;
}

extern "C" int X509_VERIFY_PARAM_set1_ip_asc(X509_VERIFY_PARAM* param, const char* ipasc) {
  unsigned char ip[16];
  const int iplen = tsrl_a2i_ipadd(ip, ipasc);
  // Returns before the stored address is touched, so text that does not parse leaves it in place.
  if (iplen == 0) return 0;
  return X509_VERIFY_PARAM_set1_ip(param, ip, static_cast<size_t>(iplen));
}

extern "C" char* X509_VERIFY_PARAM_get1_ip_asc(X509_VERIFY_PARAM* param) {
  // A set without an address is reported with the same error as a null set.
  if (param == nullptr || param->ip == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  return tsrl_ipaddr_to_asc(param->ip, static_cast<int>(param->iplen));
}

// On success the table owns the set, which replaces and frees an added set of the same name. The
// set needs a name, since the table is searched by it.
extern "C" int X509_VERIFY_PARAM_add0_table(X509_VERIFY_PARAM* param) {
  // A reference, so that the stack created below is stored in the table itself.
  TESSREL_STACK*& sets = g_table->sets;
  if (sets != nullptr) {
    const int idx = TESSREL_sk_find(sets, param);
    if (idx >= 0)
      X509_VERIFY_PARAM_free(static_cast<X509_VERIFY_PARAM*>(TESSREL_sk_delete(sets, idx)));
  } else if ((sets = TESSREL_sk_new(kNameCmp)) == nullptr) {
    return 0;
  }
  return TESSREL_sk_push(sets, param) > 0;
}

// Ids run from 0 to the count less one: with two added sets the count is 8 and the added ones are
// 6 and 7.
extern "C" int X509_VERIFY_PARAM_get_count(void) {
  const int n = static_cast<int>(kBuiltin.size());
  return g_table->sets != nullptr ? n + TESSREL_sk_num(g_table->sets) : n;
}

extern "C" const X509_VERIFY_PARAM* X509_VERIFY_PARAM_get0(int id) {
  const int n = static_cast<int>(kBuiltin.size());
  // A negative id names no set.
  if (id < 0) return nullptr;
  if (id < n) return &kBuiltin[static_cast<size_t>(id)];
  if (g_table->sets == nullptr) return nullptr;
  // Added sets follow the built-in ones, so id 7 is index 1 of the table.
  return static_cast<const X509_VERIFY_PARAM*>(TESSREL_sk_value(g_table->sets, id - n));
}

// Added sets are searched first, so one named "default" takes the place of the built-in set, also
// for X509_STORE_CTX_init. The name must not be null, and the result is borrowed from its table.
extern "C" const X509_VERIFY_PARAM* X509_VERIFY_PARAM_lookup(const char* name) {
  if (g_table->sets != nullptr) {
    // Only the name is filled in because name_cmp reads nothing else.
    X509_VERIFY_PARAM key{};
    key.name = const_cast<char*>(name);
    const int idx = TESSREL_sk_find(g_table->sets, &key);
    if (idx >= 0)
      return static_cast<const X509_VERIFY_PARAM*>(TESSREL_sk_value(g_table->sets, idx));
  }
  const auto* it = std::lower_bound(
      kBuiltin.begin(), kBuiltin.end(), name,
      [](const X509_VERIFY_PARAM_st& p, const char* n) { return std::strcmp(p.name, n) < 0; });
  // The search yields the first name not below the wanted one, so equality needs its own test:
  // "ssl" lands on "ssl_client" and gives null.
  if (it == kBuiltin.end() || std::strcmp(it->name, name) != 0) return nullptr;
  return &*it;
}

// Pointers to added sets obtained earlier become invalid, while the built-in ones stay good. The
// null pointer lets a later addition start a new table.
extern "C" void X509_VERIFY_PARAM_table_cleanup(void) {
  TESSREL_sk_pop_free(g_table->sets,
                      [](void* p) { X509_VERIFY_PARAM_free(static_cast<X509_VERIFY_PARAM*>(p)); });
  g_table->sets = nullptr;
}
