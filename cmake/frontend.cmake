# The launcher's page: `npm run build` in frontend/ whenever one of its
# sources changes. The output, frontend/dist, is what the launcher embeds;
# dependents name the target frontend_dist.
find_program(TIRNEL_NPM npm REQUIRED)
set(TIRNEL_FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
file(GLOB_RECURSE _frontend_src CONFIGURE_DEPENDS
     ${TIRNEL_FRONTEND_DIR}/src/*
     ${TIRNEL_FRONTEND_DIR}/public/*)
list(APPEND _frontend_src
     ${TIRNEL_FRONTEND_DIR}/index.html
     ${TIRNEL_FRONTEND_DIR}/package.json
     ${TIRNEL_FRONTEND_DIR}/package-lock.json
     ${TIRNEL_FRONTEND_DIR}/tsconfig.json
     ${TIRNEL_FRONTEND_DIR}/vite.config.ts
     # the page waits for the update check per endpoint listed there
     ${CMAKE_SOURCE_DIR}/config/tirnel.conf.json.in)

# The page's build settings (cmake/settings.cmake) in one file that
# vite.config.ts reads. It is rewritten only when a value changes, and the page
# depends on it: changing a setting in an existing build folder rebuilds the
# page.
set(TIRNEL_PAGE_SETTINGS ${TIRNEL_GENERATED_DIR}/page_settings.json)
set(_page_settings "{}")
foreach(name TIRNEL_LAUNCHER_VERSION TIRNEL_WEBSITE_HOST TIRNEL_CHAT_INVITE_URL TIRNEL_VIDEO_CHANNEL_URL
             TIRNEL_CROWDFUNDING_URL)
  string(REPLACE "\\" "\\\\" _value "${${name}}")
  string(REPLACE "\"" "\\\"" _value "${_value}")
  string(JSON _page_settings SET "${_page_settings}" ${name} "\"${_value}\"")
endforeach()
set(_old_settings "")
if(EXISTS ${TIRNEL_PAGE_SETTINGS})
  file(READ ${TIRNEL_PAGE_SETTINGS} _old_settings)
endif()
if(NOT _old_settings STREQUAL _page_settings)
  file(WRITE ${TIRNEL_PAGE_SETTINGS} "${_page_settings}")
endif()
list(APPEND _frontend_src ${TIRNEL_PAGE_SETTINGS})

set(TIRNEL_FRONTEND_INDEX ${TIRNEL_FRONTEND_DIR}/dist/index.html)
add_custom_command(
  OUTPUT ${TIRNEL_FRONTEND_INDEX}
  COMMAND ${CMAKE_COMMAND} -E env TIRNEL_PAGE_SETTINGS=${TIRNEL_PAGE_SETTINGS} ${TIRNEL_NPM} run --silent build
  # vite rewrites dist/ but keeps an unchanged index.html's time: touch it so
  # that the build does not run again for nothing.
  COMMAND ${CMAKE_COMMAND} -E touch ${TIRNEL_FRONTEND_INDEX}
  WORKING_DIRECTORY ${TIRNEL_FRONTEND_DIR}
  DEPENDS ${_frontend_src}
  COMMENT "Building the launcher page"
  VERBATIM)
add_custom_target(frontend_dist ALL DEPENDS ${TIRNEL_FRONTEND_INDEX})

# The page's suites run once, in the plain build: sanitizers change nothing
# in a browser.
if(TIRNEL_BUILD_TESTS AND NOT TIRNEL_SANITIZE)
  add_test(NAME frontend_unit COMMAND ${TIRNEL_NPM} test --silent WORKING_DIRECTORY ${TIRNEL_FRONTEND_DIR})
  add_test(NAME frontend_chromium COMMAND ${TIRNEL_NPM} run --silent test:e2e WORKING_DIRECTORY ${TIRNEL_FRONTEND_DIR})
  set_tests_properties(frontend_chromium PROPERTIES
    ENVIRONMENT "TIRNEL_PAGE_SHOTS=${CMAKE_BINARY_DIR}/frontend-shots"
    TIMEOUT 600)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME frontend_build_settings COMMAND ${Python3_EXECUTABLE} -m unittest -v test_page_settings
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/page_build)
  set_tests_properties(frontend_build_settings PROPERTIES
    ENVIRONMENT "TIRNEL_SOURCE_DIR=${CMAKE_SOURCE_DIR};PYTHONDONTWRITEBYTECODE=1"
    TIMEOUT 300)
endif()
