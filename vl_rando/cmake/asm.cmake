# 6502 assembler for the randomizer's patch code.
list(APPEND VL_RANDO_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../asm.cpp
)

vl_add_tests(vl_rando_asm_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/../tests/asm_test.cpp
  LIBS vl_rando)

# The opcode table checked against the machine core's interpreter.
if(TARGET vl_core)
  vl_add_tests(vl_rando_asm_core_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/../tests/asm_core_test.cpp
    LIBS vl_rando vl_core)
endif()
