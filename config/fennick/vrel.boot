# Bootstrap file of a simulated Fennick, the basis-set methane isotope
# analyser: 12CH4 and 13CH4 bases on one laser sweep, with its output board
# and the laser's line lock.
# Each line: KEY VALUE [comment]. Keys are read in any case; values exactly as written.
# File names below are files in the IniDir folder.

IniDir              config/fennick    folder of every configuration file below
SpecDir             config/fennick    folder of the recorded-spectra files

INST_NAME           Fennick           instrument model name
FIT_TYPE            CHEMOMETRIC       fit a line list (PEAK) or basis spectra (CHEMOMETRIC)
NUM_LASERS          1                 lasers swept by the tuning ramp

RateManager         rates.ini         averaging rates per flow mode
settings            settings.ini      run mode, timer, ramp and sampling (positional)
spectrum            spectrum.ini      signal regions and ring-down thresholds (positional)
hardware            hardware.ini      serial switch, ring-down control, frequency axis (positional)
physicalConsts      physconsts.dat    physical constants and molecule data
physicalCorrection  physcorr.dat      correction table of the isotope conversions
PressureTemperatureSensors  ptsensors.ini   sensor voltage to pressure and temperature
MultiRMM416         rmm416.ini        analog output boards
LineLock_0          linelock0.ini     line lock of laser 0
LineLock_1          linelock1.ini     line lock of laser 1 (two-laser instruments only)
dataAO              dataao.ini        analog data outputs
DetectorLock        detectorlock.ini  detector offset lock
serial              serial.ini        serial data output
FileHandleManager   datafiles.ini     data-file settings (the archive passphrase is archive.passphrase beside it)
dataFilePrefix      FNK_              start of every data file name
spectra0            playback0.sp      recorded spectra of laser 0, played back in run mode 2 (in SpecDir)
spectra1            playback1.sp      recorded spectra of laser 1, played back in run mode 2 (in SpecDir)
DataLoggerManager   loggers.ini       logger definitions: results, conditions, derived quantities
calibration_1       cal0.ini          line calibration of laser 1 (two-laser instruments only)
ValveInterface      valves.ini        valve names and their digital lines
ValveStateDef       valvestates.ini   valve states: open valves, descriptions, flags
ValveController     valveseq.ini      valve sequences of every flow mode
gasManifold         manifold.ini      multi-inlet manifold ports and cycle
MassFlowController  dilution.ini      dilution controller and its targets
PeltierDryer        dryer.ini         Peltier dryer set point and sparge valve
DisplayManager      display.ini       display pages in stepping order and the Display button's pictures
numericFormController numeric.ini     numeric page: quantities, layout and form
spectraFormController  spectrapage.ini  spectrum display page: data rows, curves, marks, strides
timeChartFormController  timechart.ini  time-chart page: charted quantities, chart count
xyPlotFormController     xyplot.ini     XY-plot page: plotted quantities, title, points range

basis_0             basis0.ini        basis set of laser 0 (FIT_TYPE CHEMOMETRIC)
calibration_0       cal0.ini          basis calibration of laser 0

# Optional devices: Y or y when fitted. This one has an output board that
# carries the line lock of its laser.
RMM416_INSTALLED    Y
LINE_LOCK           Y
DATA_AO             N
GAS_MANIFOLD        N
MASS_FLOW_CONTROL   N
PELTIER             N
DETECTOR_LOCK       N
