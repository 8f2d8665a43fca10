# Helpers that drive a whole console: calling one routine through a JSR, the
# busy benchmark console, the game ROM named by VL_ROM. They need vl_core,
# which is added after vl_testkit.
if(NOT VL_ONLY OR "vl_core" IN_LIST VL_ONLY)
  add_library(vl_testkit_core STATIC
    ${CMAKE_CURRENT_LIST_DIR}/../call_routine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../busy_game.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../rom_game.cpp)
  target_include_directories(vl_testkit_core PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(vl_testkit_core PUBLIC vl_core vl_testkit fmt::fmt)
endif()
