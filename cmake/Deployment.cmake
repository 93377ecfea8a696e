# Deployment values: the hosts a build talks to. A development build uses loopback
# addresses with fixed ports so that a local server answers out of the box; a product
# build sets its own hosts on the cmake command line.
set(OMBRIX_MANIFEST_HOST "127.0.0.1:47080" CACHE STRING
    "Default manifest host (authority, may carry a port and a path prefix)")
set(OMBRIX_ANALYTICS_EVENTS_URL "http://127.0.0.1:47081" CACHE STRING
    "Base address of the analytics events endpoint; the geolocation address is this plus /geo-location")
set(OMBRIX_ANALYTICS_TRANSFERS_URL "http://127.0.0.1:47082" CACHE STRING
    "Base address of the analytics transfers endpoint")
set(OMBRIX_SUPPORT_HOST "127.0.0.1:47083" CACHE STRING
    "Host of the support site named in error messages")

set(OMBRIX_TRUST_KEY "" CACHE STRING
    "Ed25519 public key (base64, as ombrix-pack keygen prints it) that package manifests must be signed with; empty for unsigned manifests")
# pellor-update launches what it downloads, so a build of it takes only signed
# manifests unless a developer asks for the opposite by name.
option(OMBRIX_ALLOW_UNSIGNED "Development only: build pellor-update without a trust key, taking unsigned manifests" OFF)
option(OMBRIX_BUILD_UPDATER "Build pellor-update (needs OMBRIX_TRUST_KEY or OMBRIX_ALLOW_UNSIGNED)" ON)
# 32 key bytes are 44 base64 characters, the last one "=".
if(NOT OMBRIX_TRUST_KEY STREQUAL "" AND NOT OMBRIX_TRUST_KEY MATCHES "^[A-Za-z0-9+/]+=$")
  message(FATAL_ERROR "OMBRIX_TRUST_KEY must be the base64 text ombrix-pack keygen prints")
endif()
string(LENGTH "${OMBRIX_TRUST_KEY}" OMBRIX_TRUST_KEY_LENGTH)
if(NOT OMBRIX_TRUST_KEY_LENGTH EQUAL 0 AND NOT OMBRIX_TRUST_KEY_LENGTH EQUAL 44)
  message(FATAL_ERROR "OMBRIX_TRUST_KEY must be the 44 characters ombrix-pack keygen prints")
endif()

if(OMBRIX_BUILD_UPDATER AND OMBRIX_TRUST_KEY STREQUAL "")
  if(NOT OMBRIX_ALLOW_UNSIGNED)
    message(FATAL_ERROR
      "pellor-update needs a trust key: it launches what it downloads, and without a key anyone "
      "between it and the servers chooses that program.\n"
      "Make a key pair once with ombrix-pack (configure with -DOMBRIX_BUILD_UPDATER=OFF, build "
      "ombrix-pack, then run: ombrix-pack keygen --out KEYS), sign packages with "
      "ombrix-pack package --sign KEYS/ombrix-signing.key, and configure with "
      "-DOMBRIX_TRUST_KEY=<the public key keygen printed>.\n"
      "For development only, -DOMBRIX_ALLOW_UNSIGNED=ON builds an updater that takes unsigned manifests.")
  endif()
  message(WARNING
    "OMBRIX_ALLOW_UNSIGNED: this pellor-update takes unsigned manifests and launches whatever "
    "a manifest host, a content node or the network sends. Never ship it.")
endif()
if(OMBRIX_ALLOW_UNSIGNED AND OMBRIX_TRUST_KEY STREQUAL "")
  set(OMBRIX_UNSIGNED_UPDATER "true")
else()
  set(OMBRIX_UNSIGNED_UPDATER "false")
endif()

# Rollback and freeze: the serial floor a fresh client starts from, and whether a
# signature must expire.
set(OMBRIX_MIN_SERIAL "0" CACHE STRING
    "Oldest publication serial a client takes as a package's current version, also when it has seen none (ombrix-pack prints the value after signing); 0 for none")
if(NOT OMBRIX_MIN_SERIAL MATCHES "^[0-9]+$")
  message(FATAL_ERROR "OMBRIX_MIN_SERIAL must be a serial as ombrix-pack prints it (digits), not \"${OMBRIX_MIN_SERIAL}\"")
endif()
string(LENGTH "${OMBRIX_MIN_SERIAL}" OMBRIX_MIN_SERIAL_LENGTH)
if(OMBRIX_MIN_SERIAL_LENGTH GREATER 19)
  message(FATAL_ERROR "OMBRIX_MIN_SERIAL must be at most 19 digits")
endif()
# Written as a C++ literal: no leading zero, which would make it octal.
string(REGEX REPLACE "^0+([0-9])" "\\1" OMBRIX_MIN_SERIAL_LITERAL "${OMBRIX_MIN_SERIAL}")
option(OMBRIX_UPDATER_REQUIRE_EXPIRY "pellor-update refuses signatures that never expire" ON)
option(OMBRIX_GET_REQUIRE_EXPIRY "ombrix-get refuses signatures that never expire" OFF)
foreach(program UPDATER GET)
  if(OMBRIX_${program}_REQUIRE_EXPIRY)
    set(OMBRIX_${program}_REQUIRES_EXPIRY "true")
  else()
    set(OMBRIX_${program}_REQUIRES_EXPIRY "false")
  endif()
endforeach()

option(OMBRIX_USE_HTTPS "Reach the manifest host, the content nodes and the analytics endpoints over https" OFF)
if(OMBRIX_USE_HTTPS)
  set(OMBRIX_URL_SCHEME "https")
else()
  set(OMBRIX_URL_SCHEME "http")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/HttpsEndpoints.cmake)

set(OMBRIX_DEPLOYMENT_HEADER ${CMAKE_BINARY_DIR}/generated/deployment.h)
configure_file(${CMAKE_SOURCE_DIR}/src/deployment.h.in ${OMBRIX_DEPLOYMENT_HEADER} @ONLY)
