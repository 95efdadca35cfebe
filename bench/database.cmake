# The traffic database and the service.
vlm_add_bench(vlm_bench_database SOURCES vlm_bench_database.cpp
  LIBS vlm_service vlm_platform_fake)
vlm_add_bench(vlm_bench_service SOURCES vlm_bench_service.cpp
  LIBS vlm_service vlm_platform_fake)
