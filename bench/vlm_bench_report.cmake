# The bandwidth report on 10 years x 20 adapters: the window's refresh and the export, each set
# against the same statements run bare through sqlite3 (the command-line program, and the C
# library without our layer). Fake platform, Qt's offscreen platform; brings its own main().
find_package(Qt6 REQUIRED COMPONENTS Widgets)
find_package(SQLite3 REQUIRED)
set(VLM_BENCH_PLATFORM vlm_platform_fake)
set(VLM_BENCH_OWN_MAIN ON)
target_compile_definitions(${VLM_BENCH_TARGET} PRIVATE VLM_BIN_DIR="${VLM_BIN_DIR}")
target_link_libraries(${VLM_BENCH_TARGET} PRIVATE vlm_ui SQLite::SQLite3)
