# Secrets are build settings. The defaults committed here are development
# values only; a deployment overrides them at configure time, for example
#   cmake -DOSTREL_APP_KEY=... -DOSTREL_FILE_KEY_HEX=... -S . -B build
# They end up in one generated header and are never logged.
set(OSTREL_FILE_KEY_HEX "6f7374726c2d6465762d66696c652d6b65792d32303236214041424344454647" CACHE STRING "AES-256 file key, 64 hex digits (development default)")
# Build folders configured before the development key was cut to 32 bytes
# keep the old 33-byte value in their cache; move them to the new default.
if(OSTREL_FILE_KEY_HEX STREQUAL "6f7374726c2d6465762d66696c652d6b65792d3230323621404142434445464748")
  set(OSTREL_FILE_KEY_HEX "6f7374726c2d6465762d66696c652d6b65792d32303236214041424344454647" CACHE STRING "AES-256 file key, 64 hex digits (development default)" FORCE)
endif()
set(OSTREL_FILE_IV_HEX "6465762d69762d303132333435363738" CACHE STRING "AES-256 file IV, 32 hex digits (development default)")
set(OSTREL_FILE_PREV_KEY_HEX "3031323334353637383961626364656630313233343536373839616263646566" CACHE STRING "Previous AES-256 file key, 64 hex digits (development default)")
set(OSTREL_FILE_PREV_IV_HEX "66656463626139383736353433323130" CACHE STRING "Previous AES-256 file IV, 32 hex digits (development default)")
set(OSTREL_STREAM_KEY_DEPLOY "0x1F2E3D4C5B6A7988" CACHE STRING "64-bit stream-cipher key of the deployment files (development default)")
set(OSTREL_STREAM_KEY_FAVORITES "0x7A6B5C4D3E2F1009" CACHE STRING "64-bit stream-cipher key of the favourites (development default)")
set(OSTREL_UA_SECRET "dEv#Secr3t!x" CACHE STRING "12-character shared secret of the User-Agent access key (development default)")
set(OSTREL_APP_KEY "0123456789abcdef0123456789abcdef" CACHE STRING "32-hex application key (development default)")
set(OSTREL_STORE_SECRET "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff" CACHE STRING "64-hex application store shared secret (development default)")
set(OSTREL_APPLIANCE_DNS_MARKER "appliance.ostrel.invalid" CACHE STRING "DNS marker of the maker's appliance certificates (development default)")
set(OSTREL_STORE_HOST "store.ostrel.invalid" CACHE STRING "Host of the application store (development default)")
set(OSTREL_CRASH_URL "https://crash.ostrel.invalid" CACHE STRING "Base https address of the crash-report service (development default)")
if(NOT OSTREL_CRASH_URL MATCHES "^https://[^/]")
  message(FATAL_ERROR "OSTREL_CRASH_URL must be an https address")
endif()
set(OSTREL_KWFILE_SCRAMBLE_TABLE "9p2X6Ztl5L0rAFVM8Hz1sB7SxY4RGPOJiWI3bCUakTgdvqmDQnKefuyohjwNcE" CACHE STRING "62-character permutation of A-Z a-z 0-9 of the older camera and tag files (development default)")

string(LENGTH "${OSTREL_UA_SECRET}" _ua_len)
if(NOT _ua_len EQUAL 12)
  message(FATAL_ERROR "OSTREL_UA_SECRET must be 12 characters")
endif()

string(LENGTH "${OSTREL_KWFILE_SCRAMBLE_TABLE}" _scramble_len)
if(NOT _scramble_len EQUAL 62 OR NOT OSTREL_KWFILE_SCRAMBLE_TABLE MATCHES "^[A-Za-z0-9]+$")
  message(FATAL_ERROR "OSTREL_KWFILE_SCRAMBLE_TABLE must be 62 letters and digits")
endif()

set(OSTREL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/BuildSecrets.h.in ${OSTREL_GENERATED_DIR}/BuildSecrets.h @ONLY)

# The file cipher decodes these at run time; a wrong length or digit would
# silently give a different key, so refuse it at configure time.
foreach(_hex IN ITEMS OSTREL_FILE_KEY_HEX:64 OSTREL_FILE_IV_HEX:32 OSTREL_FILE_PREV_KEY_HEX:64 OSTREL_FILE_PREV_IV_HEX:32)
  string(REPLACE ":" ";" _pair "${_hex}")
  list(GET _pair 0 _name)
  list(GET _pair 1 _len)
  if(NOT "${${_name}}" MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "${_name} must be hexadecimal")
  endif()
  string(LENGTH "${${_name}}" _actual)
  if(NOT _actual EQUAL _len)
    message(FATAL_ERROR "${_name} must be ${_len} hexadecimal digits")
  endif()
endforeach()
