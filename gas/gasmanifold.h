// The multi-inlet manifold: up to sixteen inlet valves on ports A and B of
// one RMM416 card, stepped through "unknown gas" and "reference gas" ports,
// each held for its dwell time, in a cycle of blocks (so many passes through
// the unknown-gas ports per pass through the reference ports). In the slow
// and fast flows the timer tick steps it by time (update); in the batch flows
// the valve sequencer's prompts open and close one port per batch
// (updateInBatch).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/stopwatch.h"

struct VRELDAQType;
class MultiRMM416;
class Dravik;

class GasManifold {
public:
    static constexpr int kMaxValve = 16;
    static constexpr int kMaxUnkLoops = 32767;

    // Reads dir + "/" + fileName and builds the block cycle; runs the valve
    // test once when the file asks for it. Switches no valve.
    GasManifold(std::string dir, std::string fileName, VRELDAQType* pS, MultiRMM416* rmm);

    void update();
    void updateInBatch(bool close);
    void restart();
    void stop();
    // Replaces the ports, loop count and start-with-reference flag and
    // rewrites the file. Refused (nothing changes) unless every list of a
    // kind has the same length, every valve is 1 to 16 and one port remains.
    void saveSettings(std::vector<int> unkValvesIn, std::vector<int> unkDwellIn, std::vector<std::string> unkNamesIn,
                      std::vector<int> refValvesIn, std::vector<int> refDwellIn, std::vector<std::string> refNamesIn,
                      int numUnkLoopsIn, int startWithRefIn);

    int getCurrValveNum() const;
    std::string getCurrValveName() const;
    std::string getStatus() const;
    void kezInControl(bool inControlIn) { inControl = inControlIn; }

    std::int32_t cardNumber = 0;
    MultiRMM416* rmm;
    VRELDAQType* pS;
    Dravik* dravik = nullptr;
    std::string dir;
    std::string fileName;
    stopWatch dwellTimer;
    std::vector<std::int32_t> unkDwell;
    std::vector<std::int32_t> unkValves;
    std::vector<std::string> unkNames;
    std::vector<std::int32_t> refDwell;
    std::vector<std::int32_t> refValves;
    std::vector<std::string> refNames;
    std::vector<std::string> blockSequence;
    std::uint32_t blockIdx = 0;
    std::uint32_t unkIdx = 0;
    std::uint32_t refIdx = 0;
    bool startWithRef = false;
    std::int32_t numUnkLoops = 0;
    std::int32_t openValveNum = 0;
    bool testValves = false;
    bool enabled = false;
    bool inControl = true;

private:
    void readData_();
    bool writeData_();
    void createSequence_();
    static void valveNumToRMM416_(int valve, char& port, int& line);
    void openValve_(int newValve, int oldValve);
    void openValveInBatch_(int newValve, int oldValve);
    void allOff_();
    void setLine_(int valve, bool on);
    // The current port: false when the current block is neither kind or the
    // port index lies outside its list.
    bool currentPort_(int& valve, int& dwell, std::string& name) const;
    // Moves to the next port; true when a whole cycle ended.
    bool advance_();
};
