# zylar_gather_texts(OUTPUT DIR)
# Texts of a string table live in DIR/*.inc, one file per area, each line
# `{id, "text"},`. This writes OUTPUT, a file that includes them all in name
# order, so that areas never edit a shared file.
function(zylar_gather_texts output dir)
  file(GLOB texts CONFIGURE_DEPENDS ${dir}/*.inc)
  list(SORT texts)
  set(gathered "")
  foreach(f ${texts})
    string(APPEND gathered "#include \"${f}\"\n")
  endforeach()
  file(CONFIGURE OUTPUT ${output} CONTENT "${gathered}")
endfunction()
