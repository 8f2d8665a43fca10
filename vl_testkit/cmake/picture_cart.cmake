# A synthetic cartridge that draws through the picture unit (sprite-0 split).
list(APPEND VL_TESTKIT_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/picture_cart.cpp)
