// The named finite-field groups: RFC 7919 ffdhe, RFC 3526 MODP and RFC 5114 sections 2.1 to 2.3.
// The safe primes and their subgroup orders are the big-number module's constants; the RFC 5114
// numbers are written here (least significant word first), from crypto/ffc/ffdh_groups.json,
// against which the tests check the whole table.
#include <cstring>

#include "internal/bn.h"
#include "internal/ffc.h"
#include "tessrel/o_str.h"

namespace {

// RFC 5114 section 2.1; test data Appendix A.1
constexpr BN_ULONG kDh1024_160P[] = {
    0x2E4A4371, 0xDF1FB2BC, 0x6D4DA708, 0xE68CFDA7, 0x365C1A65, 0x45BF37DF, 0x0DC8B4BD, 0xA151AF5F,
    0xF55BCCC0, 0xFAA31A4F, 0xE5644738, 0x4EFFD6FA, 0x219A7372, 0x98488E9C, 0x90C4BD70, 0xACCBDD7D,
    0xD49B83BF, 0x24975C3C, 0xA9061123, 0x13ECB4AE, 0x2EE652C0, 0x9838EF1E, 0x75A23D18, 0x6073E286,
    0x52D23B61, 0x9A6A9DCA, 0xFB06A3C6, 0x52C99FBC, 0xAE5D54EC, 0xDE92DE5E, 0xA080E01D, 0xB10B8F96,
};

// Five 32-bit words make the 160 bits of the subgroup order. Each literal fills one BN_ULONG, so
// these tables are right only where that type is 32 bits wide.
constexpr BN_ULONG kDh1024_160Q[] = {
    0x49462353, 0x64B7CB9D, 0x8ABA4E7D, 0x81A8DF27, 0xF518AA87,
};

// A generator of the subgroup of order q, with 32 words like its prime.
constexpr BN_ULONG kDh1024_160G[] = {
    0x22B3B2E5, 0x855E6EEB, 0xF97C2A24, 0x858F4DCE, 0x18D08BC8, 0x2D779D59, 0x8E73AFA3, 0xD662A4D1,
    0x69B6A28A, 0x1DBF0A01, 0x7A091F53, 0xA6A24C08, 0x63F80A76, 0x909D0D22, 0xB9A92EE1, 0xD7FBD7D3,
    0x9E2749F4, 0x5E91547F, 0xB01B886A, 0x160217B4, 0x5504F213, 0x777E690F, 0x5C41564B, 0x266FEA1E,
    0x14266D31, 0xD6406CFF, 0x58AC507F, 0xF8104DD2, 0xEFB99905, 0x6765A442, 0xC3FD3412, 0xA4D1CBD5,
};

// RFC 5114 section 2.2; test data Appendix A.2
constexpr BN_ULONG kDh2048_224P[] = {
    0x0C10E64F, 0x0AC4DFFE, 0x4E71B81C, 0xCF9DE538, 0xFFA31F71, 0x7EF363E2, 0x6B8E75B9, 0xE3FB73C1,
    0x4BA80A29, 0xC9B53DCF, 0x16E79763, 0x23F10B0E, 0x13042E9B, 0xC52172E4, 0xC928B2B9, 0xBE60E69C,
    0xB9E587E8, 0x80CD86A1, 0x98C641A4, 0x315D75E1, 0x44328387, 0xCDF93ACC, 0xDC0A486D, 0x15987D9A,
    0x1FD5A074, 0x7310F712, 0xDE31EFDC, 0x278273C7, 0x415D9330, 0x1602E714, 0xBC8985DB, 0x81286130,
    0x70918836, 0xB3BF8A31, 0xB9C49708, 0x6A00E0A0, 0x8BBC27BE, 0xC6BA0B2C, 0xED34DBF6, 0xC9F98D11,
    0xB6C12207, 0x7AD5B7D0, 0x55B7394B, 0xD91E8FEF, 0xEFDA4DF8, 0x9037C9ED, 0xAD6AC212, 0x6D3F8152,
    0x1274A0A6, 0x1DE6B85A, 0x309C180E, 0xEB3D688A, 0x7BA1DF15, 0xAF9A3C40, 0xF95A56DB, 0xE6FA141D,
    0xB61D0A75, 0xB54B1597, 0x683B9FD1, 0xA20D64E5, 0x9559C51F, 0xD660FAA7, 0x9123A9D0, 0xAD107E1E,
};

// Seven words, 224 bits.
constexpr BN_ULONG kDh2048_224Q[] = {
    0xB36371EB, 0xBF389A99, 0x4738CEBC, 0x1F80535A, 0x99717710, 0xC58D93FE, 0x801C0D34,
};

// The generator belongs to this p and q only; the three numbers of a group must be kept together,
// since lookups compare them as a set.
constexpr BN_ULONG kDh2048_224G[] = {
    0x191F2BFA, 0x84B890D3, 0x2A7065B3, 0x81BC087F, 0xF6EC0179, 0x19C418E1, 0x71CFFF4C, 0x7B5A0F1C,
    0x9B6AA4BD, 0xEDFE72FE, 0x94B30269, 0x81E1BCFE, 0x8D6C0191, 0x566AFBB4, 0x409D13CD, 0xB539CCE3,
    0x5F2FF381, 0x6AA21E7F, 0x770589EF, 0xD9E263E4, 0xD19963DD, 0x10E183ED, 0x150B8EEB, 0xB70A8137,
    0x28C8F8AC, 0x051AE3D4, 0x0C1AB15B, 0xBB77A86F, 0x16A330EF, 0x6E3025E3, 0xD6F83456, 0x19529A45,
    0x118E98D1, 0xF180EB34, 0x50717CBE, 0xB5F6C6B2, 0xDA7460CD, 0x09939D54, 0x22EA1ED4, 0xE2471504,
    0x521BC98A, 0xB8A762D0, 0x5AC1348B, 0xF4D02727, 0x1999024A, 0xC1766910, 0xA8D66AD7, 0xBE5E9001,
    0x620A8652, 0xC57DB17C, 0x00C29F52, 0xAB739D77, 0xA70C4AFA, 0xDD921F01, 0x10B9A6F0, 0xA6824A4E,
    0xCFE4FFE3, 0x74866A08, 0x89998CAF, 0x6CDEBE7B, 0x8FFDAC50, 0x9DF30B5C, 0x4F2D9AE3, 0xAC4032EF,
};

// RFC 5114 section 2.3; test data Appendix A.3
constexpr BN_ULONG kDh2048_256P[] = {
    0x1E1A1597, 0xDB094AE9, 0xD7EF09CA, 0x693877FA, 0x6E11715F, 0x6116D227, 0xC198AF12, 0xA4B54330,
    0xD7014103, 0x75F26375, 0x54E710C3, 0xC3A3960A, 0xBD0BE621, 0xDED4010A, 0x89962856, 0xC0B857F6,
    0x71506026, 0xB3CA3F79, 0xE6B486F6, 0x1CCACB83, 0x14056425, 0x67E144E5, 0xA41825D9, 0xF6A167B5,
    0x96524D8E, 0x3AD83477, 0x51BFA4AB, 0xF13C6D9A, 0x35488A0E, 0x2D525267, 0xCAA6B790, 0xB63ACAE1,
    0x81B23F76, 0x4FDB70C5, 0x12307F5C, 0xBC39A0BF, 0xB1E59BB8, 0xB941F54E, 0xD45F9088, 0x6C5BFC11,
    0x4275BF7B, 0x22E0B1EF, 0x5B4758C0, 0x91F9E672, 0x6BCF67ED, 0x5A8A9D30, 0x97517ABD, 0x209E0C64,
    0x830E9A7C, 0x3BF4296D, 0x34096FAA, 0x16C3D911, 0x61B2AA30, 0xFAF7DF45, 0xD61957D4, 0xE00DF8F1,
    0x435E3B00, 0x5D2CEED4, 0x660DD0F2, 0x8CEEF608, 0x65195999, 0xFFBBD19C, 0xB4B6663C, 0x87A8E61D,
};

// Eight words, 256 bits. The prime of this group is as long as that of the 224-bit one, so the
// size of p alone does not tell the two apart.
constexpr BN_ULONG kDh2048_256Q[] = {
    0x64F5FBD3, 0xA308B0FE, 0x1EB3750B, 0x99B1A47D, 0x40129DA2, 0xB4479976, 0xA709A097, 0x8CF83642,
};

constexpr BN_ULONG kDh2048_256G[] = {
    0x6CC41659, 0x664B4C0F, 0xEF98C582, 0x5E2327CF, 0xD4795451, 0xD647D148, 0x90F00EF8, 0x2F630784,
    0x1DB246C3, 0x184B523D, 0xCDC67EB6, 0xC7891428, 0x0DF92B52, 0x7FD02837, 0x64E0EC37, 0xB3353BBB,
    0x57CD0915, 0xECD06E15, 0xDF016199, 0xB7D2BBD2, 0x052588B9, 0xC8484B1E, 0x13D3FE14, 0xDB2A3B73,
    0xD182EA0A, 0xD052B985, 0xE83B9C80, 0xA4BD1BFF, 0xFB3F2E55, 0xDFC967C1, 0x767164E1, 0xB5045AF2,
    0x6F2F9193, 0x1D14348F, 0x428EBC83, 0x64E67982, 0x82D6ED38, 0x8AC376D2, 0xAAB8A862, 0x777DE62A,
    0xE9EC144B, 0xDDF463E5, 0xC77A57F2, 0x0196F931, 0x41000A65, 0xA55AE313, 0xC28CBB18, 0x901228F8,
    0x7E8C6F62, 0xBC3773BF, 0x0C6B47B1, 0xBE3A6C1B, 0xAC0BB555, 0xFF4FED4A, 0x77BE463F, 0x10DBC150,
    0x1A0BA125, 0x07F4793A, 0x21EF2054, 0x4CA7B18F, 0x60EDBD48, 0x2E775066, 0x73134D0B, 0x3FB32C9B,
};

// The one generator shared by all the safe-prime rows, so g by itself cannot identify any of them.
constexpr BN_ULONG kTwo[] = {2};

// Wraps a word array as a big number without copying it. The result points into the array, which
// must therefore outlive it, as the namespace-scope tables here do. N is deduced from the array,
// so the length cannot drift from the data.
template <size_t N>
constexpr BIGNUM static_number(const BN_ULONG (&words)[N]) {
  // N serves as both the used and the allocated word count: the 160-bit order gives 5 and 5. No
  // leading zeros are trimmed, so the last word of an array must be non-zero or comparisons with a
  // normalised number would fail. The cast only satisfies the non-const member; nothing may write
  // through it.
  return BIGNUM{const_cast<BN_ULONG*>(words), static_cast<int>(N), static_cast<int>(N), 0,
                BN_FLG_STATIC_DATA};
}

// Namespace-scope objects, because the group table and every parameter record set from it keep
// their addresses.
constexpr BIGNUM kBn1024_160P = static_number(kDh1024_160P);
constexpr BIGNUM kBn1024_160Q = static_number(kDh1024_160Q);
constexpr BIGNUM kBn1024_160G = static_number(kDh1024_160G);
constexpr BIGNUM kBn2048_224P = static_number(kDh2048_224P);
constexpr BIGNUM kBn2048_224Q = static_number(kDh2048_224Q);
constexpr BIGNUM kBn2048_224G = static_number(kDh2048_224G);
constexpr BIGNUM kBn2048_256P = static_number(kDh2048_256P);
constexpr BIGNUM kBn2048_256Q = static_number(kDh2048_256Q);
constexpr BIGNUM kBn2048_256G = static_number(kDh2048_256G);
constexpr BIGNUM kBnTwo = static_number(kTwo);

}  // namespace

// One row of the group table. The numbers are borrowed pointers to constants, so a row can be
// shared freely and owns nothing.
struct FFC_NAMED_GROUP {
  const char* name;
  // Must be non-zero and unique: 0 is what the getter reports for no group, and a lookup by uid
  // stops at the first match.
  int uid;
  int nbits;
  // Zero in the RFC 5114 rows, which is also what the getter returns for a null group, so a zero
  // does not prove that the group is missing.
  int keylength;
  const BIGNUM* p;
  const BIGNUM* q;
  const BIGNUM* g;
  // Set by hand in each row rather than computed, so a new row must state it correctly for the
  // safe-prime test to hold.
  bool safe_prime;  // p = 2 q + 1
};

namespace {

// Searched in this order; the first match wins. The safe-prime rows carry their object
// identifiers' numeric ids, the RFC 5114 rows the small uids 1 to 3.
constexpr FFC_NAMED_GROUP kGroups[] = {
    {"ffdhe2048", 1126, 2048, 225, &tsrl_bignum_ffdhe2048_p, &tsrl_bignum_ffdhe2048_q, &kBnTwo,
     true},
    {"ffdhe3072", 1127, 3072, 275, &tsrl_bignum_ffdhe3072_p, &tsrl_bignum_ffdhe3072_q, &kBnTwo,
     true},
    {"ffdhe4096", 1128, 4096, 325, &tsrl_bignum_ffdhe4096_p, &tsrl_bignum_ffdhe4096_q, &kBnTwo,
     true},
    {"ffdhe6144", 1129, 6144, 375, &tsrl_bignum_ffdhe6144_p, &tsrl_bignum_ffdhe6144_q, &kBnTwo,
     true},
    {"ffdhe8192", 1130, 8192, 400, &tsrl_bignum_ffdhe8192_p, &tsrl_bignum_ffdhe8192_q, &kBnTwo,
     true},
    {"modp_1536", 1212, 1536, 200, &tsrl_bignum_modp_1536_p, &tsrl_bignum_modp_1536_q, &kBnTwo,
     true},
    {"modp_2048", 1213, 2048, 225, &tsrl_bignum_modp_2048_p, &tsrl_bignum_modp_2048_q, &kBnTwo,
     true},
    {"modp_3072", 1214, 3072, 275, &tsrl_bignum_modp_3072_p, &tsrl_bignum_modp_3072_q, &kBnTwo,
     true},
    {"modp_4096", 1215, 4096, 325, &tsrl_bignum_modp_4096_p, &tsrl_bignum_modp_4096_q, &kBnTwo,
     true},
    {"modp_6144", 1216, 6144, 375, &tsrl_bignum_modp_6144_p, &tsrl_bignum_modp_6144_q, &kBnTwo,
     true},
    {"modp_8192", 1217, 8192, 400, &tsrl_bignum_modp_8192_p, &tsrl_bignum_modp_8192_q, &kBnTwo,
     true},
    {"dh_1024_160", 1, 1024, 0, &kBn1024_160P, &kBn1024_160Q, &kBn1024_160G, false},
    {"dh_2048_224", 2, 2048, 0, &kBn2048_224P, &kBn2048_224Q, &kBn2048_224G, false},
    {"dh_2048_256", 3, 2048, 0, &kBn2048_256P, &kBn2048_256Q, &kBn2048_256G, false},
};

}  // namespace

// Matches without regard to case, so "FFDHE2048" finds the ffdhe2048 row. The result points into
// the static table: it stays valid for the life of the program and must not be freed. An unknown
// or null name gives null.
const FFC_NAMED_GROUP* tsrl_ffc_name_to_dh_named_group(const char* name) {
  if (name == nullptr) return nullptr;
  for (const auto& g : kGroups)
    if (TESSREL_strcasecmp(g.name, name) == 0) return &g;
  return nullptr;
}

// 1126 gives ffdhe2048 and 3 gives dh_2048_256. No row has uid 0, so the value reported for a null
// group leads back to null.
const FFC_NAMED_GROUP* tsrl_ffc_uid_to_dh_named_group(int uid) {
  for (const auto& g : kGroups)
    if (g.uid == uid) return &g;
  return nullptr;
}

// Recognises a group from its bare numbers. p and g are required, while q may be null and is then
// not compared. A q that is given has to match as well: the ffdhe2048 prime with generator 2 and
// some other q finds nothing.
const FFC_NAMED_GROUP* tsrl_ffc_numbers_to_dh_named_group(const BIGNUM* p, const BIGNUM* q,
                                                          const BIGNUM* g) {
  if (p == nullptr || g == nullptr) return nullptr;
  for (const auto& row : kGroups)
    if (BN_cmp(p, row.p) == 0 && BN_cmp(g, row.g) == 0 && (q == nullptr || BN_cmp(q, row.q) == 0))
      return &row;
  return nullptr;
}

// Looks at p and q only, whatever generator the caller uses. A null q gives false here instead of
// being skipped. It recognises listed groups and does no primality test, so an unlisted safe prime
// gives false, and so do the RFC 5114 groups.
bool tsrl_ffc_is_safe_prime_group(const BIGNUM* p, const BIGNUM* q) {
  if (p == nullptr || q == nullptr) return false;
  for (const auto& row : kGroups)
    if (row.safe_prime && BN_cmp(p, row.p) == 0 && BN_cmp(q, row.q) == 0) return true;
  return false;
}

// Like the getters below, accepts null, so the result of a failed lookup can be passed straight
// in.
int tsrl_ffc_named_group_get_uid(const FFC_NAMED_GROUP* group) {
  return group == nullptr ? 0 : group->uid;
}

// Gives the table's own spelling, whatever case the caller used to find the group. The string is
// static and must not be freed.
const char* tsrl_ffc_named_group_get_name(const FFC_NAMED_GROUP* group) {
  return group == nullptr ? nullptr : group->name;
}

int tsrl_ffc_named_group_get_keylength(const FFC_NAMED_GROUP* group) {
  return group == nullptr ? 0 : group->keylength;
}

// The caller borrows a shared constant here, as with p and g below, and must neither change nor
// free it.
const BIGNUM* tsrl_ffc_named_group_get_q(const FFC_NAMED_GROUP* group) {
  return group == nullptr ? nullptr : group->q;
}

const BIGNUM* tsrl_ffc_named_group_get_p(const FFC_NAMED_GROUP* group) {
  return group == nullptr ? nullptr : group->p;
}

const BIGNUM* tsrl_ffc_named_group_get_g(const FFC_NAMED_GROUP* group) {
  return group == nullptr ? nullptr : group->g;
}

// Loads a group's numbers into a parameter record. Returns 0 and leaves the record untouched if
// either argument is null, so an unsuccessful lookup can be passed on and detected here.
int tsrl_ffc_named_group_set(FFC_PARAMS* ffc, const FFC_NAMED_GROUP* group) {
  if (ffc == nullptr || group == nullptr) return 0;
  // The constants carry the static-data mark: the record shares them and freeing releases nothing.
  tsrl_ffc_params_set0_pqg(ffc, const_cast<BIGNUM*>(group->p), const_cast<BIGNUM*>(group->q),
                           const_cast<BIGNUM*>(group->g));
  // The group's uid is not carried over, so a nid from earlier parameters does not linger beside
  // the new numbers. To find the group again from the record, look it up by its p, q and g.
  ffc->nid = 0;
  // Overwrites any earlier length, with 0 for the RFC 5114 groups: dh_2048_256 leaves 0 here,
  // ffdhe2048 leaves 225.
  ffc->keylength = group->keylength;
  return 1;
}
