# The map's paint cost and the window thread's CPU while the map is shown.
if(QUILLFEN_GUI)
  add_executable(map_paint_bench ${CMAKE_CURRENT_LIST_DIR}/map_paint_bench.cpp)
  target_link_libraries(map_paint_bench PRIVATE quillfen_mapview benchmark::benchmark)
endif()
