# Crypto++ (Debian: libcrypto++-dev) is the peer: its EC2N arithmetic over the SEC 2 binary curves.
find_path(TSRL_CRYPTOPP_INCLUDE crypto++/ec2n.h)
find_library(TSRL_CRYPTOPP_LIB crypto++)
if(NOT TSRL_CRYPTOPP_INCLUDE OR NOT TSRL_CRYPTOPP_LIB)
  set(TEST_PEER_FOUND FALSE)
endif()
