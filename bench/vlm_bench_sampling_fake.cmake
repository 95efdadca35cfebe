# The monitor of `velmora live` on the scriptable fake backend.
set(VLM_BENCH_PLATFORM vlm_platform_fake)
target_sources(${VLM_BENCH_TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/cli/MeterMonitor.cpp)
