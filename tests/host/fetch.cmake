# Tests of bh_fetch and the portal transfer against a loopback HTTPS server.
find_package(GTest REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
include(GoogleTest)

# Loopback HTTPS server with a run-time test authority (also used by bench/fetch).
add_library(pv_fetch_test_server STATIC ${CMAKE_CURRENT_LIST_DIR}/fetch_test_server.cpp)
target_include_directories(pv_fetch_test_server PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(pv_fetch_test_server PUBLIC OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB Threads::Threads)

add_executable(fetch_tests
  ${CMAKE_CURRENT_LIST_DIR}/bh_fetch_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fetch_blocking_test.cpp)
target_link_libraries(fetch_tests PRIVATE pv_fetch_testhooks pv_fetch_test_server GTest::gtest GTest::gtest_main)
gtest_discover_tests(fetch_tests TEST_PREFIX "fetch." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
