# The windowed game behind run_windowed; a stand-in until windowed.cpp exists.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/../windowed.cpp)
  list(APPEND VL_NATIVE_SOURCES windowed.cpp)
else()
  list(APPEND VL_NATIVE_SOURCES windowed_stub.cpp)
endif()
