// DMA transfer and acquisition states of the DM7520 board.
//
// A block of whole spectra, starting at a spectrum boundary of the tuning
// ramp, is collected by the board's DMA; when the driver reports it complete
// (SIGIO), InterruptHandler copies it into BigBuffer and marks it ready. The
// timer tick polls the acquisition state:
//   0 -> StartupAI            (installs the handler and arms the first block)
//   1 -> CheckDMATimeout      (nothing else: the block is awaited)
//   2 -> measurement cycle, then state 0
//   3 -> measurement cycle    (its co-adding reads BigBuffer and re-arms)
//   4 -> cycle, HandleOverflow, cycle, then state 0
//   other -> state 0
//
// States: 0 nothing armed; 1 armed, waiting; 2 re-armed while the previous
// block is still processed; 3 a block is in BigBuffer; 4 overflow (a block
// arrived in state 2).
//
// The handler shares only lock-free atomic state with the event loop: the
// record's atomic `acquisitionState`, `acquisitionRunning` and `boardFd`,
// DMAtransferthreshold and itStat. The state orders every access to
// BigBuffer: the handler writes it only in states 0 and 1, the co-adding reads
// it only in state 3 and before it re-arms. The completion notice is directed
// to the thread that installs the handler (the event-loop thread), where it
// may land between any two instructions of the tick: every change the tick
// makes to the state is a compare-exchange from the state it read, so a
// block that arrived meanwhile is never overwritten.
//
// The co-adding step (PreProcessData) reads BigBuffer (scansToCoadd spectra of
// samplesPerSpectrum samples, each sample its word shifted right by 3 with
// sign), moves the state (3 -> 0, 2 -> 3) with SetAcquisitionState, stores the
// block's spectrum count in the record's savedNLoop and then re-arms with StartDMAatEdge;
// after that call it must not read BigBuffer again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <sys/types.h>

struct VRELDAQType;
struct VRELDataType;

inline constexpr int kBigBufferBytes = 25000000;
inline constexpr int kBigBufferSamples = kBigBufferBytes / 2;
inline constexpr int kInitialDMAThreshold = 262144;

// The acquisition buffer: 12,500,000 16-bit samples, locked in memory when
// the handler is installed. The DMA block is copied into its start. It is
// mapped once for the process below 4 GiB, since the board's DMA and the
// driver's transfer record name it by a 32-bit address (a 64-bit program's
// own data and heap lie far above).
extern std::int16_t* const BigBuffer;
// True when the whole of BigBuffer lies below 4 GiB, where the board reaches it.
bool BigBufferReachable();
// True when the board driver in use can deliver a block into BigBuffer: the
// device driver only below 4 GiB, the simulated board anywhere. Board mode
// without it would have every transfer refused, so start-up refuses it.
bool BoardReachesBigBuffer();
// How BigBuffer is mapped (mmap's signature; tests pass their own). Maps it
// below 4 GiB (MAP_32BIT); where that fails or the system places it higher,
// gives the static fallback array instead, which in a 64-bit build lies
// above 4 GiB.
using BufferMapCall = void* (*)(void* address, std::size_t length, int protection, int flags, int fd, off_t offset);
std::int16_t* MapAcquisitionBuffer(BufferMapCall map);
// The block size in bytes (scansToCoadd spectra); 262144 until the first arming.
extern std::atomic<int> DMAtransferthreshold;
// The last interrupt status the handler read.
extern std::atomic<std::uint16_t> itStat;

// The acquisition state and the transfer-in-progress flag of the record (the
// signal handler changes them asynchronously).
int GetAcquisitionState(const VRELDAQType* pS);
void SetAcquisitionState(VRELDAQType* pS, int state);
// Moves the state from `from` to `to` only when it still is `from`: the
// signal handler may have moved it since it was read (a block arrived), and
// a plain store would lose that block. True when it moved.
bool ChangeAcquisitionState(VRELDAQType* pS, int from, int to);
int GetAcquisitionRunning(const VRELDAQType* pS);

// The number of spectra a block holds for the current averaging count: the
// rate table's count, at least 1, at most trunc(n * 25,000,000 / 16384).
int DMABlockSpectra(const VRELDAQType* pS);
// The time one block takes at the sample rate, in seconds.
double DMABlockSeconds(const VRELDAQType* pS);

// InitializeInterrupts, then StartDMAatEdge; returns the arming's result.
int StartupAI(VRELDAQType* pS, VRELDataType* pD);
// Keeps both records for the handler, locks BigBuffer, clears the interrupt
// state, registers InterruptHandler for event 6 and sets state 0.
void InitializeInterrupts(VRELDAQType* pS, VRELDataType* pD);
// Arms one DMA block at the next spectrum edge: state 0 becomes 1, state 3
// becomes 2; in any other state only scansToCoadd is recomputed.
// acquisitionRunning is 1 (and the arming time kept) from just before each
// start of the pacer, since the block may complete at once. The counter
// counts down one D/A point at a time, so its value tells when the next
// spectrum edge comes: the wait sleeps (on the replaceable clock) until
// EdgeWakeMargin seconds before the counter reaches the window's end and
// polls only from there. The edge wait is
// bounded by attempts (EdgeWaitAttempts) and by the counter's readings: when
// user counter 1 reads the same value many times in a row, when no edge
// starts the conversions, or when the board refuses a request, it reports on
// standard error, stops the pacer, clears acquisitionRunning, sets state 0 so
// that the next tick arms again, and returns -1. 0 otherwise (also when the
// block was taken while the wait was still polling).
int StartDMAatEdge(VRELDAQType* pS);
// The most edge-wait attempts one arming makes with n spectra per scan: 64
// scans' worth of spectrum edges and 64 more.
int EdgeWaitAttempts(int spectraPerScan);
// How long before the predicted end of the counter window the edge wait
// wakes to poll: more than a sleep usually overruns by, so that the edge is
// rarely missed (a missed edge costs one spectrum's time, not a block).
inline constexpr double EdgeWakeMargin = 0.0005;
// The SIGIO callback (signal context).
void InterruptHandler();
// Takes the block that arrived in state 2: on success the pacer stops and the
// state becomes 3; otherwise "ProblemwithTransfer" on standard output.
void HandleOverflow(VRELDAQType* pS, VRELDataType* pD);

// Tick in state 1: when the armed block is overdue (twice its duration plus
// one second after arming, e.g. a board that never reports or a transfer that
// failed), reports on standard error, stops the pacer, clears
// acquisitionRunning and sets state 0 so that the next tick re-arms. True
// when it did so.
bool CheckDMATimeout(VRELDAQType* pS);
// Halt: waits while acquisitionRunning is 1, at most `timeoutSeconds`
// (negative: twice the block's duration plus one second). On expiry reports
// on standard error, stops the pacer and clears the flag; false then.
// `meanwhile`, when given, runs between the 1 ms looks (a screen keeps
// drawing while it waits).
bool WaitForTransferEnd(VRELDAQType* pS, double timeoutSeconds = -1.0,
                        const std::function<void()>& meanwhile = {});
