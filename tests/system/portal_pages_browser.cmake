# The generated portal login pages in headless Chromium (Debian's package).
ac_add_system_test(portal_pages_browser_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal_pages_browser_test.cpp
  LIBS ac_portal_page PkgConfig::CJSON)
