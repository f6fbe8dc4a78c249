# The line's database: stats and maps over 200,000 runs from 20 stations in a
# PostgreSQL 15 server the benchmark starts (not run in CI).
add_executable(line_bench ${CMAKE_CURRENT_LIST_DIR}/line_bench.cpp)
target_link_libraries(line_bench PRIVATE quillfen_records benchmark::benchmark)
