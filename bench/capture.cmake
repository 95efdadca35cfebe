# Capture benchmarks: the decoder and the detail cycle on the fake platform, and the detail cycle
# against the kernel with 10,000 sockets (Linux backend) compared with `ss -tanp`.
if(TARGET vlm_desktop_adapter)
  add_executable(vlm_bench_capture ${CMAKE_CURRENT_SOURCE_DIR}/vlm_bench_capture.cpp)
  target_include_directories(vlm_bench_capture PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(vlm_bench_capture PRIVATE vlm_capture vlm_platform_fake
                        benchmark::benchmark)
  set_target_properties(vlm_bench_capture PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endif()
if(TARGET vlm_capture AND TARGET vlm_platform_linux)
  add_executable(vlm_bench_capture_sockets ${CMAKE_CURRENT_SOURCE_DIR}/vlm_bench_capture_sockets.cpp)
  target_include_directories(vlm_bench_capture_sockets PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(vlm_bench_capture_sockets PRIVATE vlm_capture vlm_platform_linux
                        benchmark::benchmark)
  set_target_properties(vlm_bench_capture_sockets PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endif()
