# The Windows build's libraries, from the prefix that scripts/win-deps fills.
# fmt and GoogleTest bring CMake packages; libcurl and libsodium are static
# archives described here, with the system libraries they call.
if(NOT TIRNEL_WIN_PREFIX OR NOT EXISTS "${TIRNEL_WIN_PREFIX}/lib/libcurl.a")
  message(FATAL_ERROR "TIRNEL_WIN_PREFIX must name the prefix that scripts/win-deps printed "
                      "(now: '${TIRNEL_WIN_PREFIX}')")
endif()

add_library(CURL::libcurl STATIC IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION "${TIRNEL_WIN_PREFIX}/lib/libcurl.a"
  INTERFACE_INCLUDE_DIRECTORIES "${TIRNEL_WIN_PREFIX}/include"
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt;secur32;advapi32;iphlpapi;normaliz")

add_library(tirnel::sodium STATIC IMPORTED)
set_target_properties(tirnel::sodium PROPERTIES
  IMPORTED_LOCATION "${TIRNEL_WIN_PREFIX}/lib/libsodium.a"
  INTERFACE_INCLUDE_DIRECTORIES "${TIRNEL_WIN_PREFIX}/include"
  INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC
  INTERFACE_LINK_LIBRARIES advapi32)

add_library(tirnel::brotlidec STATIC IMPORTED)
set_target_properties(tirnel::brotlidec PROPERTIES
  IMPORTED_LOCATION "${TIRNEL_WIN_PREFIX}/lib/libbrotlidec-static.a"
  INTERFACE_INCLUDE_DIRECTORIES "${TIRNEL_WIN_PREFIX}/include"
  INTERFACE_LINK_LIBRARIES "${TIRNEL_WIN_PREFIX}/lib/libbrotlicommon-static.a")

# Windows wants wide-character APIs and a Windows 10 target (known folders,
# final path names, BCrypt).
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
