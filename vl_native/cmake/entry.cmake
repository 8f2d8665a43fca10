# The process entry and the vl-native program (build/vl_native/vl-native).
list(APPEND VL_NATIVE_SOURCES entry.cpp)
add_executable(vl-native ${CMAKE_CURRENT_LIST_DIR}/../main.cpp)
target_link_libraries(vl-native PRIVATE vl_native)
vl_add_tests(vl_native_entry_tests SOURCES tests/entry_test.cpp LIBS vl_native)
target_compile_definitions(vl_native_entry_tests PRIVATE VL_NATIVE_BIN="$<TARGET_FILE:vl-native>")
add_dependencies(vl_native_entry_tests vl-native)
