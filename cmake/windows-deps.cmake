# The libraries for the Windows build, from the prefix scripts/setup-cross-deps made,
# under the same target names the Linux build gets from the system.
set(prefix "${OLINK_CROSS_PREFIX}")
if(NOT EXISTS "${prefix}/.complete")
  message(FATAL_ERROR "No Windows libraries at '${prefix}': run scripts/setup-cross-deps and pass its prefix as OLINK_CROSS_PREFIX")
endif()

# Header-only: nlohmann/json, fmt, Boost (Asio, Beast, and URL compiled from its src.hpp).
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${prefix}/include")
add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE "${prefix}/include")
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

add_library(Boost::boost INTERFACE IMPORTED)
target_include_directories(Boost::boost SYSTEM INTERFACE "${prefix}/include")
# Windows 10 and later; Asio needs the version before windows.h comes in.
target_compile_definitions(Boost::boost INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(Boost::boost INTERFACE ws2_32 mswsock)
file(WRITE "${CMAKE_BINARY_DIR}/boost_url.cpp" "#include <boost/url/src.hpp>\n")
add_library(olink_boost_url STATIC "${CMAKE_BINARY_DIR}/boost_url.cpp")
target_link_libraries(olink_boost_url PUBLIC Boost::boost)
target_compile_options(olink_boost_url PRIVATE -w)
add_library(Boost::url ALIAS olink_boost_url)

set(OPENSSL_ROOT_DIR "${prefix}")
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3 REQUIRED)
# Static OpenSSL on Windows needs the socket and certificate-store libraries.
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt)

find_package(GTest REQUIRED)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)

# libzip linked statically: its header wants ZIP_STATIC for that, and it reads through zlib.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET GLOBAL libzip zlib)
set_property(TARGET PkgConfig::LIBZIP APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC)
set_property(TARGET PkgConfig::LIBZIP APPEND PROPERTY INTERFACE_LINK_LIBRARIES advapi32)
