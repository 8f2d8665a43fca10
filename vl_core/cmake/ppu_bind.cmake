# Picture-unit binding: beam from cycles, register port, CHR banking.
list(APPEND VL_CORE_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ppu_bind.cpp)
list(APPEND VL_CORE_LIBS vl_ppu)
