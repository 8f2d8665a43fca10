# The invented game body's enemy side: overworld side-view rooms with enemy lists, the enemy and
# boss tables and the guarded code bytes of the enemies pass.
list(APPEND VL_TESTKIT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../rando_rom_enemies.cpp)
