# The suite reuses the toy key managements and the library-context fixture of test/pkey.
target_sources(${target} PRIVATE ${dir}/../pkey/toy_keymgmt.cc ${dir}/../pkey/pkey_fixture.cc)
target_include_directories(${target} PRIVATE ${dir}/../pkey)
