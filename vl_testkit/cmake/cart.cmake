# Synthetic mapper-1 cartridge images for tests.
list(APPEND VL_TESTKIT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../cart.cpp)
