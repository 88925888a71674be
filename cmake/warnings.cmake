# Warnings on for our own code; third-party code (SQLCipher amalgamation) is compiled apart without them.
function(dorv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wno-missing-field-initializers)
endfunction()
