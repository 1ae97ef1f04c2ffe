# Third-party libraries, all from Debian packages (or, for the Windows build,
# from the prefix that scripts/build-windows-deps fills).
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(ZLIB REQUIRED)

if(WIN32)
  find_package(sodium REQUIRED CONFIG)
  find_package(CURL REQUIRED CONFIG)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  add_library(sodium::sodium ALIAS PkgConfig::SODIUM)
  find_package(CURL REQUIRED)
endif()

# Bulk SHA-256 (artifacts of gigabytes) goes through the platform's accelerated
# implementation: CNG on Windows, libcrypto on Linux.
if(WIN32)
  set(NORVA_SHA256_LIBRARY bcrypt)
else()
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  set(NORVA_SHA256_LIBRARY OpenSSL::Crypto)
endif()

if(NORVA_TESTING)
  find_package(GTest REQUIRED)
endif()
