# Bootstrap file of the one-laser line-list analyser of config/sim playing back
# recorded spectra (run mode 2 in settings.ini: each tick fits the next record
# of playback0.sp, and the file starts again from its first record at its end).
# The recorded gas is 2.1 ppm 12CH4 (no other absorber; the definition file
# says 2.0) at 98.5 Torr and 48.2 C (1.5 % below the definition file's
# 100 Torr, 1 % above its 318.15 K), with a 10.1 us empty-cavity ring-down
# time and detector noise of 0.2 counts on every point; tools/makeplayback
# writes the file.
# Each line: KEY VALUE [comment]. Keys are read in any case; values exactly as written.
# File names below are files in the IniDir folder.

IniDir              config/playback   folder of every configuration file below
SpecDir             config/playback   folder of the recorded-spectra files

INST_NAME           SIM_CH4           instrument model name
FIT_TYPE            PEAK              fit a line list (PEAK) or basis spectra (CHEMOMETRIC)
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
dataFilePrefix      SIM_              start of every data file name
spectra0            playback0.sp      recorded spectra of laser 0, played back in run mode 2 (in SpecDir)
spectra1            playback1.sp      recorded spectra of laser 1, played back in run mode 2 (in SpecDir)
DataLoggerManager   loggers.ini       logger definitions: results, conditions, derived quantities
peaks_0             peaks0.ini        line list of laser 0 (FIT_TYPE PEAK)
calibration_0       cal0.ini          line calibration of laser 0
peaks_1             peaks0.ini        line list of laser 1 (two-laser instruments only)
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

# Optional devices: Y or y when fitted. The simulated instrument has none.
RMM416_INSTALLED    N
LINE_LOCK           N
DATA_AO             N
GAS_MANIFOLD        N
MASS_FLOW_CONTROL   N
PELTIER             N
DETECTOR_LOCK       N
