// A second exported name for a function: where two names of the API mean the same function,
// the second is an alias of the first, which the same unit defines, so both names reach one
// body and one address.
#pragma once

#define TSRL_SAME_FUNCTION_AS(target) __attribute__((alias(#target)))
