/*
 * Keeps, for up to eight RMM416 boards, tables of D/A codes, programmed voltages and digital port
 * bytes, and writes them through the DSCUD driver. The constructor reads the board file, starts
 * the driver and each board with a nonzero address, zeroes the stored outputs and then runs any
 * bench test the file switched on. setVoltage turns a voltage into a code at once, using the
 * channel's range, and update() sends the stored codes and port bytes of the chosen boards; in
 * virtual mode it sends nothing. RMM416Channel ties one device to one board and channel, reads
 * that device's file and passes its voltages to the shared MultiRMM416.
 */
#include "io/multirmm416.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

#include "core/keywordfile.h"
#include "core/numparse.h"

namespace {

// A hexadecimal word such as "300" or "0x300", as a whole word.
bool parseHex(const std::string& word, long& out) {
    // Example: "300" and "0x300" both give 768. "0x" alone is not stripped (size 2); from_chars
    // reads "0" and stops at x, so the end check refuses it, and an out-of-range value fails
    // through ec.
    std::string_view digits(word);
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
    if (digits.empty()) return false;
    long value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (ec != std::errc() || end != digits.data() + digits.size()) return false;
    out = value;
    return true;
}

// The words are case-sensitive, and on failure out is left untouched, so the caller's earlier
// range stays.
bool parseRange(const std::string& word, MultiRMM416::rmmRange& out) {
    if (word == "BIP5") out = MultiRMM416::BIP5;
    else if (word == "BIP10") out = MultiRMM416::BIP10;
    else if (word == "UNI10") out = MultiRMM416::UNI10;
    else return false;
    return true;
}

// Only the upper-case words are accepted; "true" is refused.
bool parseFlag(const std::string& word, bool& out) {
    if (word == "TRUE") out = true;
    else if (word == "FALSE") out = false;
    else return false;
    return true;
}

}  // namespace

// A null sleeper gets a real pause, so the bench tests always have one.
MultiRMM416::MultiRMM416(std::string dirIn, std::string fileNameIn, Sleeper sleep)
    : dir(std::move(dirIn)), fileName(std::move(fileNameIn)), sleep_(std::move(sleep)) {
    if (!sleep_) {
        sleep_ = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    }
    // These defaults stand for anything the file does not set: address 0 marks an empty slot, and
    // every channel is BIP10 at 0 V with 16-bit on.
    for (int b = 0; b < kBoards; ++b) {
        address[b] = 0;
        extTrigger[b] = false;
        sixteenBit[b] = true;
        testDIO[b] = false;
        testAO[b] = false;
        for (int c = 0; c < kChannels; ++c) {
            range[b][c] = BIP10;
            programmedVolts[b][c] = 0.0;
        }
    }
    // The file must be read before the driver starts, because the addresses decide which boards
    // are started.
    readData_();

    std::cout << "Initializing DSCUD library." << std::endl;
    // initialized alone selects virtual mode; a single board that fails to start below does not
    // clear it.
    initialized = dscud_.dscInit(DSCUD_VERSION) == DSC_OK;

    if (initialized) {
        for (int b = 0; b < kBoards; ++b) {
            if (address[b] == 0) continue;
            std::cout << "Initializing RMM416 D/A board number " << b << " Address " << address[b] << std::endl;
            boardConfig[b] = DSCBoardConfig{};
            boardConfig[b].boardtype = DSC_RMM416;
            // readData_ already refuses addresses above 0xFFFF, so the mask changes nothing that
            // was read from the file.
            boardConfig[b].base_address = static_cast<std::uint16_t>(address[b] & 0xFFFF);
            boardConfig[b].ext_trigger = extTrigger[b] ? 1 : 0;
            boardConfig[b].sixteen_bit = sixteenBit[b] ? 1 : 0;
            result = dscud_.dscInitBoard(DSC_RMM416, &boardConfig[b], &handle[b]);
            if (result != DSC_OK) {
                dscud_.dscGetLastError(&errorParams);
                std::cerr << "dscInitBoard error: " << dscud_.dscGetErrorString(errorParams.ErrCode) << " "
                          << errorParams.errstring << std::endl;
                // The handle left by a failed initialisation may name another
                // board's slot; no handle keeps this board's writes from
                // reaching that board.
                handle[b] = -1;
            }

            std::cout << "Initializing D/A conversion and output." << std::endl;
            daScan[b] = DSCDAScan{};
            // The scan points at this board's row of codes, so codes that setVoltage stores later
            // are what dscDAConvertScan sends.
            daScan[b].codes = codes[b];
            for (int c = 0; c < kChannels; ++c) daScan[b].channel_enable[c] = 1;

            std::cout << "Initializing DIO ports." << std::endl;
            dioConfig[b] = 0x80;  // ports A, B and C all outputs
            result = dscud_.dscDIOSetConfig(handle[b], &dioConfig[b]);
            if (result != DSC_OK) {
                dscud_.dscGetLastError(&errorParams);
                std::cerr << "dscDIOSetConfig error" << std::endl;
            }
        }
    } else {
        // The message is printed for all eight slots, including those with no address.
        for (int b = 0; b < kBoards; ++b) {
            std::cerr << "RMM416 not initialized. Running in virtual mode." << std::endl;
            std::cerr << "Initializing virtual RMM416 D/A board number " << b << " Address " << address[b]
                      << std::endl;
        }
    }

    // Both of these only change the tables of present boards. At 0 V the codes are 32767 on BIP10,
    // 32768 on BIP5 and 0 on UNI10; nothing is written before update().
    resetDIO();
    resetAO();
    // The tests run last, after the tables and boards are set up.
    runBenchTests_();
}

void MultiRMM416::readData_() {
    const std::string path = dir + "/" + fileName;
    // For each line, words[1] is the board number and words[2] the value.
    const bool opened = vrel::readKeywordFile(path, [&](const vrel::KeywordLine& line) {
        const std::string& key = line.key;
        const bool known = key == "ADDRESS" || key == "DA0_RANGE" || key == "DA1_RANGE" || key == "DA2_RANGE" ||
                           key == "DA3_RANGE" || key == "EXT_TRIGGER" || key == "16BIT" || key == "TEST_DIO" ||
                           key == "TEST_AO";
        // Unknown keys are ignored without a message.
        if (!known) return;

        auto refuse = [&](const std::string& why) { vrel::refuseLine(path, line, why); };
        if (line.words.size() < 3) {
            refuse("a board number and a value are needed");
            return;
        }
        const std::string& value = line.words[2];
        int b = -1;
        if (!vrel::parseInt(line.words[1], b) || !validBoard(b)) {
            refuse("the board number must be 0 to 7");
            return;
        }

        if (key == "ADDRESS") {
            long a = 0;
            if (!parseHex(value, a) || a < 0 || a > 0xFFFF) {
                refuse("the address must be a hexadecimal number of at most FFFF");
                return;
            }
            // A later line for the same board and key replaces an earlier one; this holds for
            // every key.
            address[b] = static_cast<int>(a);
        } else if (key.size() == 9 && key.compare(0, 2, "DA") == 0 && key.compare(3, 6, "_RANGE") == 0) {
            if (!parseRange(value, range[b][key[2] - '0'])) refuse("the range must be BIP5, BIP10 or UNI10");
        } else {
            bool flag = false;
            if (!parseFlag(value, flag)) {
                refuse("the value must be TRUE or FALSE");
                return;
            }
            if (key == "EXT_TRIGGER") extTrigger[b] = flag;
            else if (key == "16BIT") sixteenBit[b] = flag;
            else if (key == "TEST_DIO") testDIO[b] = flag;
            else testAO[b] = flag;
        }
    });
    // The boards are switched on for this instrument, so a file that gives
    // none of them an address is a fault worth saying.
    bool anyBoard = false;
    // A file that opened but names no board is reported separately from one that could not be
    // opened.
    for (int b = 0; b < kBoards; ++b) anyBoard = anyBoard || address[b] != 0;
    if (!opened) {
        std::cerr << "Can't open " << path << "; no RMM416 board is present." << std::endl;
    } else if (!anyBoard) {
        std::cerr << path << " names no board (no ADDRESS line); no RMM416 board is present." << std::endl;
    }
}

// Refused tests are skipped. A DIO test loops without end, so any AO test of that board and every
// later board's test never run.
void MultiRMM416::runBenchTests_() {
    for (int b = 0; b < kBoards; ++b) {
        if ((testDIO[b] || testAO[b]) && address[b] == 0) {
            // The test of a board that is not fitted would output nothing,
            // for ever: start-up would hang at full load without a word.
            std::cerr << dir << "/" << fileName << ": bench test of board " << b
                      << " refused: the board has no ADDRESS line." << std::endl;
            continue;
        }
        if (testDIO[b]) {
            for (;;) testDigitalOut(b);
        }
        if (testAO[b]) {
            for (;;) {
                for (int c = 0; c < kChannels; ++c) {
                    std::cerr << "Set card: " << b << " port: " << c << " AO to " << c + 1 << " volts." << std::endl;
                    // Example: channels 0 to 3 get 1, 2, 3 and 4 V.
                    setVoltage(b, c, c + 1.0);
                }
                // For board 0 this writes every board, since update(0) covers them all.
                update(b);
                sleep_(3.0);
                for (int c = 0; c < kChannels; ++c) setVoltage(b, c, 0.5);
                std::cerr << "Set card " << b << " AO to 0.5 volts." << std::endl;
                update(b);
                sleep_(3.0);
            }
        }
    }
}

void MultiRMM416::resetDIO() {
    for (int b = 0; b < kBoards; ++b) {
        if (address[b] == 0) continue;
        portA[b] = portB[b] = portC[b] = 0;
    }
}

void MultiRMM416::resetAO() {
    for (int b = 0; b < kBoards; ++b) {
        if (address[b] == 0) continue;
        for (int c = 0; c < kChannels; ++c) setVoltage(b, c, 0.0);
    }
}

void MultiRMM416::update(int n) {
    if (!initialized) return;
    if (!validBoard(n)) {
        std::cerr << "RMM416 update of board " << n << " ignored: boards are 0 to 7." << std::endl;
        return;
    }
    // n = 0 covers all eight slots, so board 0 is never written alone; n = 1 to 7 writes that
    // board only.
    const int first = n == 0 ? 0 : n;
    const int last = n == 0 ? kBoards - 1 : n;
    auto report = [this](const char* prefix) {
        dscud_.dscGetLastError(&errorParams);
        std::cerr << prefix << dscud_.dscGetErrorString(errorParams.ErrCode) << " " << errorParams.errstring
                  << std::endl;
    };
    for (int b = first; b <= last; ++b) {
        if (address[b] == 0) continue;
        // Each board gets its codes, then ports A, B and C as port numbers 0, 1 and 2. An error is
        // reported and the remaining writes still run.
        result = dscud_.dscDAConvertScan(handle[b], &daScan[b]);
        if (result != DSC_OK) report("dscDAConvertScan error: ");
        result = dscud_.dscDIOOutputByte(handle[b], 0, portA[b]);
        if (result != DSC_OK) report("dscDIOOutputBye error: ");
        result = dscud_.dscDIOOutputByte(handle[b], 1, portB[b]);
        if (result != DSC_OK) report("dscDIOOutputBye error: ");
        result = dscud_.dscDIOOutputByte(handle[b], 2, portC[b]);
        if (result != DSC_OK) report("dscDIOOutputBye error: ");
    }
}

// Shared by the per-channel calls; a bad place is reported with the operation's name, and the
// caller returns its neutral value.
bool MultiRMM416::checkPlace_(int board, int channel, const char* operation) const {
    if (validBoard(board) && validChannel(channel)) return true;
    std::cerr << "RMM416 " << operation << " of board " << board << " channel " << channel
              << " ignored: boards are 0 to 7, channels 0 to 3." << std::endl;
    return false;
}

void MultiRMM416::setVoltage(int board, int channel, double volts) {
    if (!checkPlace_(board, channel, "setVoltage")) return;
    // The voltage is stored as asked, but the code is clamped. Example: 7 V on BIP5 gives
    // 0.2*7*32768+32768 = 78643.2, and the stored code is 65535.
    programmedVolts[board][channel] = volts;
    codes[board][channel] = static_cast<std::uint32_t>(voltsToCode_(volts, range[board][channel]));
}

double MultiRMM416::getProgrammedVoltage(int board, int channel) const {
    if (!checkPlace_(board, channel, "getProgrammedVoltage")) return 0.0;
    return programmedVolts[board][channel];
}

int MultiRMM416::getCode(int board, int channel) const {
    if (!checkPlace_(board, channel, "getCode")) return 0;
    return static_cast<int>(codes[board][channel]);
}

double MultiRMM416::getActualVoltage(int board, int channel) const {
    if (!checkPlace_(board, channel, "getActualVoltage")) return 0.0;
    // This is derived from the clamped code, so it shows what the board puts out: code 65535 on
    // BIP5 reads (65535-32768)*0.000152587890625, about 4.9998 V.
    return codeToVolts_(board, channel, range[board][channel]);
}

MultiRMM416::rmmRange MultiRMM416::getRange(int board, int channel) const {
    // BIP10 for a bad place agrees with the fallback of rangeEnds.
    if (!checkPlace_(board, channel, "getRange")) return BIP10;
    return range[board][channel];
}

// BIP10, and any value outside the three enumerators, gives -10 to 10 V.
void MultiRMM416::rangeEnds(rmmRange r, double& low, double& high) {
    switch (r) {
        case BIP5: low = -5.0, high = 5.0; return;
        case UNI10: low = 0.0, high = 10.0; return;
        case BIP10: break;
    }
    low = -10.0, high = 10.0;
}

// Example: 5 V on BIP10 gives 0.1*5*32768+32767 = 49151.
int MultiRMM416::voltsToCode_(double volts, rmmRange r) const {
    double value = 0.0;
    switch (r) {
        case BIP5: value = 0.2 * volts * 32768 + 32768; break;
        case BIP10: value = 0.1 * volts * 32768 + 32767; break;
        case UNI10: value = 0.2 * volts * 32768; break;
        default: return minCode;
    }
    // A voltage that is not a number gets the code of 0 V. The clamps are
    // applied before the conversion to an integer so that huge or infinite
    // voltages convert safely; for finite values the result is the same as
    // truncating first.
    if (std::isnan(value)) return voltsToCode_(0.0, r);
    if (value >= maxCode) return maxCode;
    if (value <= minCode) return minCode;
    // The value here lies strictly between minCode and maxCode, so the cast drops the fraction:
    // 3.3 V on UNI10 gives 21626.88 and then 21626.
    return static_cast<int>(value);
}

double MultiRMM416::codeToVolts_(int board, int channel, rmmRange r) const {
    const double c = static_cast<double>(codes[board][channel]);
    switch (r) {
        case BIP5: return (c - 32768) * 0.000152587890625;
        case BIP10: return (c - 32768) * 0.00030517578125;
        case UNI10: return c * 0.000152587890625;
        default: return 0.0;
    }
}

// A bad board or bit is reported, but an unknown port letter is ignored silently.
void MultiRMM416::setDigitalOut(int board, char port, int bit, bool state) {
    if (!validBoard(board) || bit < 0 || bit > 7) {
        std::cerr << "RMM416 setDigitalOut of board " << board << " bit " << bit
                  << " ignored: boards are 0 to 7, bits 0 to 7." << std::endl;
        return;
    }
    std::uint8_t* target = nullptr;
    switch (std::toupper(static_cast<unsigned char>(port))) {
        case 'A': target = &portA[board]; break;
        case 'B': target = &portB[board]; break;
        case 'C': target = &portC[board]; break;
        default: return;
    }
    // Example: bit 3 gives mask 0x08; setting ORs it in and clearing ANDs with its complement, so
    // other bits keep their values.
    const auto mask = static_cast<std::uint8_t>(1u << bit);
    *target = static_cast<std::uint8_t>(state ? (*target | mask) : (*target & ~mask));
}

std::uint8_t MultiRMM416::getPort(int board, char port) const {
    if (!validBoard(board)) return 0;
    switch (std::toupper(static_cast<unsigned char>(port))) {
        case 'A': return portA[board];
        case 'B': return portB[board];
        case 'C': return portC[board];
        default: return 0;
    }
}

void MultiRMM416::testDigitalOut(int board, char port) {
    if (!validBoard(board)) {
        std::cerr << "RMM416 digital output test of board " << board << " ignored: boards are 0 to 7." << std::endl;
        return;
    }
    // Each bit is on for 3 s and then off with no pause. update(0) writes every board, not only
    // the one under test.
    for (int bit = 0; bit < 8; ++bit) {
        std::cout << "RMM416 0x" << std::hex << address[board] << std::dec << " Bank: " << port << "  " << bit
                  << ":ON" << std::flush;
        setDigitalOut(board, port, bit, true);
        update(0);
        sleep_(3.0);
        setDigitalOut(board, port, bit, false);
        update(0);
        std::cout << ":OFF" << std::endl;
    }
}

void MultiRMM416::testDigitalOut(int board) {
    // A board with no address is skipped without a message.
    if (!validBoard(board) || address[board] == 0) return;
    testDigitalOut(board, 'A');
    testDigitalOut(board, 'B');
    testDigitalOut(board, 'C');
}

bool RMM416Channel::readFile(const std::string& path, const char* device, const std::vector<Number>& numbers,
                             const char* switchKey, bool* switchOn, const Judge& judge) {
    // The sets are cleared so each read reports afresh, but the board, channel and range keep any
    // earlier values that a new file does not replace.
    missing_.clear();
    refused_.clear();
    bool seenBoard = false, seenChannel = false, seenRange = false;
    std::vector<bool> seenNumber(numbers.size(), false);
    const bool opened = vrel::readKeywordFile(path, [&](const vrel::KeywordLine& line) {
        const std::string& key = line.key;
        std::size_t number = 0;
        while (number < numbers.size() && key != numbers[number].key) ++number;
        const bool isSwitch = switchKey != nullptr && key == switchKey;
        if (key != "RMM416_NUMBER" && key != "RMM416_CHANNEL" && key != "RMM416_RANGE" && number == numbers.size() &&
            !isSwitch)
            return;
        auto refuse = [&](const std::string& why) {
            vrel::refuseLine(path, line, why);
            refused_.insert(key);
        };
        // In a device file the value is words[1]; there is no board number as in the board file.
        if (line.words.size() < 2) {
            refuse("no value");
            return;
        }
        const std::string& value = line.words[1];
        if (key == "RMM416_NUMBER" || key == "RMM416_CHANNEL") {
            const bool isBoard = key == "RMM416_NUMBER";
            int n = 0;
            if (!vrel::parseInt(value, n) || !(isBoard ? MultiRMM416::validBoard(n) : MultiRMM416::validChannel(n))) {
                refuse(isBoard ? "the board number must be 0 to 7" : "the channel must be 0 to 3");
                return;
            }
            (isBoard ? board_ : channel_) = n;
            (isBoard ? seenBoard : seenChannel) = true;
        } else if (key == "RMM416_RANGE") {
            if (!parseRange(value, range_)) {
                refuse("the range must be BIP5, BIP10 or UNI10");
                return;
            }
            seenRange = true;
        } else if (isSwitch) {
            // A switch line is never refused. A caller that passes switchKey must also pass
            // switchOn, which is written without a check.
            const std::string flag = vrel::upperCase(value);
            *switchOn = flag == "Y" || flag == "TRUE";
        } else {
            double read = 0.0;
            if (!vrel::parseDouble(value, read)) {
                refuse("not a number");
                return;
            }
            // judge sees only values that parsed; an empty judge accepts them all.
            if (judge) {
                if (const std::string why = judge(key, read); !why.empty()) {
                    refuse(why);
                    return;
                }
            }
            *numbers[number].value = read;
            seenNumber[number] = true;
        }
    });
    // Reading goes on without boards; valid() will be false, so nothing is driven.
    if (rmm_ == nullptr)
        std::cerr << "The " << device << " of " << path << " has no RMM416 boards; it drives no output." << std::endl;
    // For an unopened file nothing is recorded as missing and false is returned.
    if (!opened) {
        std::cerr << "Can't open " << path << "; the " << device << " has no output channel and a gain of 0."
                  << std::endl;
        return false;
    }
    // A missing key goes into missing_ even when its fallback is null; it is just not reported.
    auto missing = [&](bool seen, const char* key, const char* fallback) {
        if (seen) return;
        missing_.insert(key);
        if (fallback != nullptr) std::cerr << path << ": no " << key << "; " << fallback << "." << std::endl;
    };
    missing(seenBoard, "RMM416_NUMBER", "the lock has no output channel");
    missing(seenChannel, "RMM416_CHANNEL", "the lock has no output channel");
    // range_ keeps its default BIP10 when the key is missing.
    missing(seenRange, "RMM416_RANGE", "using BIP10");
    for (std::size_t n = 0; n < numbers.size(); ++n) missing(seenNumber[n], numbers[n].key, numbers[n].fallback);
    return true;
}

bool RMM416Channel::valid() const {
    return rmm_ != nullptr && MultiRMM416::validBoard(board_) && MultiRMM416::validChannel(channel_);
}

// This uses the range from the board file, through getRange, not range_ from the device file.
bool RMM416Channel::outputEnds(double& low, double& high) const {
    if (!valid()) return false;
    MultiRMM416::rangeEnds(rmm_->getRange(board_, channel_), low, high);
    return true;
}

// These forwarders check valid() first, so a device without a channel stores nothing and reads 0.
void RMM416Channel::setVoltage(double volts) const {
    if (valid()) rmm_->setVoltage(board_, channel_, volts);
}

double RMM416Channel::programmedVoltage() const { return valid() ? rmm_->getProgrammedVoltage(board_, channel_) : 0.0; }

double RMM416Channel::actualVoltage() const { return valid() ? rmm_->getActualVoltage(board_, channel_) : 0.0; }

int RMM416Channel::code() const { return valid() ? rmm_->getCode(board_, channel_) : 0; }
