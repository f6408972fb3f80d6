# The Debian 12 packages the project builds against (see scripts/install-deps).
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS filesystem system thread)
find_package(fmt 9 REQUIRED)
find_package(spdlog 1.10 REQUIRED)
find_package(RapidJSON REQUIRED)
# The session protocol's schema compiler (flatbuffers::flatc) and headers.
find_package(FlatBuffers 2.0.8 CONFIG REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(GTest REQUIRED)
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Network WebSockets Widgets Svg Test)
find_package(PkgConfig REQUIRED)

# RapidJSON's package config only sets variables; give it a target.
if(NOT TARGET RapidJSON::RapidJSON)
  add_library(RapidJSON::RapidJSON INTERFACE IMPORTED)
  set_target_properties(RapidJSON::RapidJSON PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${RAPIDJSON_INCLUDE_DIRS}"
    INTERFACE_COMPILE_DEFINITIONS "RAPIDJSON_HAS_STDSTRING=1")
endif()
