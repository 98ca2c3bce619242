# cmake -DIN=page.1 -DOUT=page.1.gz -P compress.cmake: the page as a gzip file.
get_filename_component(outFolder ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${outFolder})
file(ARCHIVE_CREATE OUTPUT ${OUT} PATHS ${IN} FORMAT raw COMPRESSION GZip)
