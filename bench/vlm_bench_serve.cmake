# `velmora serve` under load against prometheus-node-exporter (wrk), its JSON against the same
# SELECTs through the SQLite library, and its idle cost.
set(VLM_BENCH_OWN_MAIN ON)
find_package(SQLite3 REQUIRED)
target_compile_definitions(${VLM_BENCH_TARGET} PRIVATE VLM_BIN_DIR="${VLM_BIN_DIR}"
  VLM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(${VLM_BENCH_TARGET} PRIVATE SQLite::SQLite3 vlm_test_support)
add_dependencies(${VLM_BENCH_TARGET} velmora VLMEmbedDB vlm_core_database)
