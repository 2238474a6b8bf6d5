# Bootstrap file of a simulated Vonker, the line-list concentration analyser of
# methane, carbon dioxide and water, with two lasers: laser 0 sweeps a 12CH4
# line group and a water line, laser 1 a 12CO2 line. The model drives its
# analog data outputs (dataao.ini) with the averages of the loggers 12CH4,
# 12CO2 and H2O, on the second output board; the first carries the line locks
# of both lasers.
# Each line: KEY VALUE [comment]. Keys are read in any case; values exactly as written.
# File names below are files in the IniDir folder.

IniDir              config/vonker     folder of every configuration file below
SpecDir             config/vonker     folder of the recorded-spectra files

INST_NAME           Vonker            instrument model name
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
LineLock_1          linelock1.ini     line lock of laser 1
dataAO              dataao.ini        analog data outputs
DetectorLock        detectorlock.ini  detector offset lock
serial              serial.ini        serial data output
FileHandleManager   datafiles.ini     data-file settings (the archive passphrase is archive.passphrase beside it)
dataFilePrefix      VNK_              start of every data file name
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

# Optional devices: Y or y when fitted. This one has two output boards: the
# line locks of both lasers and the analog data outputs of its three gases.
RMM416_INSTALLED    Y
LINE_LOCK           Y
DATA_AO             Y
GAS_MANIFOLD        N
MASS_FLOW_CONTROL   N
PELTIER             N
DETECTOR_LOCK       N
