// Analog data outputs: measured gas concentrations put out as voltages.
//
// Each row of the analog data output file names a gas, the hardware that
// carries it (an RMM416 board channel, or the DM7520 board's second D/A
// channel) and a linear scale from a ppm range onto a volt range.
#pragma once

#include <functional>
#include <map>
#include <string>

class MultiRMM416;
struct VRELDAQType;

class DataAO {
public:
    // Drives the DM7520 board's second D/A channel with a voltage.
    using DM7520Output = std::function<void(double volts)>;

    // Reads the table dir + "/" + fileName. Nothing is driven here.
    DataAO(std::string dir, std::string fileName, VRELDAQType* daq, MultiRMM416* rmm);
    DataAO(const DataAO&) = delete;
    DataAO& operator=(const DataAO&) = delete;

    // The route of the "DM7520" rows: set once the acquisition board is
    // open. Without it those rows drive nothing.
    void setDM7520Output(DM7520Output output) { dm7520Output_ = std::move(output); }

    // Computes the gas's output voltage for a concentration in ppm and
    // drives its output (an RMM416 channel goes out with the boards' next
    // update). A gas the table does not hold drives nothing.
    void setConc(std::string gas, double ppm);
    // Stores a gas's full-scale concentration under exactly the given name
    // and writes the table back.
    void setMaxPPM(std::string gas, double ppm);

private:
    // The voltage a concentration of a gas in the table maps to.
    double voltsFor_(const std::string& gas, double ppm) const;
    void readData_();
    void writeData_();

    MultiRMM416* multiRMM416 = nullptr;
    VRELDAQType* daqType = nullptr;
    std::string directory;
    std::string fileName;
    std::map<std::string, double> minPPM;
    std::map<std::string, double> maxPPM;
    std::map<std::string, std::string> hardware;
    std::map<std::string, int> hardwareIndex;
    std::map<std::string, int> channel;
    std::map<std::string, double> minVolts;
    std::map<std::string, double> maxVolts;

    DM7520Output dm7520Output_;
};
