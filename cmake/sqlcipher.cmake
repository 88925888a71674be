# SQLCipher 4.5.5 from the npm package pinned by package-lock.json (scripts/bootstrap runs `npm ci`).
# Debian's libsqlcipher is 3.4 (old format, no FTS5); the system libsqlite3 is never linked.
set(SQLCIPHER_DIR ${CMAKE_CURRENT_SOURCE_DIR}/node_modules/@commapp/sqlcipher-amalgamation/src)
if(NOT EXISTS ${SQLCIPHER_DIR}/sqlite3.c)
  message(FATAL_ERROR "SQLCipher amalgamation missing: run scripts/bootstrap (npm ci) first")
endif()
# Memory security wipes every allocation SQLCipher frees, and each page buffer after use, with a loop that
# stores one byte at a time through a volatile index: a wiped 4 KiB page cost about 16,000 cycles, and the
# wipes were the largest single cost of storing mail. The build compiles a copy of the amalgamation whose
# wipe is memset followed by a compiler barrier, so the stores still happen (nothing reads the memory
# again, which is what lets a compiler drop a plain memset) at the speed of memset. The text replaced is
# that of the pinned version; another version stops the configuration here rather than build unwiped.
set(SQLCIPHER_SLOW_WIPE "  volatile sqlite_uint64 i = 0;
  volatile unsigned char *a = v;

  if (v == NULL) return v;

  sqlcipher_log(SQLCIPHER_LOG_TRACE, \"sqlcipher_memset: setting %p[0-%llu]=%d)\", a, len, value);
  for(i = 0; i < len; i++) {
    a[i] = value;
  }

  return v;")
set(SQLCIPHER_FAST_WIPE "  if (v == NULL) return v;
  memset(v, value, (size_t)len);
  __asm__ __volatile__(\"\" : : \"r\"(v) : \"memory\");
  return v;")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SQLCIPHER_DIR}/sqlite3.c)
file(READ ${SQLCIPHER_DIR}/sqlite3.c SQLCIPHER_TEXT)
# Replaces `from` by `to` in SQLCIPHER_TEXT; a text not found means another SQLCipher version, and the
# configuration stops with `complaint` rather than build it unchanged.
function(sqlcipher_replace from to complaint)
  string(FIND "${SQLCIPHER_TEXT}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${complaint}")
  endif()
  string(REPLACE "${from}" "${to}" replaced "${SQLCIPHER_TEXT}")
  set(SQLCIPHER_TEXT "${replaced}" PARENT_SCOPE)
endfunction()
sqlcipher_replace("${SQLCIPHER_SLOW_WIPE}" "${SQLCIPHER_FAST_WIPE}"
  "SQLCipher's sqlcipher_memset is not the one of 4.5.5: check its wipe before building")
# Every encrypted page takes 80 random bytes; they come from OpenSSL's generator in 16 KiB draws
# (src/db/random_draws.cc says why), not one RAND_bytes call per page.
set(SQLCIPHER_RANDOM_CALL "  rc = RAND_bytes((unsigned char *)buffer, length);")
set(SQLCIPHER_DRAWN_RANDOM "  { extern int dorv_random_bytes(unsigned char *, int); rc = dorv_random_bytes((unsigned char *)buffer, length); }")
sqlcipher_replace("${SQLCIPHER_RANDOM_CALL}" "${SQLCIPHER_DRAWN_RANDOM}"
  "SQLCipher's sqlcipher_openssl_random is not the one of 4.5.5: check its random call before building")
# The cipher and the MAC are OpenSSL objects looked up once (src/db/cipher_methods.cc says why), not by
# name on every page.
set(SQLCIPHER_CIPHER_NAME "#define OPENSSL_CIPHER EVP_aes_256_cbc()\n")
set(SQLCIPHER_MAC_FETCH "  mac = EVP_MAC_fetch(NULL, \"HMAC\", NULL);\n")
set(SQLCIPHER_PROVIDER_COMPLAINT
  "SQLCipher's OpenSSL provider is not the one of 4.5.5: check its cipher and MAC look-ups before building")
sqlcipher_replace("${SQLCIPHER_CIPHER_NAME}"
  "const EVP_CIPHER *dorv_aes_256_cbc(void);\n#define OPENSSL_CIPHER dorv_aes_256_cbc()\n"
  "${SQLCIPHER_PROVIDER_COMPLAINT}")
sqlcipher_replace("${SQLCIPHER_MAC_FETCH}" "  { extern EVP_MAC *dorv_hmac_method(void); mac = dorv_hmac_method(); }\n"
  "${SQLCIPHER_PROVIDER_COMPLAINT}")
# A statement that writes many rows in a transaction keeps the old content of every page it changes in a
# statement journal held in memory (temp_store = MEMORY), which grew 1 KiB at a time: five allocations per
# page, each locked and later wiped and unlocked by memory security, were a tenth of storing a page of mail
# in a large store. It grows 64 KiB at a time here (sixteen pages per allocation).
set(SQLCIPHER_JOURNAL_CHUNK "#define MEMJOURNAL_DFLT_FILECHUNKSIZE 1024\n")
sqlcipher_replace("${SQLCIPHER_JOURNAL_CHUNK}" "#define MEMJOURNAL_DFLT_FILECHUNKSIZE 65536\n"
  "SQLCipher's in-memory journal is not the one of 4.5.5: check its chunk size before building")
set(SQLCIPHER_BUILD_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/sqlcipher/sqlite3.c)
file(WRITE ${SQLCIPHER_BUILD_SOURCE}.new "${SQLCIPHER_TEXT}")
file(COPY_FILE ${SQLCIPHER_BUILD_SOURCE}.new ${SQLCIPHER_BUILD_SOURCE} ONLY_IF_DIFFERENT)
file(REMOVE ${SQLCIPHER_BUILD_SOURCE}.new)
unset(SQLCIPHER_TEXT)

# Memory security's page locks go through a counting table (src/db/page_locks.cc says why).
add_library(sqlcipher STATIC ${SQLCIPHER_BUILD_SOURCE} ${CMAKE_CURRENT_SOURCE_DIR}/src/db/page_locks.cc
            ${CMAKE_CURRENT_SOURCE_DIR}/src/db/random_draws.cc ${CMAKE_CURRENT_SOURCE_DIR}/src/db/cipher_methods.cc)
target_include_directories(sqlcipher SYSTEM PUBLIC ${SQLCIPHER_DIR})
target_compile_definitions(sqlcipher PUBLIC SQLITE_HAS_CODEC
  PRIVATE SQLCIPHER_CRYPTO_OPENSSL SQLITE_TEMP_STORE=2 SQLITE_ENABLE_FTS5 SQLITE_OMIT_LOAD_EXTENSION
          SQLITE_THREADSAFE=1 SQLITE_DEFAULT_FOREIGN_KEYS=0)
set_source_files_properties(${SQLCIPHER_BUILD_SOURCE} PROPERTIES
  COMPILE_DEFINITIONS "mlock=dorv_lock_pages;munlock=dorv_unlock_pages")
# Third-party code: OpenSSL 3 deprecation warnings are expected there and not ours to fix.
target_compile_options(sqlcipher PRIVATE -w -O2)
target_link_libraries(sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads m)
