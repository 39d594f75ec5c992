# korvane_embed_resources(<target> <function> <comment> <id>=<path>...)
# Adds to <target> a generated source whose `std::string_view <function>(int id)` returns the bytes
# of each file by its resource id (see EmbedResources.cmake); it is regenerated when a file changes.
function(korvane_embed_resources target function comment)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${function}.cpp)
    set(files "")
    foreach(entry IN LISTS ARGN)
        string(REGEX REPLACE "^[0-9]+=" "" file "${entry}")
        list(APPEND files "${file}")
    endforeach()
    list(JOIN ARGN "|" resources)
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DFUNCTION=${function} "-DRESOURCES=${resources}"
                -P ${PROJECT_SOURCE_DIR}/cmake/EmbedResources.cmake
        DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/EmbedResources.cmake
        COMMENT "${comment}"
        VERBATIM)
    target_sources(${target} PRIVATE ${output})
endfunction()
