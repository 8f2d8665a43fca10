# Allocation counting for tests that show a path allocates nothing: an object library, since it
# replaces the global operator new and must be linked whole into one test binary.
add_library(vl_testkit_alloc_count OBJECT ${CMAKE_CURRENT_LIST_DIR}/../alloc_count.cpp)
target_include_directories(vl_testkit_alloc_count PUBLIC ${CMAKE_SOURCE_DIR})
