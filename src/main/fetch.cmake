# The portal bridge: `bh_fetch` and its blocking HTTPS transfer.
#
#   pv_fetch            the shipped library: TLS trusts the compiled-in public roots only
#   pv_fetch_testhooks  the same sources with test hooks (an extra test authority,
#                       host mapping to loopback, shorter time-outs); tests and bench only
#
# Needs: PV_PORTAL_ROOT, pv_embed_text(), CURL::libcurl, nlohmann_json, Threads, pv_shell
# (and pv_shell_testhooks when it exists).

find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)

set(PV_CA_BUNDLE /etc/ssl/certs/ca-certificates.crt CACHE FILEPATH
    "PEM bundle of public root certificates compiled into the program")
if(NOT EXISTS ${PV_CA_BUNDLE})
  message(FATAL_ERROR "Root certificate bundle ${PV_CA_BUNDLE} not found (install Debian's ca-certificates)")
endif()
string(LENGTH "${PV_PORTAL_ROOT}" _pv_portal_root_len)
if(NOT _pv_portal_root_len EQUAL 46 OR NOT PV_PORTAL_ROOT MATCHES "^https://[^/]+/$")
  message(FATAL_ERROR "portalRoot must be \"https://<host>/\" of 46 bytes, got \"${PV_PORTAL_ROOT}\"")
endif()

add_library(pv_fetch_roots STATIC)
pv_embed_text(pv_fetch_roots ${PV_CA_BUNDLE} pv::root_certificates)
set_target_properties(pv_fetch_roots PROPERTIES POSITION_INDEPENDENT_CODE ON)

set(_pv_fetch_sources answer_reader.cpp base64_stream.cpp bh_fetch.cpp fetch_blocking.cpp
    http_text.cpp portal_url.cpp transfer_queue.cpp trust_store.cpp)
list(TRANSFORM _pv_fetch_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
# The call settings are fixed in the shipped library and changeable in the test one.
set(_pv_fetch_settings_pv_fetch ${CMAKE_CURRENT_LIST_DIR}/fetch_settings.cpp)
set(_pv_fetch_settings_pv_fetch_testhooks ${CMAKE_CURRENT_LIST_DIR}/fetch_test_hooks.cpp)
foreach(_pv_fetch_target pv_fetch pv_fetch_testhooks)
  add_library(${_pv_fetch_target} STATIC ${_pv_fetch_sources} ${_pv_fetch_settings_${_pv_fetch_target}})
  target_include_directories(${_pv_fetch_target} PUBLIC
    ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/..)
  target_compile_definitions(${_pv_fetch_target} PRIVATE PV_PORTAL_ROOT="${PV_PORTAL_ROOT}")
  target_link_libraries(${_pv_fetch_target}
    PUBLIC nlohmann_json::nlohmann_json
    PRIVATE pv_fetch_roots CURL::libcurl OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB Threads::Threads)
endforeach()
# bh_fetch uses the shell's argument-error wording; each variant goes with its shell.
target_link_libraries(pv_fetch PUBLIC pv_shell)
if(TARGET pv_shell_testhooks)
  target_link_libraries(pv_fetch_testhooks PUBLIC pv_shell_testhooks)
else()
  target_link_libraries(pv_fetch_testhooks PUBLIC pv_shell)
endif()
if(NOT PV_TESTS)
  set_target_properties(pv_fetch_testhooks PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
