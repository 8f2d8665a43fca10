# 6502 assembler for the randomizer's patch code and the tests' reference code: a library of its
# own (vl_rando_asm, needing only {fmt}), so that the machine core's tests link it without vl_rando.
add_library(vl_rando_asm STATIC ${CMAKE_CURRENT_LIST_DIR}/../asm.cpp)
target_include_directories(vl_rando_asm PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vl_rando_asm PUBLIC fmt::fmt)
list(APPEND VL_RANDO_LIBS vl_rando_asm)

vl_add_tests(vl_rando_asm_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../tests/asm_test.cpp
  LIBS vl_rando_asm)

# The opcode table checked against the machine core's interpreter.
if(TARGET vl_core)
  vl_add_tests(vl_rando_asm_core_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/../tests/asm_core_test.cpp
    LIBS vl_rando_asm vl_core)
endif()
