# Bootstrap file of a simulated Gorvath (the methane isotope analyser of
# config/gorvath) with every optional device fitted: two output boards, the
# line locks of both lasers, the analog data outputs, the detector offset
# lock, the multi-inlet gas manifold, the dilution controller and the Peltier
# dryer, all on the simulated port I/O. It starts in the manifold's batch flow
# (BATCH0 in rates.ini), whose sequence asks the operator at each stage and
# ends with the batch report; serial output (hardware.ini) and spectra
# recording (datafiles.ini) are switched on.
# Each line: KEY VALUE [comment]. Keys are read in any case; values exactly as written.
# File names below are files in the IniDir folder.

IniDir              config/devices    folder of every configuration file below
SpecDir             config/devices    folder of the recorded-spectra files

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
dataFilePrefix      DEV_              start of every data file name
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

# Optional devices: Y or y when fitted. Every one is.
RMM416_INSTALLED    Y
LINE_LOCK           Y
DATA_AO             Y
GAS_MANIFOLD        Y
MASS_FLOW_CONTROL   Y
PELTIER             Y
DETECTOR_LOCK       Y
