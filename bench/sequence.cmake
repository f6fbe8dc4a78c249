# Exchanges per test and the station's CPU time against the emulated board.
# Linked like the tests: the umockdev preload library comes first.
add_executable(sequence_bench ${CMAKE_CURRENT_LIST_DIR}/sequence_bench.cpp)
target_link_libraries(sequence_bench PRIVATE
  "-Wl,--push-state,--no-as-needed" -lumockdev-preload "-Wl,--pop-state"
  quillfen_sequence quillfen_boardmodel quillfen_usbfs benchmark::benchmark)
