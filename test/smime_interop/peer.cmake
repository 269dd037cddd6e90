# The multipart output is split by python3's standard email parser; the digests are checked with
# coreutils' sha256sum; gpgsm (a test skips without it) makes a real detached signature.
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import email.parser"
                RESULT_VARIABLE tsrl_email_missing OUTPUT_QUIET ERROR_QUIET)
if(tsrl_email_missing)
  set(TEST_PEER_FOUND FALSE)
endif()
