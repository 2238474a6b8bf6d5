// Acquisition set-up of the DM7520 board: the scan geometry, the laser tuning
// ramp played by the two D/A converters, the A/D channel-gain table, the
// start and stop of an acquisition run, and the small board services other
// components use (a constant D/A level, one D/A 2 code, a digital output line,
// the volts per A/D count).
//
// Start-up calls RTDSetup, then OpenDM7520 (and ConfigureDO when it opened),
// later InitBuffers and finally StartDAQ; a halt calls StopDAQ; a restart
// calls InitBuffers and StartDAQ; exit sets D/A 1 to 0 V with SetAO and calls
// CloseDM7520.
#pragma once

#include <functional>
#include <string>

struct VRELDAQType;
struct VRELDataType;

// The data-file, spectra-file and header services that starting and stopping
// a run use. The main window sets them once the data-file manager, the
// spectra record files and the header writer exist; a hook left empty does
// nothing (a missing `saveSpectra` means spectra are not saved, a missing path
// is empty).
struct AcquisitionHooks {
    // FileHandleManager::openFiles(batch)
    std::function<void(bool batch)> openDataFiles;
    // writeHeaders(daq, data)
    std::function<void(VRELDAQType*, VRELDataType*)> writeHeaders;
    // FileHandleManager::saveSpectra
    std::function<bool()> saveSpectra;
    // FileHandleManager::flowFilePath (batch false) or batchFilePath (batch true)
    std::function<std::string(bool batch)> dataFilePath;
    // FileHandleManager::archivePath
    std::function<std::string()> archivePath;
    // The spectra record file of model i: SpectraIO::open(path, name, 16)
    std::function<void(int model, const std::string& path, const std::string& name)> openSpectraFile;
    // SpectraIO::close() of model i
    std::function<void(int model)> closeSpectraFile;
    // FileHandleManager::closeFiles()
    std::function<void()> closeDataFiles;
    // FileHandleManager::writeIni()
    std::function<void()> writeDataFileSettings;
};

// The spectra per scan the board can run: 1, 2, 4, 8, 16 or 32 (a scan of
// kScanLength samples divides into them evenly, every spectrum at least 256
// samples long).
bool ValidSpectraPerScan(int n);

// Replaces the hooks (all at once).
void SetAcquisitionHooks(AcquisitionHooks hooks);
const AcquisitionHooks& GetAcquisitionHooks();

// Derives the scan geometry from the settings. Also corrects settings the
// board cannot run: spectra per scan outside 1, 2, 4, 8, 16, 32 (1), NSparse
// below 1 (1), a sample rate the clocks cannot make (1,250,000 Hz) and a ramp
// start outside the spectrum (0), each with a message on standard error.
void RTDSetup(VRELDAQType* pS, VRELDataType* pD);

// Opens the board's device file (platform/paths dm7520Device()) through the
// board driver and initialises the board. False when the file cannot be
// opened; `boardFile` is then null and `boardFd` -1, so that later board
// operations fail (EBADF) instead of reaching another descriptor. In board
// mode the caller ends the program then.
bool OpenDM7520(VRELDAQType* pS);
// Stops the D/A clock and the pacer, leaves DMA mode and closes the device.
void CloseDM7520(VRELDAQType* pS);

void InitBuffers(VRELDAQType* pS, VRELDataType* pD);
int StartDAQ(VRELDAQType* pS, VRELDataType* pD);
void StopDAQ(VRELDAQType* pS);

void SetAO(VRELDAQType* pS, int channel, double volts);
void StartAO(VRELDAQType* pS, VRELDataType* pD);
void StopAO(VRELDAQType* pS);
int ConfigureAI(VRELDAQType* pS);
void _ConfigureAIChannels(VRELDAQType* pS);
void ConfigureDO(VRELDAQType* pS);
int DigitalOut(VRELDAQType* pS, short line, short on);

double Calc_AI_VoltsPerBit(int gain, int range);
// The detector signal the converter reads, either way of 0 V: a spectrum
// beyond it is over range.
inline constexpr double kAIRangeLimitVolts = 9.99;
int voltsToBits(int lower, int upper, double volts);
void UpdateDA1(VRELDAQType* pS, VRELDataType* pD, int lower, int upper, int code);
void UpdateDA1(VRELDAQType* pS, VRELDataType* pD, int lower, int upper, double volts);
