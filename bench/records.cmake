# The records store: a run's recording cost and the queries over 100,000 runs.
add_executable(records_bench ${CMAKE_CURRENT_LIST_DIR}/records_bench.cpp)
target_link_libraries(records_bench PRIVATE quillfen_records benchmark::benchmark)
