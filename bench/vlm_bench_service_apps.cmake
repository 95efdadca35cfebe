# VelmoraMeterSvc with the per-application history against nethogs under an iperf3 flood, and
# at idle (needs root, iperf3 and nethogs).
find_package(SQLite3 REQUIRED)
target_compile_definitions(${VLM_BENCH_TARGET} PRIVATE VLM_BIN_DIR="${VLM_BIN_DIR}")
target_link_libraries(${VLM_BENCH_TARGET} PRIVATE SQLite::SQLite3 vlm_test_support)
add_dependencies(${VLM_BENCH_TARGET} VelmoraMeterSvc VLMEmbedDB vlm_core_database)
