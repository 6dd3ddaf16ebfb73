# Run by CPack on the staged files before it builds the package: what
# Debian's policy asks of a package beyond the installed files.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(doc "${root}/usr/${LUMO_DOC_DIR}")
file(GLOB pages "${root}/usr/${LUMO_MAN_DIR}/man1/*.1")
file(COPY "${LUMO_PACKAGING_DIR}/copyright" DESTINATION "${doc}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(COPY "${LUMO_PACKAGING_DIR}/changelog" DESTINATION "${doc}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The licence is in the copyright file.
file(REMOVE "${doc}/LICENSE")
foreach(file IN LISTS pages ITEMS "${doc}/changelog")
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot compress ${file}")
  endif()
endforeach()
