# An invented game body with the tables the randomizer reads (maps, location tables, item bytes,
# palace rooms and scenes, reveal bytes, the overworld writer's and the encounters' tables).
list(APPEND VL_TESTKIT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../rando_rom.cpp)
