# The source folders from the bottom layer up. A file may include headers of
# its own folder and of folders below it, never of a folder above it.
set(VREL_LAYERS platform core lines io spectra fit logging gas cycle displays screens app)
