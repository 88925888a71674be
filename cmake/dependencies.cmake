# System libraries, all from Debian 12 packages installed by scripts/bootstrap.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
# Boost 1.81 (Asio, Beast header-only; URL compiled). Never the 1.74 default packages.
find_package(Boost 1.81.0 EXACT CONFIG REQUIRED COMPONENTS url)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GTKSTACK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 libnotify)

add_library(dorv_deps INTERFACE)
target_link_libraries(dorv_deps INTERFACE
  Threads::Threads OpenSSL::Crypto OpenSSL::SSL CURL::libcurl nlohmann_json::nlohmann_json
  spdlog::spdlog fmt::fmt ICU::uc ICU::i18n Boost::url Boost::headers
  PkgConfig::SODIUM PkgConfig::ARCHIVE PkgConfig::BROTLI PkgConfig::NGHTTP2 PkgConfig::LIBSECRET)
target_compile_definitions(dorv_deps INTERFACE BOOST_ASIO_NO_DEPRECATED SPDLOG_FMT_EXTERNAL)
add_library(dorv::deps ALIAS dorv_deps)

add_library(dorv_gtk INTERFACE)
target_link_libraries(dorv_gtk INTERFACE PkgConfig::GTKSTACK)
add_library(dorv::gtk ALIAS dorv_gtk)
