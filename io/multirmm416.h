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
#include <set>
#include <string>
#include <vector>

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
    // The output range the board file gives a channel (BIP10 for a place
    // outside the tables).
    rmmRange getRange(int board, int channel) const;
    // The voltages at the two ends of a range: the lowest and the highest
    // voltage whose code the channel can put out.
    static void rangeEnds(rmmRange r, double& low, double& high);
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

    DscudDriver dscud_;  // first, so the boards' last writes still find it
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

// The RMM416 D/A channel that a device drives (the line lock and the
// detector lock), and the reader of that device's file. The file names the
// channel with the keys RMM416_NUMBER (board 0 to 7), RMM416_CHANNEL (0 to 3)
// and RMM416_RANGE (BIP5, BIP10 or UNI10; read and written back, while the
// conversion uses the range the board file gives the channel).
class RMM416Channel {
public:
    // A key of the device's file whose value is one number.
    struct Number {
        const char* key;
        double* value;
        const char* fallback;  // said when the file lacks the key; null: the value stands silently
    };

    explicit RMM416Channel(MultiRMM416* rmm) : rmm_(rmm) {}

    // Why a number key's value cannot be the device's (empty when it can).
    using Judge = std::function<std::string(const std::string& key, double value)>;

    // Reads the device's file: the channel keys, the device's number keys
    // and one optional switch key whose value Y or TRUE (any case) turns it
    // on and any other value off. Other keys are ignored. A line of a known
    // key with a bad or missing value, or with a number that `judge` finds
    // no value of the device, is refused with a message and changes nothing;
    // each channel key, and each number key with a fallback, that the file
    // lacks is reported. `device` names the device in the messages. False,
    // after "Can't open " and the path, when the file cannot be opened.
    bool readFile(const std::string& path, const char* device, const std::vector<Number>& numbers,
                  const char* switchKey = nullptr, bool* switchOn = nullptr, const Judge& judge = {});

    // After readFile: the channel and number keys the file lacked, and the
    // keys of its refused lines.
    const std::set<std::string>& missingKeys() const { return missing_; }
    const std::set<std::string>& refusedKeys() const { return refused_; }

    // True when the boards exist and the file named a valid board and channel.
    bool valid() const;
    // The ends of the channel's output range, from the range the board file
    // gives it; false (and nothing set) without a valid channel.
    bool outputEnds(double& low, double& high) const;
    // The channel's stored values; nothing happens (or 0) without a valid channel.
    void setVoltage(double volts) const;
    double programmedVoltage() const;
    double actualVoltage() const;
    int code() const;

    int board() const { return board_; }
    int channel() const { return channel_; }
    MultiRMM416::rmmRange range() const { return range_; }

private:
    MultiRMM416* rmm_ = nullptr;
    int board_ = -1;
    int channel_ = -1;
    MultiRMM416::rmmRange range_ = MultiRMM416::BIP10;
    std::set<std::string> missing_;
    std::set<std::string> refused_;
};
