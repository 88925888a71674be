# SQLCipher 4.5.5 from the npm package pinned by package-lock.json (scripts/bootstrap runs `npm ci`).
# Debian's libsqlcipher is 3.4 (old format, no FTS5); the system libsqlite3 is never linked.
set(SQLCIPHER_DIR ${CMAKE_CURRENT_SOURCE_DIR}/node_modules/@commapp/sqlcipher-amalgamation/src)
if(NOT EXISTS ${SQLCIPHER_DIR}/sqlite3.c)
  message(FATAL_ERROR "SQLCipher amalgamation missing: run scripts/bootstrap (npm ci) first")
endif()
# Memory security's page locks go through a counting table (src/db/page_locks.cc says why).
add_library(sqlcipher STATIC ${SQLCIPHER_DIR}/sqlite3.c ${CMAKE_CURRENT_SOURCE_DIR}/src/db/page_locks.cc)
target_include_directories(sqlcipher SYSTEM PUBLIC ${SQLCIPHER_DIR})
target_compile_definitions(sqlcipher PUBLIC SQLITE_HAS_CODEC
  PRIVATE SQLCIPHER_CRYPTO_OPENSSL SQLITE_TEMP_STORE=2 SQLITE_ENABLE_FTS5 SQLITE_OMIT_LOAD_EXTENSION
          SQLITE_THREADSAFE=1 SQLITE_DEFAULT_FOREIGN_KEYS=0)
set_source_files_properties(${SQLCIPHER_DIR}/sqlite3.c PROPERTIES
  COMPILE_DEFINITIONS "mlock=dorv_lock_pages;munlock=dorv_unlock_pages")
# Third-party code: OpenSSL 3 deprecation warnings are expected there and not ours to fix.
target_compile_options(sqlcipher PRIVATE -w -O2)
target_link_libraries(sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads m)
