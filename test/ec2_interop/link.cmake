target_include_directories(${target} SYSTEM PRIVATE ${TSRL_CRYPTOPP_INCLUDE})
target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/test/ec_curves)
target_link_libraries(${target} PRIVATE ${TSRL_CRYPTOPP_LIB})
