# Every built-in host, URL and key is one cache variable here, so a maker can
# build for real servers without editing code. The defaults are placeholders
# that resolve nowhere.
set(TIRNEL_LAUNCHER_VERSION "0.2.13" CACHE STRING "Launcher version (user agent, telemetry, page)")
set(TIRNEL_DEFAULT_PATCH_BASE "https://patch.tirnel.invalid/v2" CACHE STRING
    "Default patch server base: https, exactly 31 characters, path /v2")
set(TIRNEL_WEBSITE_HOST "ws.invalid" CACHE STRING
    "The maker's web-site host; its mirror base https://HOST/downloads/v2 must be 31 characters")
set(TIRNEL_OBJECT_MIRROR_BASE "https://tirnel-release.objects.storage-mirror.invalid/v2" CACHE STRING
    "Object-storage mirror base: https, exactly 56 characters, path /v2")
set(TIRNEL_CHAT_INVITE_URL "https://chat.invalid/invite/tirnel" CACHE STRING
    "Invite link of the game's community chat server (the page's community panel)")
set(TIRNEL_VIDEO_CHANNEL_URL "https://video.invalid/@tirnel/videos?sub_confirmation=1" CACHE STRING
    "Video list of the maker's video channel, with its subscribe prompt (the page's community panel)")
set(TIRNEL_CROWDFUNDING_URL "https://crowdfunding.invalid/tirnel" CACHE STRING
    "The project's page on the crowdfunding service (the page's community panel)")

set(TIRNEL_WEBSITE_MIRROR_BASE "https://${TIRNEL_WEBSITE_HOST}/downloads/v2")
set(TIRNEL_TELEMETRY_ENDPOINT "https://${TIRNEL_WEBSITE_HOST}/api/launcher-telemetry")

function(tirnel_check_base name value length suffix)
  string(LENGTH "${value}" _len)
  if(NOT _len EQUAL ${length} OR NOT value MATCHES "^https://[^/]+${suffix}$")
    message(FATAL_ERROR "${name} must be an https URL of exactly ${length} characters ending in ${suffix}: ${value}")
  endif()
endfunction()
tirnel_check_base(TIRNEL_DEFAULT_PATCH_BASE "${TIRNEL_DEFAULT_PATCH_BASE}" 31 "/v2")
tirnel_check_base(TIRNEL_WEBSITE_MIRROR_BASE "${TIRNEL_WEBSITE_MIRROR_BASE}" 31 "/downloads/v2")
tirnel_check_base(TIRNEL_OBJECT_MIRROR_BASE "${TIRNEL_OBJECT_MIRROR_BASE}" 56 "/v2")

set(TIRNEL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/src/config/builtin_settings.hpp.in
               ${TIRNEL_GENERATED_DIR}/builtin_settings.hpp @ONLY)

# The launcher update key: base64 of a minisign public-key file. The default
# is a placeholder whose secret half was never kept, so nothing verifies.
set(TIRNEL_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjZGMEI0MjRFREM4MzZCQwpSV1M4TnNqdEpMVHd0dWUreXYxTWxvQzBpdWVaclhlaVdnZGNlT2phTTFiN3VtUnJRSEpCOXRMeQo="
    CACHE STRING "Launcher update key: base64 of the text of a minisign public-key file")
set(TIRNEL_UPDATE_SUFFIX "/launcher/latest/latest.json")
