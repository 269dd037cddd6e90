// The limb form of the Curve25519 and Curve448 field arithmetic, chosen at build time: 64-bit
// limbs with 128-bit products where the compiler has them (the x86-64 host), 32-bit limbs with
// 64-bit products elsewhere (the 32-bit PowerPC target). TESSREL_ECX_LIMB32 forces the 32-bit
// form on any build, so that it can be run on the host too.
#pragma once

#if defined(__SIZEOF_INT128__) && !defined(TESSREL_ECX_LIMB32)
#define TSRL_ECX_LIMB64 1
#else
#define TSRL_ECX_LIMB64 0
#endif
