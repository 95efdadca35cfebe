# `velmora report --days` on 10 years x 20 adapters, set against a minimal program that runs the
# same SELECTs through the SQLite library (this program, started again in its bare mode).
find_package(SQLite3 REQUIRED)
set(VLM_BENCH_OWN_MAIN ON)
target_compile_definitions(${VLM_BENCH_TARGET} PRIVATE VLM_BIN_DIR="${VLM_BIN_DIR}"
  VLM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(${VLM_BENCH_TARGET} PRIVATE SQLite::SQLite3)
if(TARGET velmora)
  add_dependencies(${VLM_BENCH_TARGET} velmora)
endif()
