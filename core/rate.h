// One measurement rate of a flow mode: spectra per cycle, fits per logged
// point, the fit's iteration counts and stride, and the dashboard picture.
#pragma once

#include <string>

class Rate {
public:
    enum rateID {
        R1000S = 0, R500S, R200S, R100S, R75S, R50S, R25S, R20S,
        R10S, R5S, R2S, R1S, R0_5S, R0_2S, R0_1S, R0_05S
    };

    Rate(rateID id, int nAvg, int nFits, int estIters, int nIters, int stride, std::string iconRoot,
         std::string iconFile);

    int getNAvg() const { return nAvg_; }
    int getNFits() const { return nFits_; }
    int getEstIters() const { return estIters_; }
    int getNIters() const { return nIters_; }
    int getMrqcofStride() const { return stride_; }
    rateID getID() const { return id_; }
    std::string getIconFile() const { return iconFile_; }
    const std::string& getIconRoot() const { return iconRoot_; }
    std::string getIcon() const { return iconRoot_ + "/" + iconFile_; }

private:
    int nAvg_;
    int nFits_;
    int nIters_;
    int estIters_;
    int stride_;
    rateID id_;
    std::string iconRoot_;
    std::string iconFile_;
};
