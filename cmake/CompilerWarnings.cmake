# Warnings for the project's own targets. Third-party headers come in as system
# includes, so their warnings do not show.
function(vlk_set_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
endfunction()
