// The call the key schedules make into the DTLS record layer: each change of keys starts a
// new epoch in its direction.
#include "ssl/dtls_local.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"

void tsrl_dtls_increment_epoch(SSL_CONNECTION* s, int rw) { dtls1_increment_epoch(s, rw); }
