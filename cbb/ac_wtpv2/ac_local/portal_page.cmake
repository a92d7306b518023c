# The portal ads' login pages, generated from the templates under the web
# root. Reads the interface language (g_sys_lang, ac_engine_core).
add_library(ac_portal_page STATIC
  ${CMAKE_CURRENT_LIST_DIR}/portal_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/portal_page_text.cpp)
target_include_directories(ac_portal_page PUBLIC
  ${CMAKE_CURRENT_LIST_DIR}
  ${PROJECT_SOURCE_DIR}/cbb/cbb_mxu/include)
# libmxu: the cloud edition's labels go through its GB2312 conversion.
target_link_libraries(ac_portal_page PUBLIC ac_engine_core ac_common mxu Threads::Threads)
