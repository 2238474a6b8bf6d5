# The source folders from the bottom layer up. A file may include headers of
# its own folder and of folders below it, never of a folder above it.
set(VREL_LAYERS platform core lines io spectra fit logging gas cycle displays screens app)

# The measurement cycle, the simulator and the per-cycle fit driver call into
# several subsystems; their sources form the cycle layer (target vrel_cycle),
# above gas and below the displays, wherever their folder is.
set(VREL_CYCLE_SOURCES "/(core/(acquisitionloop|instr_specific|loopcontrol|simulator)|fit/nrfit)\\.(cpp|h)$")
