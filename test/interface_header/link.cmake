# The suite reads the generated interface headers.
add_dependencies(${target} tessrel_interface_headers)
