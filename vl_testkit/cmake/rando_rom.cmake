# An invented game body with the tables the randomizer reads (maps, location tables, item bytes,
# palace rooms and scenes, reveal bytes).
list(APPEND VL_TESTKIT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../rando_rom.cpp)
