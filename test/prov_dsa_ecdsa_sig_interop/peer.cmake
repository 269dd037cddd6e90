# The differential runs go against botan's C interface (Debian: libbotan-2-dev) in process, and
# python3-ecdsa (Debian: python3-ecdsa) through the system's python3.
find_path(TSRL_BOTAN_INCLUDE_DIR botan/ffi.h PATH_SUFFIXES botan-2)
find_library(TSRL_BOTAN_LIBRARY botan-2)
find_program(TSRL_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(TSRL_ECDSA_RC 1)
if(TSRL_SYSTEM_PYTHON3)
  execute_process(COMMAND ${TSRL_SYSTEM_PYTHON3} -c "import ecdsa" RESULT_VARIABLE TSRL_ECDSA_RC
                  OUTPUT_QUIET ERROR_QUIET)
endif()
if(NOT TSRL_BOTAN_INCLUDE_DIR OR NOT TSRL_BOTAN_LIBRARY OR NOT TSRL_ECDSA_RC EQUAL 0)
  set(TEST_PEER_FOUND FALSE)
endif()
