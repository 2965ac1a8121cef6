# Text engine benchmarks: ranking quality against the reference figures, and speed beside Xapian.
add_executable(bench_ir_quality bench_ir_quality.cpp)
target_link_libraries(bench_ir_quality PRIVATE norvu_ir norvu_flags norvu_data_dir)

find_package(xapian REQUIRED CONFIG)  # Debian's libxapian-dev
add_executable(bench_ir_search bench_ir_search.cpp)
target_include_directories(bench_ir_search SYSTEM PRIVATE ${XAPIAN_INCLUDE_DIR})
target_link_libraries(bench_ir_search PRIVATE norvu_parallel norvu_flags norvu_data_dir ${XAPIAN_LIBRARIES})
