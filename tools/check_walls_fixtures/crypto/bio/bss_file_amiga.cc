// The file BIO may reach the system.
#include "host/dos.h"
#include "internal/threads_host.h"
