// A text file of spectrum records of one laser: the time stamp, the cell
// temperature and pressure, the average ring-down time, the detector zero
// level and the spectrum's points. Written while spectra are recorded (one
// record every few fits, then moved into a zip of its own when closed) and
// read record by record when recorded spectra are played back.
//
// Record layout, every line ending in a line feed:
//   BEGIN / TIME: t / CELSIUS: c / TORR: p / AVG_TAU: tau / YGND: y /
//   LENGTH: n / n points, one per line / END / an empty line
// Numbers are written in general form with six significant digits. Older
// files label the time "Time:" and the ring-down time "AVG TAU:".
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

class FileHandleManager;

class SpectraIO {
public:
    SpectraIO();

    // Opens the file for input (std::ios::in) or output (std::ios::out,
    // created or emptied). Reads no record: play-back starts at the first.
    void open(const std::string path, const std::string name, const int mode);
    void open(const std::string path, const int mode);
    // Closes the file; an output file is then moved into path + ".zip"
    // (by its archiver, beside the caller, when it has one).
    void close();

    // Each setter replaces a value outside its range (or not a number).
    void setTimeStamp(double value);  // 0 < v < 6.3e7, else 0
    void setCelsius(double value);    // -273 < v < 232, else 0
    void setTorr(double value);       // 0.01 < v < 1520, else 760
    void setAvgTau(double value);     // 0.001 < v < 100, else 20
    void setYgnd(double value);       // -1e10 < v < 1e10, else 0
    // Points at or beyond +-1e10 (or not a number) become 0.
    void setSpectra(const std::vector<double>& points);

    double getTimeStamp() const { return timeStamp; }
    double getCelsius() const { return celsius; }
    double getTorr() const { return torr; }
    double getAvgTau() const { return avgTau; }
    double getYgnd() const { return ygnd; }
    std::vector<double> getSpectra() const { return spectrum; }

    // Point-wise sum over the length of a; points of a beyond b's end are
    // kept as they are.
    std::vector<double> SumSpectra(std::vector<double>& a, std::vector<double>& b);
    // Divides a in place by n (a count below 1 counts as 1); returns a copy.
    std::vector<double> AvgSpectra(std::vector<double>& a, int n);

    // Appends one record from the fields, each line flushed.
    void writeData();
    // Back to the start of the file.
    void rewind();
    // Reads the next record; true when it ended with "END", false when the
    // input ran out first.
    bool readData();

    const std::string& getPath() const { return path; }
    bool isOpen() const;
    // The zip program used when an output file is closed.
    void setZipProgram(std::string program) { zipProgram_ = std::move(program); }
    // The data-file manager that moves a closed output file into its zip
    // as it archives the data files; it is told of every output file opened.
    void setArchiver(FileHandleManager* files) { archiver_ = files; }

    // The general six-digit form of the records.
    static std::string formatNumber(double value);

private:
    std::string path;
    std::string name;
    int mode = 0;
    std::shared_ptr<std::fstream> stream;  // copies share it
    double timeStamp = 0;
    double celsius = 0;
    double torr = 0;
    double avgTau = 0;
    double ygnd = 0;
    std::vector<double> spectrum;

    std::string zipProgram_ = "/usr/bin/zip";
    FileHandleManager* archiver_ = nullptr;
    bool writeFailureReported_ = false;
    long recordNumber_ = 0;
};
