// The call the key schedules make into the DTLS record layer, in the form the connection
// supports while DTLS does not exist: no epoch to advance.
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"

void tsrl_dtls_increment_epoch(SSL_CONNECTION*, int) {}
