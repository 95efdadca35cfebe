# The database's size after a simulated year, against vnStat's: the service's statements and
# the schema script.
set(VLM_BENCH_PLATFORM vlm_platform_fake)
set(VLM_BENCH_OWN_MAIN ON)
target_compile_definitions(${VLM_BENCH_TARGET} PRIVATE VLM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  VLM_BIN_DIR="${VLM_BIN_DIR}")
target_link_libraries(${VLM_BENCH_TARGET} PRIVATE vlm_database)
