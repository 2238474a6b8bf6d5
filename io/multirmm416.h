// The RMM416 analog output boards: up to eight boards of four 16-bit D/A
// channels and three 8-bit digital output ports each.
//
// Callers store voltages and port bits (setVoltage, setDigitalOut); update()
// writes everything stored to the boards in one pass. When the driver
// library cannot be started the object runs in virtual mode: every store,
// conversion and read-back works, but update() writes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "io/dscud.h"

class MultiRMM416 {
public:
    enum rmmRange { BIP5 = 0, BIP10 = 1, UNI10 = 2 };

    static constexpr int kBoards = 8;
    static constexpr int kChannels = 4;

    // Waits the given number of seconds (the bench tests' pauses).
    using Sleeper = std::function<void(double seconds)>;

    // Reads the board file dir + "/" + fileName, starts the driver and every
    // present board. Does not return while a bench test of the board file is
    // switched on. `sleep` replaces the real pause of the bench tests.
    MultiRMM416(std::string dir, std::string fileName, Sleeper sleep = {});
    MultiRMM416(const MultiRMM416&) = delete;
    MultiRMM416& operator=(const MultiRMM416&) = delete;

    // Writes the stored codes and port bytes: all boards for n = 0, board n
    // alone for n = 1 to 7.
    void update(int n);

    void setVoltage(int board, int channel, double volts);
    double getProgrammedVoltage(int board, int channel) const;
    int getCode(int board, int channel) const;
    double getActualVoltage(int board, int channel) const;
    bool isVirtual() const { return !initialized; }

    // Sets or clears one bit of port A, B or C (either case) of a board.
    void setDigitalOut(int board, char port, int bit, bool state);
    // The stored byte of port A, B or C (either case); 0 for another letter.
    std::uint8_t getPort(int board, char port) const;

    // Digital-output bench tests: each bit of one port on for 3 s, then off;
    // the board-only form runs ports A, B and C of a present board.
    void testDigitalOut(int board, char port);
    void testDigitalOut(int board);

    // Whether a board or channel number names a place in the tables.
    static bool validBoard(int board) { return board >= 0 && board < kBoards; }
    static bool validChannel(int channel) { return channel >= 0 && channel < kChannels; }

private:
    int voltsToCode_(double volts, rmmRange range) const;
    double codeToVolts_(int board, int channel, rmmRange range) const;
    void resetDIO();
    void resetAO();
    void readData_();
    void runBenchTests_();
    bool checkPlace_(int board, int channel, const char* operation) const;

    bool initialized = false;
    std::uint8_t result = 0;
    std::uint8_t dioConfig[kBoards]{};
    DSCB handle[kBoards]{};
    DSCBoardConfig boardConfig[kBoards]{};
    DSCDAScan daScan[kBoards]{};
    std::uint32_t codes[kBoards][kChannels]{};
    DSCErrorParams errorParams{};
    int maxCode = 65535;
    int minCode = 0;
    int address[kBoards]{};
    bool extTrigger[kBoards]{};
    bool sixteenBit[kBoards]{};
    rmmRange range[kBoards][kChannels]{};
    double programmedVolts[kBoards][kChannels]{};
    std::uint8_t portA[kBoards]{};
    std::uint8_t portB[kBoards]{};
    std::uint8_t portC[kBoards]{};
    std::string dir;
    std::string fileName;
    bool testDIO[kBoards]{};
    bool testAO[kBoards]{};

    Sleeper sleep_;
};
