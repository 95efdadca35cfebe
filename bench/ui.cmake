# The desktop meter: one timer tick with 21 graphs (offscreen), and the real program's idle cost
# with three graphs under Xvfb.
if(TARGET vlm_ui)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  get_property(VLM_UI_LINK_LIBS GLOBAL PROPERTY VLM_UI_LINK_LIBS)
  vlm_add_bench(vlm_bench_ui_tick SOURCES vlm_bench_ui_tick.cpp
    LIBS ${VLM_UI_LINK_LIBS} vlm_platform_fake)
  vlm_add_bench(vlm_bench_ui_idle SOURCES vlm_bench_ui_idle.cpp
    LIBS vlm_config vlm_configurator_base vlm_core vlm_sharelib vlm_platform_linux Qt6::Core)
  add_dependencies(vlm_bench_ui_idle VelmoraMeter)
endif()
