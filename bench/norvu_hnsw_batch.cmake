# Batch insertion and batch search of the vector index: quality against one-by-one insertion (and the
# measurement of the least snapshot a window is planned against), and speed beside hnswlib's own parallel
# loops (hnswlib compiled -O3 -march=native in its own translation unit, as its Python build does).
foreach(tool batch_quality bench_batch_vs_hnswlib memory_per_vector)
  if(NOT tool STREQUAL "batch_quality")
    add_executable(${tool} hnsw_batch/${tool}.cpp hnsw_batch/hnswlib_batch_peer.cpp)
  else()
    add_executable(${tool} hnsw_batch/${tool}.cpp)
  endif()
  target_include_directories(${tool} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/cpp/norvu_hnsw)
  target_link_libraries(${tool} PRIVATE norvu_hnsw norvu_flags norvu_data_dir)
  target_compile_definitions(${tool} PRIVATE NORVU_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endforeach()
set_source_files_properties(hnsw_batch/hnswlib_batch_peer.cpp PROPERTIES
  COMPILE_OPTIONS "-O3;-march=native;-ffp-contract=fast;-Wno-unused-parameter;-Wno-sign-compare")
find_package(Threads REQUIRED)
target_link_libraries(bench_batch_vs_hnswlib PRIVATE Threads::Threads)
target_link_libraries(memory_per_vector PRIVATE Threads::Threads)
