# `velmora plans` on 10 years x 20 adapters against the same statements through the sqlite3 C
# library and the sqlite3 program.
find_package(SQLite3 REQUIRED)
target_compile_definitions(${VLM_BENCH_TARGET} PRIVATE VLM_BIN_DIR="${VLM_BIN_DIR}"
  VLM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(${VLM_BENCH_TARGET} PRIVATE vlm_report vlm_plans SQLite::SQLite3)
set(VLM_BENCH_OWN_MAIN ON)
set(VLM_BENCH_PLATFORM vlm_platform_fake)
add_dependencies(${VLM_BENCH_TARGET} velmora VLMEmbedDB vlm_core_database)
