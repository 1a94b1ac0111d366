# VLK_SANITIZE=address builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# VLK_SANITIZE=thread with ThreadSanitizer. The flags apply to every target so
# that instrumented and plain code never mix.
if(VLK_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(VLK_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT VLK_SANITIZE STREQUAL "")
    message(FATAL_ERROR "VLK_SANITIZE must be empty, 'address' or 'thread'")
endif()
