// The default pass-phrase callback: the user data as the pass phrase, or a prompt.
#include <cstring>

#include "internal/err_raise.h"
#include "tessrel/pem.h"

extern "C" int PEM_def_callback(char* buf, int num, int rwflag, void* userdata) {
  if (num < 0) num = 0;
  if (userdata != nullptr) {
    size_t len = std::strlen(static_cast<const char*>(userdata));
    if (len > static_cast<size_t>(num)) len = static_cast<size_t>(num);
    std::memcpy(buf, userdata, len);
    return static_cast<int>(len);
  }
  const char* prompt = EVP_get_pw_prompt();
  if (prompt == nullptr || *prompt == '\0') prompt = "Enter PEM pass phrase:";
  // A pass phrase that will encrypt must be at least 4 characters and is asked twice.
  const int min = rwflag ? 4 : 0;
  if (EVP_read_pw_string_min(buf, min, num, prompt, rwflag) != 0) {
    ERR_raise(ERR_LIB_PEM, PEM_R_PROBLEMS_GETTING_PASSWORD);
    std::memset(buf, 0, static_cast<size_t>(num));
    return -1;
  }
  return static_cast<int>(strnlen(buf, static_cast<size_t>(num)));
}
