# Many machines recording into one throwaway PostgreSQL server (the fleet store under load).
set(VLM_BENCH_OWN_MAIN ON)
target_link_libraries(${VLM_BENCH_TARGET} PRIVATE vlm_database vlm_test_support)
