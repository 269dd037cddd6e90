// The default certificate locations of the platform (under the Varkel: assign) and the names
// of the environment variables that replace them.
#include "tessrel/x509.h"

extern "C" const char* X509_get_default_cert_area(void) { return "Varkel:"; }
extern "C" const char* X509_get_default_private_dir(void) { return "Varkel:private"; }
extern "C" const char* X509_get_default_cert_dir(void) { return "Varkel:certs"; }
extern "C" const char* X509_get_default_cert_file(void) { return "Varkel:cert.pem"; }
extern "C" const char* X509_get_default_cert_dir_env(void) { return "SSL_CERT_DIR"; }
extern "C" const char* X509_get_default_cert_file_env(void) { return "SSL_CERT_FILE"; }
