# Vector index benchmarks: side by side with hnswlib (Debian's libhnswlib-dev, header-only), which is
# compiled in its own translation unit with -O3 -march=native as its Python build does.
add_executable(bench_hnsw_vs_hnswlib hnsw/bench_vs_hnswlib.cpp hnsw/hnswlib_peer.cpp)
target_include_directories(bench_hnsw_vs_hnswlib PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
                                                         ${PROJECT_SOURCE_DIR}/tests/cpp/norvu_hnsw)
target_link_libraries(bench_hnsw_vs_hnswlib PRIVATE norvu_hnsw norvu_flags norvu_data_dir)
set_source_files_properties(hnsw/hnswlib_peer.cpp PROPERTIES
  COMPILE_OPTIONS "-O3;-march=native;-ffp-contract=fast;-Wno-unused-parameter;-Wno-sign-compare")
