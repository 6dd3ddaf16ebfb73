# The Windows build, cross-built with mingw-w64 (cmake/mingw-w64.cmake) and
# tested under wine. Statically linked, so that lumotx.exe and lumorx.exe
# run on a plain Windows host.
add_link_options(-static -fstack-protector-strong)
find_package(Threads REQUIRED)
link_libraries(ws2_32 iphlpapi bcrypt)

# Debian's nlohmann-json package config adds -I/usr/include, which puts the
# C library of this host before mingw-w64's: its headers are taken alone,
# through a directory that holds only them.
set(LUMO_JSON_HEADERS /usr/include/nlohmann CACHE PATH
    "The directory of nlohmann/json.hpp, for the Windows build")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/json)
file(CREATE_LINK ${LUMO_JSON_HEADERS} ${CMAKE_BINARY_DIR}/json/nlohmann SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/json)
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
