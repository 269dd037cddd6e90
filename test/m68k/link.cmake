# The suite reads the entry list and the slot names, and builds a probe interface from the
# generated probe table.
target_compile_definitions(${target} PRIVATE
  TSRL_M68K_ENTRIES="${PROJECT_SOURCE_DIR}/interface/m68k_entries.txt"
  TSRL_SLOT_NAMES="${PROJECT_SOURCE_DIR}/interface/slot_names.txt")
target_include_directories(${target} PRIVATE ${TESSREL_GENERATED} ${PROJECT_SOURCE_DIR}/interface)
add_dependencies(${target} tessrel_objects)
