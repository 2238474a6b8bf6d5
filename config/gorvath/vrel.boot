# Bootstrap file of a simulated Gorvath, the methane isotope analyser: laser 0
# sweeps a 12CH4 line, laser 1 a 13CH4 line (the sweeps of config/sim2). Its
# total and 13C delta go through the isotope calibration table gorvath.tbl, whose
# calibration state (calibration gas, adjustment, time) is gorvath.tbl.cal; an
# output board carries the line locks of both lasers, of which the model's
# lock rule steps only laser 0's (its counter is shared by both lasers).
# Laser 0's sweep also holds a weak 12CH4 line (peaks0.ini), and the
# frequency-axis refit is on: once laser 0's lock has warmed up, each of its
# lock steps refits laser 0's axis coefficients 0 and 1 to the fitted centres
# of its two lines.
# Each line: KEY VALUE [comment]. Keys are read in any case; values exactly as written.
# File names below are files in the IniDir folder.

IniDir              config/gorvath    folder of every configuration file below
SpecDir             config/gorvath    folder of the recorded-spectra files

INST_NAME           Gorvath           instrument model name
FIT_TYPE            PEAK              fit a line list (PEAK) or basis spectra (CHEMOMETRIC)
NUM_LASERS          2                 lasers swept by the tuning ramp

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
dataFilePrefix      GRV_              start of every data file name
spectra0            playback0.sp      recorded spectra of laser 0, played back in run mode 2 (in SpecDir)
spectra1            playback1.sp      recorded spectra of laser 1, played back in run mode 2 (in SpecDir)
DataLoggerManager   loggers.ini       logger definitions: results, conditions, derived quantities
peaks_0             peaks0.ini        line list of laser 0 (FIT_TYPE PEAK)
calibration_0       cal0.ini          line calibration of laser 0
peaks_1             peaks1.ini        line list of laser 1 (FIT_TYPE PEAK)
calibration_1       cal1.ini          line calibration of laser 1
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

isoCalCO2Table      gorvath.tbl       isotope calibration table (its state in gorvath.tbl.cal)

# Frequency-axis refit after each lock step: on (Y), with the axis
# coefficients 0 and 1 fitted, from at least 2 lines with a fitted centre.
ADJUST_ETALON       Y
ETALON_FIT0         Y
ETALON_FIT1         Y
ETALON_FIT_PEAKS    2

# Optional devices: Y or y when fitted. An output board carries the line locks.
RMM416_INSTALLED    Y
LINE_LOCK           Y
DATA_AO             N
GAS_MANIFOLD        N
MASS_FLOW_CONTROL   N
PELTIER             N
DETECTOR_LOCK       N
