/*
 * Implements the RMM416 driver library behind DscudDriver: the board slot table, the driver-wide
 * and per-board locks, the last-error record and the RMM416 port operations. Each dsc* call packs
 * its arguments and passes them to dscud. dscud takes the driver-wide lock for board
 * initialisation or the board's own lock otherwise, routes by board type to RMM416Main, releases
 * the lock and, after an initialisation, lifts the slot's reservation. dscInit must run first,
 * because it creates the driver-wide lock that board initialisation needs. Every step shares
 * boards_ and the last-error fields of the one object.
 */
#include "io/dscud.h"

#include <cstdio>
#include <new>

#include "platform/ports/ports.h"

namespace {

// Indexed by result code 0 to 22, so its order must match the result-code enum.
const char* const kErrorTexts[23] = {
    "NO ERRORS REPORTED",
    "HARDWARE FAILURE",
    "SOFTWARE FAILURE",
    "OPERATION NOT SUPPORTED BY HARDWARE",
    "OPERATION NOT SUPPORTED BY SOFTWARE",
    "INVALID PARAMETER",
    "ALTERNATE INTERRUPT OPERATION IN PROGRESS",
    "NO INTERRUPT OPERATION IN PROGRESS",
    "POINTER + SIZE OF DATA OVERRUN BUFFER",
    "UNKNOWN ERROR",
    "OPERATION ALREADY PAUSED",
    "AM9513A COUNTER FUNCTION OVERFLOWED OR BUFFER OVERFLOW",
    "INVALID FUNCTION FOR SELECTED BOARD",
    "LIBRARY HEADER VERSION MISMATCH",
    "INVALID BOARD TYPE SPECIFIED",
    "MAXIMUM NUMBER OF BOARDS REACHED",
    "ATTEMPT TO ACQUIRE BOARD TIMED OUT",
    "INVALID WINDRIVER HANDLE RETURNED",
    "INVALID WINDRIVER VERSION",
    "WINDRIVER BOARD INITIALIZATION FAILURE",
    "OPERATION TIMED OUT",
    "KERNEL PLUGIN INITIALIZATION FAILURE",
    "THREAD INITIALIZATION FAILURE",
};

const char* const kInvalidBoard = "INVALID BOARD TYPE SPECIFIED";

// Destroys and frees the board lock when there is one, then resets every field, leaving the slot
// with in_use and reserved at 0 and a null mutex, which is what marks it free.
void freeSlot(DSCBoardInfo& slot) {
    if (slot.mutex != nullptr) {
        pthread_mutex_destroy(slot.mutex);
        delete slot.mutex;
    }
    slot = DSCBoardInfo{};
}

}  // namespace

// The driver-wide mutex is destroyed only if DSCInitDriverSubSys created it.
DscudDriver::~DscudDriver() {
    for (DSCBoardInfo& slot : boards_) freeSlot(slot);
    if (globalMutexInitialized_) pthread_mutex_destroy(&globalMutex_);
}

// ---------------------------------------------------------------- errors

std::uint8_t DscudDriver::DSCSetLastError(std::uint8_t code, const char* text) {
    // Returns the code so callers can record and return in one statement. The text is cut to 159
    // characters, and a null text becomes empty.
    lastError_ = code;
    std::snprintf(lastErrorText_, sizeof lastErrorText_, "%s", text != nullptr ? text : "");
    return code;
}

std::uint8_t DscudDriver::DSCGetLastError(DSCErrorParams* params) {
    // A null params is refused without touching the last error. errstring points into this
    // object's buffer, so the next recorded error changes what it shows.
    if (params == nullptr) return DSC_INVALID_PARAMETER;
    params->ErrCode = lastError_;
    params->errstring = lastErrorText_;
    return DSC_OK;
}

char* DscudDriver::DSCGetErrorString(std::uint8_t error_code) {
    // Codes above 22 fall back to the UNKNOWN ERROR text. For example, 22 gives "THREAD
    // INITIALIZATION FAILURE" and 23 gives "UNKNOWN ERROR". The copy lands in one buffer that the
    // next call overwrites.
    const char* text = error_code > DSC_THREAD_FAILURE ? kErrorTexts[DSC_UNKNOWN_ERROR] : kErrorTexts[error_code];
    std::snprintf(errorText_, sizeof errorText_, "%s", text);
    return errorText_;
}

// ---------------------------------------------------------------- ports

void DSCOutp(std::uint16_t port, std::uint8_t value) { vrel::ports::current().outByte(port, value); }

// The port helpers forward to the current PortIO object and check neither the port nor the value.
void DSCOutpw(std::uint16_t port, std::uint16_t value) { vrel::ports::current().outWord(port, value); }

std::uint8_t DSCInp(std::uint16_t port) { return vrel::ports::current().inByte(port); }

// ---------------------------------------------------------------- locks

std::uint8_t DscudDriver::DSCGlobalMutexLock() {
    // Until dscInit has created the driver-wide mutex, this fails, so a board initialisation
    // before dscInit is refused with SW_FAILURE.
    if (!globalMutexInitialized_ || pthread_mutex_lock(&globalMutex_) != 0)
        return DSCSetLastError(DSC_SW_FAILURE, "Failed to lock mutex");
    return DSC_OK;
}

std::uint8_t DscudDriver::DSCGlobalMutexUnlock() {
    if (!globalMutexInitialized_ || pthread_mutex_unlock(&globalMutex_) != 0)
        return DSCSetLastError(DSC_SW_FAILURE, "Failed to unlock mutex");
    return DSC_OK;
}

std::uint8_t DscudDriver::DSCBoardMutexLock(DSCBoardInfo* info) {
    // A null info or a free slot (null mutex) returns SW_FAILURE without recording a last error.
    if (info == nullptr || info->mutex == nullptr) return DSC_SW_FAILURE;
    if (pthread_mutex_lock(info->mutex) != 0) return DSCSetLastError(DSC_SW_FAILURE, "Failed to lock mutex");
    return DSC_OK;
}

std::uint8_t DscudDriver::DSCBoardMutexUnlock(DSCBoardInfo* info) {
    if (info == nullptr || info->mutex == nullptr) return DSC_SW_FAILURE;
    if (pthread_mutex_unlock(info->mutex) != 0) return DSCSetLastError(DSC_SW_FAILURE, "Failed to unlock mutex");
    return DSC_OK;
}

// An out-of-range handle yields a null info, which DSCBoardMutexLock turns into SW_FAILURE.
std::uint8_t DscudDriver::DSCLockBoard(DSCB board) { return DSCBoardMutexLock(DSCGetBoardInfo(board)); }

std::uint8_t DscudDriver::DSCUnlockBoard(DSCB board) { return DSCBoardMutexUnlock(DSCGetBoardInfo(board)); }

// ---------------------------------------------------------------- slots

DSCBoardInfo* DscudDriver::DSCGetBoardInfo(DSCB board) {
    // Valid handles are 0 to 15; -1 or 16 give null.
    if (board < 0 || board >= DSC_MAX_BOARDS) return nullptr;
    return &boards_[board];
}

// Claims the first slot that is neither in use nor reserved. Returns null when all 16 are taken.
// Callers run it under the driver-wide lock.
DSCBoardInfo* DscudDriver::DSCQueryNextBoard() {
    for (DSCBoardInfo& slot : boards_) {
        if (!slot.in_use && !slot.reserved) {
            slot.reserved = 1;
            return &slot;
        }
    }
    return nullptr;
}

std::uint8_t DscudDriver::DSCInitBoardSubSys(DSCBoardInfo* info) {
    // A failed allocation returns SW_FAILURE without a last error. The mutex is stored only after
    // it initialises, so on failure the slot keeps a null mutex.
    auto* mutex = new (std::nothrow) pthread_mutex_t;
    if (mutex == nullptr) return DSC_SW_FAILURE;
    if (pthread_mutex_init(mutex, nullptr) != 0) {
        delete mutex;
        return DSCSetLastError(DSC_SW_FAILURE, "Failed to initialize mutex");
    }
    info->mutex = mutex;
    return DSC_OK;
}

// ---------------------------------------------------------------- driver start-up

std::uint8_t DscudDriver::DSCInitAllBoards() {
    // A repeated start-up frees the locks of the boards started before.
    for (DSCBoardInfo& slot : boards_) freeSlot(slot);
    return DSC_OK;
}

std::uint8_t DscudDriver::DSCInitDriverSubSys() {
    vrel::ports::PortIO& io = vrel::ports::current();
    // Without port access, a root user gets the privilege-change text, and anyone else also gets a
    // line on stderr.
    if (!io.canAccessPorts()) {
        if (io.realUserIsRoot()) return DSCSetLastError(DSC_SW_FAILURE, "Call to iopl() to change I/O privs failed");
        std::fputs("You must run this software as root\n", stderr);
        return DSCSetLastError(DSC_SW_FAILURE, "You must be logged in as root");
    }
    // The driver-wide mutex is created once. A repeated dscInit keeps it but frees every board
    // slot, so boards must then be initialised again.
    if (!globalMutexInitialized_) {
        if (pthread_mutex_init(&globalMutex_, nullptr) != 0)
            return DSCSetLastError(DSC_SW_FAILURE, "Failed to initialize mutex");
        globalMutexInitialized_ = true;
    }
    return DSCInitAllBoards();
}

std::uint8_t DscudDriver::DSCInitDriver(std::uint16_t version) {
    // The version must equal DSCUD_VERSION exactly; any other value is refused before any port
    // check.
    if (version != DSCUD_VERSION) return DSCSetLastError(DSC_VERSION_MISMATCH, "LIBRARY HEADER VERSION MISMATCH");
    return DSCInitDriverSubSys();
}

// ---------------------------------------------------------------- RMM416 operations

std::uint8_t DscudDriver::RMM416InitBoard(DSCBoardConfig* config) {
    // Bases 0x100 to 0x3C0 inclusive are accepted.
    const std::uint16_t base = config->base_address;
    if (base < DSC_RMM416_MIN_BASE || base > DSC_RMM416_MAX_BASE)
        return DSCSetLastError(DSC_INVALID_PARAMETER, "INVALID BASE ADDRESS");
    // The process is given access to this board's ports only.
    if (!vrel::ports::current().grantWindow(base, DSC_RMM416_PORTS))
        return DSCSetLastError(DSC_SW_FAILURE, "Call to ioperm() for the board's I/O ports failed");

    // The slot is claimed only after the port grant, so an earlier failure leaves no slot claimed.
    DSCBoardInfo* info = DSCQueryNextBoard();
    if (info == nullptr) return DSCSetLastError(DSC_MAX_BOARDS_REACHED, "MAXIMUM NUMBER OF BOARDS REACHED");
    // The handle goes back into the caller's config, where dscud reads it to lift the reservation.
    config->boardnum = static_cast<DSCB>(slotIndex_(info));

    // Clear the slot (it stays claimed until the dispatcher lets it go).
    *info = DSCBoardInfo{};
    // reserved is set again after the reset so the slot stays claimed.
    info->reserved = 1;
    info->config = *config;

    // If the lock cannot be created, the slot stays reserved and not in use, and dscud's release
    // then frees it again.
    const std::uint8_t rc = DSCInitBoardSubSys(info);
    if (rc != DSC_OK) return rc;

    // With an external trigger, 1 is written to base + 9.
    if (config->ext_trigger) DSCOutp(static_cast<std::uint16_t>(base + 9), 1);
    // in_use is set last, so dscud accepts the handle only once the board lock exists.
    info->in_use = 1;
    info->dio_shadow[0] = info->dio_shadow[1] = info->dio_shadow[2] = 0;
    return DSC_OK;
}

std::uint8_t DscudDriver::RMM416DAConvertScan(DSCB board, DSCDAScan* scan) {
    // A null scan or code array is refused without recording a last error.
    if (scan == nullptr || scan->codes == nullptr) return DSC_INVALID_PARAMETER;
    // The board index is not checked here; dscud has already validated it.
    const std::uint16_t base = boards_[board].config.base_address;
    bool tooLarge = false;
    // Only channels 0 to 3 are written, channel ch at base + 2 * ch.
    for (int ch = 0; ch < 4; ++ch) {
        if (!scan->channel_enable[ch]) continue;
        const std::uint32_t code = scan->codes[ch];
        // A code above 0xFFFF skips only its own channel. For valid codes, 0 goes out as 0x8000
        // and 0xFFFF as 0x7FFF.
        if (code > 0xFFFF) {
            tooLarge = true;
            continue;
        }
        // The board takes the code with its top bit inverted (code - 32768, modulo 65536).
        DSCOutpw(static_cast<std::uint16_t>(base + 2 * ch), static_cast<std::uint16_t>(code ^ 0x8000u));
    }
    (void)DSCInp(base);
    // The error is recorded only after every valid channel has been written.
    if (tooLarge) return DSCSetLastError(DSC_INVALID_PARAMETER, "INVALID DA CODE");
    return DSC_OK;
}

std::uint8_t DscudDriver::RMM416DIOSetConfig(DSCB board, std::uint8_t* config_byte) {
    if (config_byte == nullptr) return DSC_INVALID_PARAMETER;
    // The configuration byte goes to base + 15.
    DSCOutp(static_cast<std::uint16_t>(boards_[board].config.base_address + 15), *config_byte);
    return DSC_OK;
}

std::uint8_t DscudDriver::RMM416DIOOutputByte(DSCB board, std::uint8_t port, std::uint8_t value) {
    // Only ports 0 to 2 exist: a larger number would write outside the board
    // and past the shadow bytes.
    if (port > 2) return DSCSetLastError(DSC_INVALID_PARAMETER, "INVALID PARAMETER");
    DSCBoardInfo& slot = boards_[board];
    // Port n is at base + 12 + n; port 2, for example, is base + 14.
    DSCOutp(static_cast<std::uint16_t>(slot.config.base_address + 12 + port), value);
    slot.dio_shadow[port] = value;
    return DSC_OK;
}

std::uint8_t DscudDriver::RMM416Main(DSCB board, std::uint16_t opcode, void* params) {
    // Any opcode not listed records SW_NOT_SUPPORTED.
    switch (opcode) {
        case DSC_OP_INIT_BOARD:
            return RMM416InitBoard(static_cast<DSCBoardConfig*>(params));
        case DSC_OP_DA_CONVERT_SCAN:
            return RMM416DAConvertScan(board, static_cast<DSCDAScan*>(params));
        case DSC_OP_DIO_SET_CONFIG:
            return RMM416DIOSetConfig(board, static_cast<std::uint8_t*>(params));
        case DSC_OP_DIO_OUTPUT_BYTE: {
            const auto* record = static_cast<const DSCDIOOutputRecord*>(params);
            if (record == nullptr) return DSC_INVALID_PARAMETER;
            return RMM416DIOOutputByte(board, record->port, record->value);
        }
        default:
            return DSCSetLastError(DSC_SW_NOT_SUPPORTED, "OPERATION NOT SUPPORTED BY SOFTWARE");
    }
}

// ---------------------------------------------------------------- dispatcher

std::uint8_t DscudDriver::dscud(DSCB board, std::uint16_t opcode, void* params) {
    // Driver start-up skips the handle check and both locks; params points to the 16-bit version.
    if (opcode == DSC_OP_INIT_DRIVER) {
        if (params == nullptr) return DSC_INVALID_PARAMETER;
        return DSCInitDriver(*static_cast<const std::uint16_t*>(params));
    }

    std::uint8_t boardtype = 0;
    std::uint8_t rc = DSC_OK;
    // A board initialisation has no slot yet, so the type comes from the caller's config. The
    // driver-wide lock serialises slot claims.
    if (opcode == DSC_OP_INIT_BOARD) {
        if (params == nullptr) return DSC_INVALID_PARAMETER;
        boardtype = static_cast<const DSCBoardConfig*>(params)->boardtype;
        rc = DSCGlobalMutexLock();
    } else {
        DSCBoardInfo* info = DSCGetBoardInfo(board);
        // Any other opcode needs a handle whose slot is in use.
        if (info == nullptr || !info->in_use) return DSCSetLastError(DSC_INVALID_BOARD, kInvalidBoard);
        boardtype = info->config.boardtype;
        rc = DSCLockBoard(board);
    }
    if (rc != DSC_OK) return rc;

    // A non-RMM416 type records INVALID_BOARD, and for an initialisation no slot is claimed.
    std::uint8_t result = boardtype == DSC_RMM416 ? RMM416Main(board, opcode, params)
                                                  : DSCSetLastError(DSC_INVALID_BOARD, kInvalidBoard);

    // Releases the same lock that was taken above.
    const std::uint8_t unlocked = opcode == DSC_OP_INIT_BOARD ? DSCGlobalMutexUnlock() : DSCUnlockBoard(board);

    // The reservation of the slot named by the config's boardnum is lifted whether or not the
    // initialisation succeeded. An out-of-range number turns a success into INVALID_BOARD.
    if (opcode == DSC_OP_INIT_BOARD) {
        const DSCB number = static_cast<const DSCBoardConfig*>(params)->boardnum;
        DSCBoardInfo* slot = DSCGetBoardInfo(number);
        if (slot != nullptr) {
            slot->reserved = 0;
        } else if (result == DSC_OK) {
            result = DSCSetLastError(DSC_INVALID_BOARD, kInvalidBoard);
        }
    }
    // An unlock failure takes precedence over the operation's result.
    return unlocked != DSC_OK ? unlocked : result;
}

// ---------------------------------------------------------------- the calls

std::uint8_t DscudDriver::dscInit(std::uint16_t version) { return dscud(0, DSC_OP_INIT_DRIVER, &version); }

std::uint8_t DscudDriver::dscInitBoard(std::uint8_t boardtype, DSCBoardConfig* config, DSCB* board) {
    if (config == nullptr) return DSC_INVALID_PARAMETER;
    // The board type is written into the caller's config, where dscud reads it.
    config->boardtype = boardtype;
    const std::uint8_t rc = dscud(0, DSC_OP_INIT_BOARD, config);
    // The handle is copied out even when initialisation failed.
    if (board != nullptr) *board = config->boardnum;
    return rc;
}

std::uint8_t DscudDriver::dscDAConvertScan(DSCB board, DSCDAScan* scan) {
    return dscud(board, DSC_OP_DA_CONVERT_SCAN, scan);
}

std::uint8_t DscudDriver::dscDIOSetConfig(DSCB board, std::uint8_t* config_byte) {
    return dscud(board, DSC_OP_DIO_SET_CONFIG, config_byte);
}

std::uint8_t DscudDriver::dscDIOOutputByte(DSCB board, std::uint8_t port, std::uint8_t value) {
    // Packs the port and value into the record that RMM416Main unpacks.
    DSCDIOOutputRecord record{port, value};
    return dscud(board, DSC_OP_DIO_OUTPUT_BYTE, &record);
}

std::uint8_t DscudDriver::dscGetLastError(DSCErrorParams* params) { return DSCGetLastError(params); }

char* DscudDriver::dscGetErrorString(std::uint8_t error_code) { return DSCGetErrorString(error_code); }
