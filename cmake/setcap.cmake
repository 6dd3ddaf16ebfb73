# Gives the lumorx at ${LUMORX} the file capability cap_net_admin+p, with
# which it sizes its receive queue for the largest burst. Run at install time
# when LUMO_SETCAP is on. An install that cannot give it (not root, no
# setcap) still succeeds and says so in one line.
find_program(LUMO_SETCAP_PROGRAM setcap PATHS /usr/sbin /sbin)
set(result 1)
set(reason "setcap is not installed (Debian: libcap2-bin)")
if(LUMO_SETCAP_PROGRAM)
  execute_process(COMMAND "${LUMO_SETCAP_PROGRAM}" cap_net_admin+p "${LUMORX}"
                  RESULT_VARIABLE result ERROR_VARIABLE reason OUTPUT_QUIET)
  string(STRIP "${reason}" reason)
  string(REPLACE "\n" " " reason "${reason}")
endif()
if(result EQUAL 0)
  message(STATUS "Gave ${LUMORX} the capability cap_net_admin+p")
else()
  message(STATUS "Could not give ${LUMORX} the capability cap_net_admin+p (${reason}): it runs without it, with a receive queue that net.core.rmem_max limits")
endif()
