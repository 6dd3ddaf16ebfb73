# The tests of the Windows build, run under wine (make windows-test): the
# unit tests of what is the same on every system.
include(CTest)
if(BUILD_TESTING)
  # GoogleTest from Debian's sources (googletest), built for Windows.
  set(LUMO_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
      "GoogleTest's sources, for the Windows build")
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${LUMO_GOOGLETEST_SOURCE} googletest EXCLUDE_FROM_ALL)
  add_executable(portable_test
    client/fragments_test.cc
    client/sender_host_drops_test.cc
    client/sweep_report_test.cc
    client/sweep_test.cc
    common/datagram_test.cc
    common/keyed_datagram_test.cc
    common/keyed_hash_test.cc
    common/option_values_test.cc
    common/options_test.cc
    common/queueing_delay_test.cc
    common/result_message_test.cc
    common/traffic_class_test.cc
    server/below_socket_test.cc
    server/host_drops_test.cc
    server/loss_pattern_test.cc
    server/pair_set_test.cc
    server/progress_test.cc
    server/results_line_test.cc
    server/udp_counters_test.cc)
  target_link_libraries(portable_test PRIVATE lumo_client lumo_server gtest_main
    nlohmann_json::nlohmann_json)
  # One test for the whole binary: wine starts slowly, and a test per case
  # would start it once per case.
  add_test(NAME PortableTest COMMAND portable_test)
endif()
