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
set(TIRNEL_FRONTEND_INDEX ${TIRNEL_FRONTEND_DIR}/dist/index.html)
add_custom_command(
  OUTPUT ${TIRNEL_FRONTEND_INDEX}
  COMMAND ${CMAKE_COMMAND} -E env TIRNEL_WEBSITE_HOST=${TIRNEL_WEBSITE_HOST} ${TIRNEL_NPM} run --silent build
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
endif()
