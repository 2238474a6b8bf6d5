// Operations of the DM7520 acquisition board.
//
// Each takes the descriptor of the open board device file first and becomes
// one or a few requests to the board's driver (platform/board/driver.h): a
// read or write of one register, or a DMA request. Results are the driver's:
// 0 (or more) on success, -1 (or another negative value) with errno set.
// Operations that check an argument set errno to EINVAL and return -1 without
// a request when it is out of range. A register write passes the low 16 bits
// of its argument unless noted; 16-bit reads store only the low 16 bits (a
// byte for the digital ports). Nothing here prints.
#pragma once

#include <cstdint>

using DM7520Callback = void (*)();

// One register access: area 0 the control registers, area 1 the D/A FIFOs.
int dm7520_readreg(int fd, std::uint16_t area, std::uint16_t reg, std::uint32_t* value);
int dm7520_writereg(int fd, std::uint16_t area, std::uint16_t reg, std::uint32_t value);

// Resets and FIFOs.
int ClearAllIO7520(int fd);
int ClearADFifo7520(int fd);
int ClearDinFifo7520(int fd);
int ClearCGT7520(int fd);
int ResetCGT7520(int fd);
int EnableCGT7520(int fd, unsigned value);
int WriteCGTAnalog7520(int fd, unsigned word);

// D/A converters and their clock.
int ClearDAC1Fifo7520(int fd);
int ClearDAC2Fifo7520(int fd);
int WriteDac1Fifo7520(int fd, unsigned word);
int WriteDac2Fifo7520(int fd, unsigned word);
int SetDAC1Range7520(int fd, unsigned range);
int SetDAC1Start7520(int fd, unsigned start);
int SetDAC1Cycle7520(int fd, int cycle);
int SetDAC2Range7520(int fd, unsigned range);
int SetDAC2Start7520(int fd, unsigned start);
int SetDAC2Cycle7520(int fd, int cycle);
int UpdateDAC27520(int fd);
int DACClockStop7520(int fd);
int DACClockStart7520(int fd);
int DACClockFreeRun7520(int fd, int on);
int DACClockStartSelect7520(int fd, std::uint32_t source);
int DACClockStopSelect7520(int fd, std::uint32_t source);
// Clock base: 0 = 8 MHz, 1 = 20 MHz.
int SelectDACClockPrimaryClock7520(int fd, unsigned clock);
int SelectPacerClockPrimaryClock7520(int fd, unsigned clock);

// A/D pacer and conversions.
int StopPacer7520(int fd);
int StartPacer7520(int fd);
int SetPacerStart7520(int fd, int trigger);  // 0-6, 8-15
int SetPacerStop7520(int fd, int trigger);   // 0-10, 12-15
int SetPacerRepeat7520(int fd, int repeat);  // 0, 1
int SetPacerSource7520(int fd, int source);  // 0, 1
int SetConversionSelect7520(int fd, unsigned select);
int SetEtrgPolarity7520(int fd, int polarity);  // 0, 1

// User counter 1 and status.
int LoadUcnt17520(int fd, unsigned count);
int GetUcnt1Count7520(int fd, std::uint16_t* count);
int GetFifoStatus7520(int fd, std::uint32_t* status);  // masked with 0x7777
int IsADFifoEmpty7520(int fd, bool* empty);            // empty when bit 8 is 0

// Interrupts.
int SetITMask7520(int fd, unsigned mask);
int GetITStatus7520(int fd, std::uint16_t* status);
int SetInterruptClearMaskRegister7520(int fd, unsigned mask);
int GetInterruptClearMaskRegister7520(int fd);  // acknowledges pending interrupts

// Digital ports.
int ReadDIO07520(int fd, std::uint8_t* byte);
int ReadDIO17520(int fd, std::uint8_t* byte);
int WriteDIO07520(int fd, std::uint8_t byte);
int WriteDIO17520(int fd, std::uint8_t byte);
int SelectDIO0Register7520(int fd, unsigned select);  // 0 interrupt status, 1 direction
int SetDIO0Direction7520(int fd, unsigned mask);
int SetDIO1Direction7520(int fd, int direction);  // 0, 1
int ClearDIO7520(int fd);
int ClearDIO0IrqStatus7520(int fd);

// Composites.
int InitBoard7520(int fd);
// converter 2 is D/A 1, 3 is D/A 2.
int SetupDAC7520(int fd, int converter, unsigned range, int cycle, unsigned start);
// Builds one channel-gain row (no board access): bits 0-3 channel, 4-6 gain,
// 7, 8-9 range, 10-14 from the low bit of each argument, 15 zero.
int SetupCgtRow7520(std::uint32_t* row, int channel, int gain, int range, int bit7, int bit10, int bit11,
                    int bit12, int bit13, int bit14);
int SetPacerClockF7520(int fd, int start, int stop, int repeat, int source, float rate, int clock, float* actual);
// Clock dividers: base 8 MHz (clock 0) or 20 MHz (clock 1); the pacer takes
// up to 1.25 MHz and more than base / 16777215, the D/A clock up to 2 MHz and
// more than base / 65535 (integer divisions). The actual rate is stored
// only on success.
int SetPacerRateF7520(int fd, float rate, int clock, float* actual);
int SetDACRateF7520(int fd, float rate, int clock, float* actual);

// DMA.
int SetAD_DMAMode7520(int fd, int mode);  // 0, 1
int UnSetDMAMode7520(int fd, int value);
int StartDMA7520(int fd);
int SetDMAThreshold7520(int fd, std::uint32_t bytes);
// Asks the driver to copy the completed DMA block into the buffer; negative
// when no block is ready or the copy failed. Safe in the signal handler.
int TransferDataIfReady7520(int fd, std::int16_t* buffer, std::uint32_t samples);

// Notification: event 2 is refused (EOPNOTSUPP), events above 15 and a null
// callback with EINVAL. Installs async_wrapper for SIGIO, enables the event's
// interrupt (1 << event), makes this process the descriptor's signal owner
// and directs the signal to the calling thread (F_SETOWN_EX), keeps the
// callback and turns on asynchronous notice (O_ASYNC). Call it on the thread
// that is to run the handler, with SIGIO unblocked there.
int SetNotification7520(int fd, int event, DM7520Callback callback);
// The SIGIO handler: calls the registered callback when there is one.
void async_wrapper(int signal);
