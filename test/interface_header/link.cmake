# The suite reads the generated interface headers.
add_dependencies(${target} tessrel_interface_headers)
# A C11 caller of the control macros through the interface.
target_sources(${target} PRIVATE ${dir}/ctrl_calls.c)
set_source_files_properties(${dir}/ctrl_calls.c PROPERTIES COMPILE_OPTIONS "-std=c11;-pedantic")
