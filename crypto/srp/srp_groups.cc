// The SRP groups of RFC 5054 appendix A. The 1024-, 1536- and 2048-bit primes are written here
// (least significant word first); the larger ones are the MODP primes of RFC 3526 that the
// big-number module holds.
#include <cstring>

#include "crypto/srp/srp_local.h"
#include "internal/bn.h"

namespace {

// RFC 5054 Appendix A.1
constexpr BN_ULONG kSrp1024N[] = {
    0xC0EB06E3, 0x9FC61D2F, 0x8376435B, 0xFD5138FE, 0x976EAA9A, 0x2FD4CBF4, 0x05726CC0, 0x68EDBC3C,
    0x660E57EC, 0xC529F566, 0x7BCF1885, 0x82559B29, 0x69B15D49, 0xCE8EF4AD, 0x6154D6B6, 0x5DC7D7B4,
    0x6089DAD1, 0x8E495C1D, 0x50B98BE4, 0xE0D5D8E2, 0xD692C6E0, 0x383B4813, 0x96EA81D3, 0xD674DF74,
    0x9C256576, 0x9EA2314C, 0x75FF3C0B, 0x60726187, 0xFA8FC5E8, 0x9C33F80A, 0xADB38DD6, 0xEEAF0AB9,
};

// RFC 5054 Appendix A.2
constexpr BN_ULONG kSrp1536N[] = {
    0xD135F9BB, 0xCF76E3FE, 0x499A234D, 0x15180F93, 0x2442C6F3, 0x8CE7A28C, 0x5E91479E, 0x5A021FFF,
    0xB8B5292E, 0x7F8A2FE9, 0xE3A9BEB8, 0x837C264A, 0xF7CCB7AE, 0xE442734A, 0x7D6C7F8C, 0x65772E43,
    0x24B7C486, 0xDB2FD53D, 0x39349627, 0x6EDF0195, 0x2B9C8CF5, 0x158BFD3E, 0x53DD9DA1, 0x764E3F4B,
    0xDBC5B1FC, 0x47548381, 0xE3BAB63D, 0x9B609E0B, 0xB9798914, 0x8134B1C8, 0xEC67F0D0, 0xDF028A7C,
    0x9A22E8DC, 0x80B655BB, 0xA0D0F843, 0x1558903B, 0xE4607A29, 0x51C6A94B, 0x6E27CBDE, 0x5F4F5F55,
    0x4B19CC4D, 0xBEEEA961, 0x99AC4C80, 0xDBA51DF4, 0x17A47BBB, 0xB1F12A86, 0xB939277A, 0x9DEF3CAF,
};

// RFC 5054 Appendix A.3
constexpr BN_ULONG kSrp2048N[] = {
    0x9E4AFF73, 0x0FA7111F, 0xFCD68EF2, 0x9B65E372, 0x525F5475, 0x35DE236D, 0xD89F7AE4, 0x94B5C803,
    0xE9DBFBB6, 0x71AE35F8, 0xA8D0C382, 0x2A5698F3, 0x7BC308D8, 0x9CCC041C, 0x03CE5329, 0xAF874E73,
    0x04E57AE6, 0x61602790, 0xF52FB378, 0x032CFBDB, 0x75D2ECFA, 0x5EA77A27, 0x24B0D57D, 0x544523B5,
    0x88F87748, 0x5B9D32E6, 0x8717461A, 0xF1D2B907, 0x436C6481, 0x76BD207A, 0x23FB8016, 0xCA97B43A,
    0x6B14773B, 0x1D281E44, 0xD5C33EA7, 0x7359D041, 0xDBF4FF74, 0xA80D740A, 0xEC975EEA, 0x55F97993,
    0x2F0B93B8, 0x2918A996, 0xD5FAAAE8, 0x661A05FB, 0x9A163AB3, 0xCF609517, 0xEDB767B0, 0xE8083969,
    0xDA04FD50, 0xCD7F48A9, 0x4B03310D, 0xD52312AB, 0x7767A13D, 0x8193E075, 0xB4A099ED, 0xA37329CB,
    0x3DB56050, 0xFC319294, 0x1987EE07, 0xAF72B665, 0x1389582F, 0xF166DE5E, 0x324A9A9B, 0xAC6BDB41,
};

// Generators as one-word arrays, in the same form as the primes, so that static_number can wrap
// either.
constexpr BN_ULONG kWord2[] = {2};
constexpr BN_ULONG kWord5[] = {5};
constexpr BN_ULONG kWord19[] = {19};

// Wraps a word array as a non-negative BIGNUM without copying it. The result keeps only a pointer,
// so the array must outlive it; the ones used here have static storage. N, deduced from the array,
// serves as both the length in use and the capacity, so the last, most significant word must not
// be zero.
template <size_t N>
constexpr BIGNUM static_number(const BN_ULONG (&words)[N]) {
  // The const_cast only satisfies the field's type: the arrays are constants and writing through
  // the pointer would be undefined. BN_FLG_STATIC_DATA marks the words as not being heap memory to
  // free.
  return BIGNUM{const_cast<BN_ULONG*>(words), static_cast<int>(N), static_cast<int>(N), 0,
                BN_FLG_STATIC_DATA};
}

// Being constexpr, these need no start-up code and can be used from other static initialisers.
constexpr BIGNUM kBnSrp1024 = static_number(kSrp1024N);
constexpr BIGNUM kBnSrp1536 = static_number(kSrp1536N);
constexpr BIGNUM kBnSrp2048 = static_number(kSrp2048N);
constexpr BIGNUM kBn2 = static_number(kWord2);
constexpr BIGNUM kBn5 = static_number(kWord5);
constexpr BIGNUM kBn19 = static_number(kWord19);

// In this order: the first row is the default group.
constexpr SRP_gN kKnownGN[] = {
    {const_cast<char*>("8192"), &kBn19, &tsrl_bignum_modp_8192_p},
    {const_cast<char*>("6144"), &kBn5, &tsrl_bignum_modp_6144_p},
    {const_cast<char*>("4096"), &kBn5, &tsrl_bignum_modp_4096_p},
    {const_cast<char*>("3072"), &kBn5, &tsrl_bignum_modp_3072_p},
    {const_cast<char*>("2048"), &kBn2, &kBnSrp2048},
    {const_cast<char*>("1536"), &kBn2, &kBnSrp1536},
    {const_cast<char*>("1024"), &kBn2, &kBnSrp1024},
};

}  // namespace

extern "C" {

// A null id selects the first row, the 8192-bit group; an id that matches no row gives null, not
// the default. The result points into the constant table despite its non-const type, so callers
// must neither modify nor free it.
SRP_gN* SRP_get_default_gN(const char* id) {
  if (id == nullptr) return const_cast<SRP_gN*>(&kKnownGN[0]);
  for (const auto& gn : kKnownGN)
    if (std::strcmp(gn.id, id) == 0) return const_cast<SRP_gN*>(&gn);
  return nullptr;
}

// Returns the id of the group only if g and N match in the same row: the 2048-bit prime with g = 5
// gives null, although both numbers occur in the table. The id is a string literal and must not be
// freed or written to.
char* SRP_check_known_gN_param(const BIGNUM* g, const BIGNUM* N) {
  if (g == nullptr || N == nullptr) return nullptr;
  for (const auto& gn : kKnownGN)
    if (BN_cmp(gn.g, g) == 0 && BN_cmp(gn.N, N) == 0) return gn.id;
  return nullptr;
}

}  // extern "C"
