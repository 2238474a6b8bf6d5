// Board driver library of the RMM416 analog output boards.
//
// Seven exported calls pack their arguments and hand them to one dispatcher,
// dscud(), which checks the board handle, takes the driver-wide or the
// board's own lock and routes the request by board type to the operations of
// that board family (only the RMM416, board type 11, has any). The RMM416
// operations program the boards through x86 I/O ports (platform/ports).
//
// Every call returns an 8-bit result code, 0 on success. A failing step
// records the code and a detail text as the driver object's last error;
// dscGetLastError fetches the pair and dscGetErrorString gives a code's fixed
// text.
#pragma once

#include <cstdint>
#include <pthread.h>

using DSCB = std::int16_t;  // board handle: the index of the board's slot

inline constexpr std::uint16_t DSCUD_VERSION = 0x592;
inline constexpr std::uint8_t DSC_RMM416 = 11;
inline constexpr int DSC_MAX_BOARDS = 16;
// Port window of one RMM416 board: base + 0 to base + 15.
inline constexpr unsigned DSC_RMM416_PORTS = 16;
inline constexpr std::uint16_t DSC_RMM416_MIN_BASE = 0x100;
inline constexpr std::uint16_t DSC_RMM416_MAX_BASE = 0x3C0;

// Result codes.
enum : std::uint8_t {
    DSC_OK = 0,
    DSC_HW_FAILURE = 1,
    DSC_SW_FAILURE = 2,
    DSC_HW_NOT_SUPPORTED = 3,
    DSC_SW_NOT_SUPPORTED = 4,
    DSC_INVALID_PARAMETER = 5,
    DSC_ALTERNATE_INTERRUPT_BUSY = 6,
    DSC_NO_INTERRUPT_RUNNING = 7,
    DSC_BUFFER_OVERRUN = 8,
    DSC_UNKNOWN_ERROR = 9,
    DSC_ALREADY_PAUSED = 10,
    DSC_COUNTER_OVERFLOW = 11,
    DSC_INVALID_FUNCTION = 12,
    DSC_VERSION_MISMATCH = 13,
    DSC_INVALID_BOARD = 14,
    DSC_MAX_BOARDS_REACHED = 15,
    DSC_BOARD_TIMEOUT = 16,
    DSC_INVALID_WINDRIVER_HANDLE = 17,
    DSC_INVALID_WINDRIVER_VERSION = 18,
    DSC_WINDRIVER_INIT_FAILURE = 19,
    DSC_OPERATION_TIMEOUT = 20,
    DSC_KERNEL_PLUGIN_FAILURE = 21,
    DSC_THREAD_FAILURE = 22,
};

// Dispatcher opcodes.
enum : std::uint16_t {
    DSC_OP_INIT_DRIVER = 0,
    DSC_OP_INIT_BOARD = 2,
    DSC_OP_DA_CONVERT_SCAN = 0x2002,
    DSC_OP_DIO_SET_CONFIG = 0x3000,
    DSC_OP_DIO_OUTPUT_BYTE = 0x3002,
};

// The caller's board configuration.
struct DSCBoardConfig {
    std::uint8_t boardtype{};        // 11 for the RMM416
    DSCB boardnum{};                 // set by board initialisation: the slot, i.e. the handle
    std::uint16_t base_address{};    // I/O base address
    std::int32_t ext_trigger{};      // external trigger enable
    std::uint32_t other_families[4]{};  // settings of other board families, zero here
    std::int32_t sixteen_bit{};      // 16-bit flag; the RMM416 operations do not read it
};

// A D/A scan request: channels enabled and one code per channel.
struct DSCDAScan {
    std::int32_t channel_enable[16]{};
    std::uint32_t* codes{};
};

// The last error: its code and detail text.
struct DSCErrorParams {
    std::uint8_t ErrCode{};
    const char* errstring{};
};

// Parameter record of a DIO output request: the first byte the port, the
// second the value.
struct DSCDIOOutputRecord {
    std::uint8_t port{};
    std::uint8_t value{};
};

// One board slot.
struct DSCBoardInfo {
    std::uint8_t in_use{};
    std::uint8_t reserved{};         // claimed by a board initialisation in progress
    DSCBoardConfig config{};
    std::uint8_t dio_shadow[3]{};    // last byte written to DIO ports 0, 1, 2
    pthread_mutex_t* mutex{};        // the board's own lock; null while the slot is free
};

// The driver library: its board table, the driver-wide lock and the last
// error belong to one object, which the output boards own.
class DscudDriver {
public:
    DscudDriver() = default;
    DscudDriver(const DscudDriver&) = delete;
    DscudDriver& operator=(const DscudDriver&) = delete;
    // Frees the board locks and the driver-wide lock.
    ~DscudDriver();

    // The seven calls of the library.
    std::uint8_t dscInit(std::uint16_t version);
    std::uint8_t dscInitBoard(std::uint8_t boardtype, DSCBoardConfig* config, DSCB* board);
    std::uint8_t dscDAConvertScan(DSCB board, DSCDAScan* scan);
    std::uint8_t dscDIOSetConfig(DSCB board, std::uint8_t* config_byte);
    std::uint8_t dscDIOOutputByte(DSCB board, std::uint8_t port, std::uint8_t value);
    std::uint8_t dscGetLastError(DSCErrorParams* params);
    char* dscGetErrorString(std::uint8_t error_code);

    // The dispatcher and the internal operations under it. Only the calls
    // above are meant for the boards object; these are public for the tests.
    std::uint8_t dscud(DSCB board, std::uint16_t opcode, void* params);
    std::uint8_t DSCInitDriver(std::uint16_t version);
    std::uint8_t DSCInitDriverSubSys();
    std::uint8_t DSCInitAllBoards();
    std::uint8_t DSCInitBoardSubSys(DSCBoardInfo* info);
    DSCBoardInfo* DSCQueryNextBoard();
    DSCBoardInfo* DSCGetBoardInfo(DSCB board);
    std::uint8_t DSCLockBoard(DSCB board);
    std::uint8_t DSCUnlockBoard(DSCB board);
    std::uint8_t DSCBoardMutexLock(DSCBoardInfo* info);
    std::uint8_t DSCBoardMutexUnlock(DSCBoardInfo* info);
    std::uint8_t DSCGlobalMutexLock();
    std::uint8_t DSCGlobalMutexUnlock();
    std::uint8_t DSCSetLastError(std::uint8_t code, const char* text);
    std::uint8_t DSCGetLastError(DSCErrorParams* params);
    char* DSCGetErrorString(std::uint8_t error_code);
    std::uint8_t RMM416Main(DSCB board, std::uint16_t opcode, void* params);
    std::uint8_t RMM416InitBoard(DSCBoardConfig* config);
    std::uint8_t RMM416DAConvertScan(DSCB board, DSCDAScan* scan);
    std::uint8_t RMM416DIOSetConfig(DSCB board, std::uint8_t* config_byte);
    std::uint8_t RMM416DIOOutputByte(DSCB board, std::uint8_t port, std::uint8_t value);

private:
    int slotIndex_(const DSCBoardInfo* info) const { return static_cast<int>(info - boards_); }

    pthread_mutex_t globalMutex_{};
    bool globalMutexInitialized_ = false;
    DSCBoardInfo boards_[DSC_MAX_BOARDS]{};
    std::uint8_t lastError_ = 0;
    char lastErrorText_[160] = "";
    char errorText_[150] = "";
};

// The port operations: stateless, through platform/ports.
void DSCOutp(std::uint16_t port, std::uint8_t value);
void DSCOutpw(std::uint16_t port, std::uint16_t value);
std::uint8_t DSCInp(std::uint16_t port);
