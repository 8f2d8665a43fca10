# A private X server (Xvfb) for tests of windows and GL, one per test process.
list(APPEND VL_TESTKIT_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../xvfb.cpp)
find_package(X11 REQUIRED)
list(APPEND VL_TESTKIT_LIBS X11::X11)
