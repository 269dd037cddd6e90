// The formatting engine behind BIO_snprintf and the BIO printing calls.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace tsrl::bio {

// One formatting run. With buffer null the output goes to the fixed *sbuffer of *maxlen bytes and
// is truncated (reported through *truncated). With buffer given, output starts in *sbuffer and
// moves to a heap block in *buffer once it outgrows *maxlen; *sbuffer is then cleared, *maxlen
// follows the block's size, and the caller frees *buffer whatever the result. *retlen receives
// the length of the text, which is always NUL-terminated. Returns 1, or 0 on failure.
[[nodiscard]] int _dopr(char** sbuffer, char** buffer, size_t* maxlen, size_t* retlen,
                        int* truncated, const char* format, va_list args);

}  // namespace tsrl::bio
