# Decoder throughput and the detail cycle on the scriptable fake backend.
set(VLM_BENCH_PLATFORM vlm_platform_fake)
set(VLM_BENCH_OWN_MAIN ON)
target_link_libraries(${VLM_BENCH_TARGET} PRIVATE vlm_capture)
