# The suite reads the generated interface headers.
add_dependencies(${target} tessrel_interface_headers)
# A C11 caller of the control macros through the interface.
target_sources(${target} PRIVATE ${dir}/ctrl_calls.c)
set_source_files_properties(${dir}/ctrl_calls.c PROPERTIES COMPILE_OPTIONS "-std=c11;-pedantic")
# A program of one's own, built as the README builds one (the public and generated headers, the
# host layer alone), calls every function the public headers give a platform program.
set(reach_all_link_options "")
if(TESSREL_SANITIZE)
  set(reach_all_link_options -fsanitize=address,undefined)
elseif(TESSREL_TSAN)
  set(reach_all_link_options -fsanitize=thread)
endif()
add_dependencies(${target} varkel_host)
add_test(NAME interface_header_reach_all
  COMMAND ${Python3_EXECUTABLE} ${dir}/reach_all.py ${TESSREL_AUX_INFO_CC} ${CMAKE_C_COMPILER}
          ${CMAKE_CXX_COMPILER} ${PROJECT_SOURCE_DIR} ${TESSREL_GENERATED}
          $<TARGET_FILE:varkel_host> ${CMAKE_CURRENT_BINARY_DIR}/interface_header_reach_all
          ${reach_all_link_options})
set_tests_properties(interface_header_reach_all PROPERTIES LABELS "unit;interface_header"
                     TIMEOUT 300)
