# Values fixed at build time. Test and demo builds may override them on the
# command line; the shipped programs use these defaults.
set(NORVA_LAUNCHER_BUILD_IDENTITY "windows-x86_64-ambervoltic-beta-launcher-0.1.2-53caff6b4c76"
    CACHE STRING "Launcher build identity printed by --selfcheck")

# Service hosts. The real names are not part of this tree: reserved example
# names stand in, and test builds reach them on loopback through the local
# release world. Stored in lower case, without a trailing dot.
set(NORVA_API_HOST "api.tovrel.example" CACHE STRING "Product API host: control plane and diagnostics")
set(NORVA_SIBLING_API_HOST "api.ferrosk.example" CACHE STRING "API host of the sibling product")
# The sibling service's domain, lower case: it begins the target of its saved sign-in credentials
# and, with an upper-case first letter, names its application folder.
set(NORVA_SIBLING_DOMAIN "ferrosk.example" CACHE STRING "Domain of the sibling service (lower case)")
set(NORVA_CDN_HOST "cdn.tovrel.example" CACHE STRING "Artifact CDN host")
set(NORVA_SIBLING_CDN_HOST "cdn.ferrosk.example" CACHE STRING "Artifact CDN host of the sibling product")
# The release downloads of the public "norva-downloads" repository that mirrors
# every package; no trailing slash.
set(NORVA_MIRROR_BASE "https://downloads.codehost.example/norva/norva-downloads/releases/download"
    CACHE STRING "Artifact mirror base address (https, no trailing slash)")
set(NORVA_APEX_HOST "tovrel.example" CACHE STRING "Product apex domain, also the web host of invite links")
set(NORVA_CONTROL_PLANE_ORIGIN "https://${NORVA_API_HOST}" CACHE STRING "Control-plane base address (https origin)")
set(NORVA_DOH_ENDPOINT "https://dns.resolver.example/resolve" CACHE STRING "DNS-over-HTTPS JSON endpoint")

# The trusted release-signing key: its id and the unpadded base64url form of
# its 32-byte Ed25519 public key. The control plane's real key must be given
# here for a release build. Until then the default is a placeholder with no
# known private key (libsodium's crypto_core_ed25519_from_uniform of the
# SHA-256 of "norva-ambervoltic release key placeholder"), so a build that
# keeps it verifies no decision at all.
set(NORVA_RELEASE_KEY_ID "norva-prod-1" CACHE STRING "Id of the trusted release-signing key")
set(NORVA_RELEASE_PUBLIC_KEY "WXODcgKwhTBugicc9eHqzzQ4xmvsf3S9oCp5TnwHvF0"
    CACHE STRING "Trusted release-signing Ed25519 public key, unpadded base64url")

# Test builds trust the local release world's key instead. Its private half
# is testing/release_world/test-release-key.pem, committed for tests only.
set(NORVA_TEST_RELEASE_KEY_ID "test-release-key" CACHE STRING "Id of the release key trusted by test builds")
set(NORVA_TEST_RELEASE_PUBLIC_KEY "Mv1l1BcCB7G16s1oRLVs2LH4DzOL8tkoxlXBvLaInH0"
    CACHE STRING "Release public key trusted by test builds, unpadded base64url")

# A build pointed at a local stand-in of the services (the demo's release world on loopback) trusts
# that stand-in's CA file instead of the system's roots and reaches its hosts at fixed addresses,
# given as "host=address" items separated by ";". Both stay empty for the shipped programs.
set(NORVA_TRUSTED_CA_FILE "" CACHE STRING "CA file trusted instead of the system's roots (empty: the system's)")
set(NORVA_HOST_ADDRESSES "" CACHE STRING "host=address items, separated by ';', that bypass the resolver")
if(NORVA_HOST_ADDRESSES)
  foreach(item IN LISTS NORVA_HOST_ADDRESSES)
    if(NOT item MATCHES "^[a-z0-9.-]+=[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
      message(FATAL_ERROR "NORVA_HOST_ADDRESSES: \"${item}\" is not host=IPv4 address (host in lower case)")
    endif()
  endforeach()
endif()
if(NORVA_TRUSTED_CA_FILE AND (NOT IS_ABSOLUTE "${NORVA_TRUSTED_CA_FILE}" OR NORVA_TRUSTED_CA_FILE MATCHES "[\"\\]"))
  message(FATAL_ERROR "NORVA_TRUSTED_CA_FILE must be an absolute path without quotes or backslashes")
endif()
# The demo's sample builds carry the scripted stand-in of the game client, built without test seams.
option(NORVA_DEMO_CLIENT "Also build the stand-in game client outside test builds (for the demo)" OFF)

if(NORVA_TESTING)
  set(NORVA_TRUSTED_RELEASE_KEY_ID "${NORVA_TEST_RELEASE_KEY_ID}")
  set(NORVA_TRUSTED_RELEASE_PUBLIC_KEY "${NORVA_TEST_RELEASE_PUBLIC_KEY}")
else()
  # The test key's private half is in this repository: a shipped program must never trust it.
  if(NORVA_RELEASE_PUBLIC_KEY STREQUAL NORVA_TEST_RELEASE_PUBLIC_KEY OR
     NORVA_RELEASE_KEY_ID STREQUAL NORVA_TEST_RELEASE_KEY_ID)
    message(FATAL_ERROR "NORVA_RELEASE_PUBLIC_KEY/NORVA_RELEASE_KEY_ID name the test release key; "
                        "only test builds (-DNORVA_TESTING=ON) may trust it")
  endif()
  set(NORVA_TRUSTED_RELEASE_KEY_ID "${NORVA_RELEASE_KEY_ID}")
  set(NORVA_TRUSTED_RELEASE_PUBLIC_KEY "${NORVA_RELEASE_PUBLIC_KEY}")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.h.in
               ${CMAKE_BINARY_DIR}/generated/norva/build_config.h @ONLY)
