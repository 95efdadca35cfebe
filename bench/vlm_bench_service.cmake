# The service's steady state (CPU share and peak memory over 60 seconds), on the fake platform.
set(VLM_BENCH_PLATFORM vlm_platform_fake)
set(VLM_BENCH_OWN_MAIN ON)
target_compile_definitions(${VLM_BENCH_TARGET} PRIVATE VLM_BIN_DIR="${VLM_BIN_DIR}")
target_link_libraries(${VLM_BENCH_TARGET} PRIVATE vlm_service)
