# Widescreen on the game side: the shadow console, widescreen gameplay on the
# overworld, margin tiles and side-view margin sprites.
list(APPEND VL_CORE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../shadow_console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../rom_run_wide.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../routines/wide_gameplay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../routines/wide_margins.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../routines/wide_sprites.cpp)
