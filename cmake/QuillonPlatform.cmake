# Chooses the platform side of the file layer once, for every target.
if(WIN32)
  set(QUILLON_PLATFORM windows)
else()
  set(QUILLON_PLATFORM posix)
endif()
