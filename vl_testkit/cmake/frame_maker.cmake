# Frames drawn by a real picture unit through its registers, with their frame records: a
# library of its own so that it needs only vl_ppu.
if(NOT VL_ONLY OR "vl_ppu" IN_LIST VL_ONLY)
  add_library(vl_testkit_frames STATIC ${CMAKE_CURRENT_LIST_DIR}/../frame_maker.cpp)
  target_include_directories(vl_testkit_frames PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(vl_testkit_frames PUBLIC vl_ppu)
endif()
