# The traffic database and the service, on the fake platform.
function(vlm_add_database_bench name)
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE VLM_BIN_DIR="${VLM_BIN_DIR}")
  target_link_libraries(${name} PRIVATE vlm_service vlm_platform_fake benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# One recording pass (10 and 20 adapters) on five years of months.
vlm_add_database_bench(vlm_bench_database)
# The service's steady state: CPU share and peak memory over 60 seconds.
vlm_add_database_bench(vlm_bench_service)
