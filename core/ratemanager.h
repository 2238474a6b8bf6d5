// The measurement-rate table: per flow mode a list of rates, the current flow
// and rate, and the rewrite of the table file whenever they change.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/rate.h"

class RateManager {
public:
    enum flowRate { FAST = 0, SLOW = 1, BATCH0 = 2, BATCH1 = 3 };
    static constexpr int kFlows = 4;

    RateManager(std::string dir, std::string fileName);
    RateManager(const RateManager&) = delete;
    RateManager& operator=(const RateManager&) = delete;

    int getNAvg() const { return current_().getNAvg(); }
    int getNFits() const { return current_().getNFits(); }
    int getEstIters() const { return current_().getEstIters(); }
    int getNIters() const { return current_().getNIters(); }
    int getMrqcofStride() const { return current_().getMrqcofStride(); }
    std::string getIcon() const { return current_().getIcon(); }
    flowRate getFlowRate() const { return currentFlow_; }
    int getRateIndex() const { return currentRate_; }

    bool isFlowAllowed(flowRate flow) const;
    void changeFlow(flowRate flow);
    bool canRaiseRate() const;
    bool canLowerRate() const;
    void raiseRate();
    void lowerRate();

    // Rewrites the table file with the current flow and rate marked. The file
    // is replaced only when its text changes, through a temporary file, so a
    // failed write leaves the old table whole. False when the write failed.
    bool writeData();
    // The text writeData puts in the file.
    std::string tableText() const;

    const std::vector<std::unique_ptr<Rate>>& rates(flowRate flow) const { return flows_[flow]; }
    const std::string& flowName(flowRate flow) const { return flowNames_[flow]; }

private:
    void readData_(std::istream& in);
    Rate::rateID str2RateID_(std::string text) const;
    std::string rateID2str_(Rate::rateID id) const;
    const Rate& current_() const;

    std::string dir_;
    std::string fileName_;
    std::string iconRoot_;
    std::array<std::vector<std::unique_ptr<Rate>>, kFlows> flows_;
    flowRate currentFlow_ = FAST;
    int currentRate_ = 0;
    std::array<int, kFlows> entryIndex_{};
    std::array<std::string, kFlows> flowNames_{"FAST", "SLOW", "BATCH0", "BATCH1"};
    Rate fallback_;
};
