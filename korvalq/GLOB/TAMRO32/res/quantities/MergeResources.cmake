# cmake -DBASE=<xml> -DFRAGMENT=<entries> -DOUT=<xml> -P MergeResources.cmake
# The base resource source with the entries put before its closing tag.
file(READ ${BASE} base)
file(READ ${FRAGMENT} fragment)
string(FIND "${base}" "</resources>" at REVERSE)
if(at EQUAL -1)
  message(FATAL_ERROR "${BASE}: no </resources>")
endif()
string(SUBSTRING "${base}" 0 ${at} head)
string(SUBSTRING "${base}" ${at} -1 tail)
file(WRITE ${OUT}.tmp "${head}${fragment}${tail}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
